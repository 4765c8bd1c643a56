// The one JSON string escaper: exact bytes for each kind of character, and
// every possible input read back by a validating JSON reader.
#include "base/json_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>

namespace pelorin {
namespace {

// Whether text is well-formed UTF-8, by rapidjson's own validator.
bool ValidUtf8(const std::string& text) {
  rapidjson::MemoryStream in(text.data(), text.size());
  struct Sink {
    void Put(char) {}
  } sink;
  while (in.Tell() < text.size()) {
    if (!rapidjson::UTF8<>::Validate(in, sink)) return false;
  }
  return true;
}

struct Case {
  const char* name;
  std::string text;
  std::string literal;
};

TEST(JsonString, WritesEachKindOfCharacter) {
  const Case cases[] = {
      {"Empty", "", R"("")"},
      {"Plain", "ABC 123", R"("ABC 123")"},
      {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"ShortEscapes", "\n\r\t", R"("\n\r\t")"},
      {"OtherControls", std::string("\x01\x1f\b\f", 4) + std::string(1, '\0'), R"("\u0001\u001f\u0008\u000c\u0000")"},
      {"DeleteIsNoControl", "\x7f", "\"\x7f\""},
      {"TwoThreeFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x97", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x97\""},
      {"LoneByte", "a\xff" "b\xc3\xa9", "\"a\xEF\xBF\xBD" "b\xc3\xa9\""},
      {"Continuation", "\x80", "\"\xEF\xBF\xBD\""},
      {"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"OverlongThree", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"BeyondUnicode", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // A cut sequence loses its lead byte only; what follows is read anew.
      {"CutAtTheEnd", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"CutBeforeAQuote", "\xC3\"", "\"\xEF\xBF\xBD\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.text), c.literal);
    std::string appended = "[";
    AppendJsonString(appended, c.text);
    EXPECT_EQ(appended, "[" + c.literal);
  }
}

// Any bytes give one valid JSON string that a strict reader takes, and valid
// UTF-8 text comes back as it went in.
TEST(JsonString, AnyBytesReadBackAsValidJson) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += static_cast<char>(byte(random));
    const std::string literal = JsonString(text);
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(literal.data(), literal.size());
    ASSERT_FALSE(document.HasParseError()) << literal;
    ASSERT_TRUE(document.IsString());
    const std::string back(document.GetString(), document.GetStringLength());
    if (ValidUtf8(text)) {
      EXPECT_EQ(back, text) << literal;
    } else {
      EXPECT_NE(back.find("\xEF\xBF\xBD"), std::string::npos) << literal;
    }
  }
}

}  // namespace
}  // namespace pelorin
