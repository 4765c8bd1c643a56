#include "engine/json_reader.h"

// This rapidjson release computes null + offset on its first stack push
// (harmless, fixed upstream later); clang's sanitizer reports it.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

namespace pelorin {

JsonKind JsonValue::Kind() const { return document_->nodes_[index_].kind; }

const std::string& JsonValue::Text() const { return document_->nodes_[index_].text; }

size_t JsonValue::Size() const { return document_->nodes_[index_].children.size(); }

JsonValue JsonValue::At(size_t index) const { return JsonValue(document_, document_->nodes_[index_].children.at(index)); }

std::optional<JsonValue> JsonValue::Find(std::string_view key) const {
  const JsonDocument::Node& node = document_->nodes_[index_];
  if (node.kind != JsonKind::kObject) return std::nullopt;
  for (size_t i = 0; i < node.keys.size(); ++i) {
    if (node.keys[i] == key) return JsonValue(document_, node.children[i]);
  }
  return std::nullopt;
}

// Receives the reader's events and appends nodes; the open containers are
// kept on a stack of node indices.
class JsonTreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonTreeBuilder> {
 public:
  explicit JsonTreeBuilder(std::vector<JsonDocument::Node>& nodes) : nodes_(nodes) {}

  bool Null() { return Add(JsonKind::kNull, {}); }
  bool Bool(bool value) { return Add(value ? JsonKind::kTrue : JsonKind::kFalse, {}); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    return Add(JsonKind::kNumber, std::string_view(text, length));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Add(JsonKind::kString, std::string_view(text, length));
  }
  bool StartObject() { return Open(JsonKind::kObject); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JsonKind::kArray); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // Numbers arrive as text (RawNumber); these never fire.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }

 private:
  bool Add(JsonKind kind, std::string_view text) {
    const size_t index = nodes_.size();
    nodes_.push_back(JsonDocument::Node{kind, std::string(text), {}, {}});
    if (!open_.empty()) {
      JsonDocument::Node& parent = nodes_[open_.back()];
      parent.children.push_back(index);
      if (parent.kind == JsonKind::kObject) parent.keys.push_back(std::move(key_));
      key_.clear();
    }
    return true;
  }
  bool Open(JsonKind kind) {
    const size_t index = nodes_.size();
    Add(kind, {});
    open_.push_back(index);
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::vector<JsonDocument::Node>& nodes_;
  std::vector<size_t> open_;
  std::string key_;
};

std::optional<JsonDocument> JsonDocument::Parse(std::string_view text) {
  // The reader sees a zero byte as the end of its input; in JSON text a raw
  // zero byte is never valid, so it must not end the document early.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  JsonDocument document;
  JsonTreeBuilder builder(document.nodes_);
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, builder);
  if (parsed.IsError() || document.nodes_.empty()) return std::nullopt;
  return document;
}

}  // namespace pelorin
