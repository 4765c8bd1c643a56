/*
 * Checks the settings reader from raw text to typed values. SplitLines cuts the text into lines,
 * ReadSettingLine sorts one line into entry, nothing or malformed, and ParseSettings gathers the
 * entries into a map under lower-cased keys. The Setting functions then look a key up in that map
 * and return the caller's fallback when it is missing or its number or boolean cannot be read. The
 * tests follow these stages, mostly as tables of input and expected result, and share no state.
 */
#include "base/settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

// One text and the whole map it must give; an extra key fails the comparison as much as a missing
// one. The name becomes part of the test's name, so it must be unique in its list and made of
// characters GoogleTest accepts there.
struct ParseCase {
  const char* name;
  const char* text;
  Settings expected;
};

class ParseSettingsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, ReadsKeysAndValues) {
  EXPECT_EQ(ParseSettings(GetParam().text), GetParam().expected);
}

// The two comment signs differ: '#' also ends a value, so "6 # six" gives "6", while ';' counts
// just at the start of a line, so "2 ; kept" stays whole. Keys are lower-cased before they are
// stored, which is why TOPN, topn and TopN are one entry and the last value, 3, wins.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseSettingsTest,
    testing::Values(
        ParseCase{"Plain", "topn = 5\n", {{"topn", "5"}}},
        ParseCase{"NoBlanks", "topn=5", {{"topn", "5"}}},
        ParseCase{"KeyLowerCased", "TopN = 5", {{"topn", "5"}}},
        ParseCase{"ValueKeepsCase", "default_region = MD", {{"default_region", "MD"}}},
        ParseCase{"CrLfAndTabs", "\ttopn\t=\t7\r\nprewarp = a\r\n", {{"topn", "7"}, {"prewarp", "a"}}},
        ParseCase{"CommentLine", "# topn = 5\ntopn = 6", {{"topn", "6"}}},
        ParseCase{"TrailingComment", "topn = 6 # six", {{"topn", "6"}}},
        ParseCase{"EmptyValue", "default_region =", {{"default_region", ""}}},
        ParseCase{"LaterWins", "topn = 1\ntopn = 2", {{"topn", "2"}}},
        ParseCase{"LaterWinsWhateverTheCase", "TOPN = 1\ntopn = 2\nTopN = 3", {{"topn", "3"}}},
        ParseCase{"ValueWithEquals", "prewarp = a=b", {{"prewarp", "a=b"}}},
        ParseCase{"NoEqualsIgnored", "topn 5\n[section]\n", {}},
        ParseCase{"EmptyKeyIgnored", " = 5", {}},
        ParseCase{"NoFinalNewline", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"CrOnlyLines", "a = 1\rb = 2\r", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBFtopn = 5", {{"topn", "5"}}},
        ParseCase{"SemicolonCommentLine", "; topn = 5\n  ; a = 1\nb = 2 ; kept", {{"b", "2 ; kept"}}},
        ParseCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<ParseCase>& c) { return c.param.name; });

