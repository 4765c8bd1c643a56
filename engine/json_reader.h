// A small JSON document reader for the engine's answers: the whole text must
// be one JSON value, optionally surrounded by JSON whitespace, in valid UTF-8.
// Objects keep their members in the order of the text (duplicates included),
// arrays their elements, and numbers keep their own text so that the caller
// decides how to convert them.
//
// The document is a flat table of nodes, so neither reading nor releasing a
// deeply nested text recurses.
#ifndef PELORIN_ENGINE_JSON_READER_H_
#define PELORIN_ENGINE_JSON_READER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

class JsonDocument;

enum class JsonKind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// A light view of one value inside a JsonDocument; valid while the document
// lives.
class JsonValue {
 public:
  JsonKind Kind() const;
  bool IsObject() const { return Kind() == JsonKind::kObject; }
  bool IsArray() const { return Kind() == JsonKind::kArray; }
  // A string's content, or a number's text as written; empty otherwise.
  const std::string& Text() const;
  // Elements of an array, members of an object; 0 otherwise.
  size_t Size() const;
  // The element at index (arrays and objects alike); index < Size().
  JsonValue At(size_t index) const;
  // The first member of an object whose name equals key exactly.
  std::optional<JsonValue> Find(std::string_view key) const;

 private:
  friend class JsonDocument;
  JsonValue(const JsonDocument* document, size_t index) : document_(document), index_(index) {}
  const JsonDocument* document_;
  size_t index_;
};

class JsonDocument {
 public:
  // Null when the text is not one complete, valid JSON document. Numbers
  // beyond the range of a double count as invalid, and so does a positive
  // exponent beyond 308 written on any number, zero included.
  static std::optional<JsonDocument> Parse(std::string_view text);

  JsonValue Root() const { return JsonValue(this, 0); }

 private:
  friend class JsonValue;
  friend class JsonTreeBuilder;
  struct Node {
    JsonKind kind = JsonKind::kNull;
    std::string text;
    std::vector<size_t> children;
    std::vector<std::string> keys;  // objects: the name of each child
  };
  std::vector<Node> nodes_;
};

}  // namespace pelorin

#endif  // PELORIN_ENGINE_JSON_READER_H_