TEST(ParseSettingsTest, MalformedLinesAreNamedByNumber) {
  std::vector<int> malformed;
  const Settings settings = ParseSettings("a = 1\r\n[section]\r\n\r\n# = comment\n = 5\nb = 2\nword", &malformed);
  EXPECT_EQ(settings, (Settings{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(malformed, (std::vector<int>{2, 5, 7}));
}

TEST(SplitLinesTest, EndsAtEveryKindOfLineEnd) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(SplitLines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
  // A blank line in the middle is kept, which keeps line numbers right, but the final line end
  // does not open another line.
  EXPECT_EQ(SplitLines("a\n\nb\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SplitLines("\r\n\r\n"), (Lines{"", ""}));
  // CR then LF is one end; LF then CR is two.
  EXPECT_EQ(SplitLines("a\n\rb"), (Lines{"a", "", "b"}));
  // The literal is split because "\xBF" followed directly by 'a' would be read as one longer hex
  // escape.
  EXPECT_EQ(SplitLines("\xEF\xBB\xBF" "a\n"), (Lines{"a"}));
  // Only a mark at the very start is skipped.
  EXPECT_EQ(SplitLines("a\n\xEF\xBB\xBF" "b"), (Lines{"a", "\xEF\xBB\xBF" "b"}));
  // Empty text has no lines at all, not one empty line.
  EXPECT_EQ(SplitLines(""), Lines{});
}

struct LineCase {
  const char* line;
  SettingLine::Kind kind;
  const char* key;
  const char* value;
  // For an entry, written_key, '=' and written_value joined give the line back exactly; for the
  // other kinds all four texts are empty.
  const char* written_key;
  const char* written_value;
};

// What readers with rules of their own see of an entry: the two sides of the
// '=' exactly as written, blanks and comment included.
TEST(ReadSettingLineTest, GivesKeyValueAndTheTextAsWritten) {
  using Kind = SettingLine::Kind;
  // The first '=' separates, so "a = b = c" has the value "b = c". In "  TopN\t=5 # five" the key
  // loses its blanks but keeps its case, as lower-casing is left to ParseSettings, and the comment
  // is cut from value but not from written_value.
  const LineCase cases[] = {
      {"topn = 5", Kind::kEntry, "topn", "5", "topn ", " 5"},
      {"  TopN\t=5 # five", Kind::kEntry, "TopN", "5", "  TopN\t", "5 # five"},
      {"a = b = c", Kind::kEntry, "a", "b = c", "a ", " b = c"},
      {"key =", Kind::kEntry, "key", "", "key ", ""},
      {"key = ; not a comment", Kind::kEntry, "key", "; not a comment", "key ", " ; not a comment"},
      {"", Kind::kNothing, "", "", "", ""},
      {" \t ", Kind::kNothing, "", "", "", ""},
      {"# a = 1", Kind::kNothing, "", "", "", ""},
      {"  ; a = 1", Kind::kNothing, "", "", "", ""},
      {"word", Kind::kMalformed, "", "", "", ""},
      {" = 5", Kind::kMalformed, "", "", "", ""},
      // The '=' after the comment is no separator.
      {"a # = 1", Kind::kMalformed, "", "", "", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const SettingLine read = ReadSettingLine(c.line);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.key, c.key);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.written_key, c.written_key);
    EXPECT_EQ(read.written_value, c.written_value);
  }
}

// Bytes outside ASCII are compared as they are: C3 89 and C3 A9 are the two cases of one letter in
// UTF-8, yet count as different. Blanks count too, so callers trim first.
TEST(CaseTest, OnlyAsciiLettersChangeCase) {
  EXPECT_EQ(AsciiLower("Max_Detection-Input\xC3\x89"), "max_detection-input\xC3\x89");
  EXPECT_TRUE(EqualsIgnoringCase("TopN ", "topn "));
  EXPECT_FALSE(EqualsIgnoringCase("topn", "topn "));
  EXPECT_FALSE(EqualsIgnoringCase("\xC3\x89", "\xC3\xA9"));
}

struct IntCase {
  const char* name;
  const char* value;
  int expected;
};

class SettingIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(SettingIntTest, ParsesWholeNumbersOrFallsBack) {
  // No case expects -7 as a number it has read, so that result can only be the fallback.
  Settings settings{{"n", GetParam().value}};
  EXPECT_EQ(SettingInt(settings, "n", -7), GetParam().expected);
}

// The whole value has to be a number: "12px" is not 12, nor "0x10" 0. 99999999999 exceeds a 32-bit
// int and falls back instead of being clamped. One leading plus is accepted, even before a minus,
// so "+-5" gives -5 while "++4" is refused.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingIntTest,
    testing::Values(IntCase{"Plain", "1920", 1920}, IntCase{"Negative", "-3", -3}, IntCase{"Plus", "+4", 4},
                    IntCase{"Empty", "", -7}, IntCase{"TrailingText", "12px", -7}, IntCase{"Fraction", "1.5", -7},
                    IntCase{"Overflow", "99999999999", -7}, IntCase{"Word", "wide", -7},
                    IntCase{"OnlySign", "+", -7}, IntCase{"TwoPluses", "++4", -7},
                    IntCase{"PlusBeforeMinus", "+-5", -5}, IntCase{"Hex", "0x10", -7}),
    [](const testing::TestParamInfo<IntCase>& c) { return c.param.name; });

TEST(SettingsTest, MissingKeysGiveTheFallback) {
  Settings settings;
  EXPECT_EQ(SettingInt(settings, "x", 3), 3);
  EXPECT_EQ(SettingDouble(settings, "x", 2.5), 2.5);
  EXPECT_TRUE(SettingBool(settings, "x", true));
  EXPECT_EQ(SettingText(settings, "x", "d"), "d");
}

TEST(SettingsTest, DoublesIgnoreTheLocaleAndRejectJunk) {
  // "0,25" must be refused whole, not read as 0 up to the comma, and "nanx" must not pass for its
  // first three letters.
  Settings settings{{"a", "0.25"}, {"b", "1e3"}, {"c", "0,25"}, {"d", "nanx"}};
  EXPECT_EQ(SettingDouble(settings, "a", -1), 0.25);
  EXPECT_EQ(SettingDouble(settings, "b", -1), 1000);
  EXPECT_EQ(SettingDouble(settings, "c", -1), -1);
  EXPECT_EQ(SettingDouble(settings, "d", -1), -1);
}

TEST(SettingsTest, BooleansInTheirUsualSpellings) {
  // The readable values are asked for with the opposite fallback, so a fallback cannot look like a
  // right answer. "maybe" is asked for with both and returns whichever was given.
  Settings settings{{"a", "1"}, {"b", "TRUE"}, {"c", "off"}, {"d", "no"}, {"e", "maybe"}};
  EXPECT_TRUE(SettingBool(settings, "a", false));
  EXPECT_TRUE(SettingBool(settings, "b", false));
  EXPECT_FALSE(SettingBool(settings, "c", true));
  EXPECT_FALSE(SettingBool(settings, "d", true));
  EXPECT_TRUE(SettingBool(settings, "e", true));
  EXPECT_FALSE(SettingBool(settings, "e", false));
  EXPECT_FALSE(ParseBoolValue("").has_value());
  // Blanks are not trimmed here; ReadSettingLine has already done that for values from a settings
  // text.
  EXPECT_FALSE(ParseBoolValue(" yes").has_value());
}

TEST(ParseNumberPairsTest, ReadsPairsOrRefusesTheWholeText) {
  using Pairs = std::vector<std::pair<float, float>>;
  EXPECT_EQ(ParseNumberPairs("0.06,0 0.03,0.05", ','), (Pairs{{0.06f, 0.0f}, {0.03f, 0.05f}}));
  // Blanks may surround pairs and follow the separator, as in "97: 95", but not precede it: "94
  // :90" is refused below.
  EXPECT_EQ(ParseNumberPairs(" \t94:90  97: 95 ", ':'), (Pairs{{94.0f, 90.0f}, {97.0f, 95.0f}}));
  // Blank text is a valid list of no pairs, distinct from the missing value a refusal gives.
  EXPECT_EQ(ParseNumberPairs("   ", ':'), Pairs{});
  // One bad pair refuses the rest too: "94:90,97:95" starts with a good pair, but a comma cannot
  // divide pairs.
  for (const char* text : {"94", "94:", ":90", "94:90:1", "94,90", "94 :90", "94:90x", "94:90,97:95", "a:b"}) {
    EXPECT_FALSE(ParseNumberPairs(text, ':').has_value()) << text;
  }
}

}  // namespace
}  // namespace pelorin
