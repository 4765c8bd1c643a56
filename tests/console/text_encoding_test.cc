/*
 * Checks how UTF-8 text is turned into the bytes of a console's codeset, and how that codeset is
 * chosen from the one the locale names. A table drives one parameterized test that encodes each
 * input twice with the same encoder; separate tests cover long text, moving, and an unknown name.
 * Input that cannot be decoded becomes U+FFFD in UTF-8 output and a question mark in the other
 * codesets tested.
 */
#include "console/text_encoding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <system_error>

using namespace pelorin::console;

namespace {

using namespace std::string_literals;

struct EncodeCase {
  const char* name;
  const char* codeset;
  std::string input;     // UTF-8, possibly broken
  std::string expected;  // bytes in the codeset
};

// GoogleTest finds this by argument lookup and shows the case name instead of raw bytes.
void PrintTo(const EncodeCase& row, std::ostream* os) { *os << row.name; }

const std::string kReplacement = "\xEF\xBF\xBD";

// Broken UTF-8 costs one replacement per byte, so the three bytes of a surrogate give three, while
// a valid character that the codeset lacks gives a single "?". Literals are split after a hex
// escape where the next letter would otherwise be read as part of it, and the s suffix keeps the
// text after an embedded NUL.
const EncodeCase kEncodeCases[] = {
    {"Utf8KeepsCyrillic", "UTF-8", "Номер №1", "Номер №1"},
    {"Utf8NameInLowerCase", "utf8", "Вероятность", "Вероятность"},
    {"Utf8KeepsTabTrailingSpaceAndNul", "UTF-8", "a\t b \0c"s, "a\t b \0c"s},
    {"Utf8StrayByteBecomesReplacement", "UTF-8", "a\xFF" "b", "a" + kReplacement + "b"},
    {"Utf8OverlongIsNotDecoded", "UTF-8", "\xC0\xAF", kReplacement + kReplacement},
    {"Utf8SurrogateIsNotDecoded", "UTF-8", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
    {"Utf8TruncatedAtEnd", "UTF-8", "ok\xD0", "ok" + kReplacement},
    {"Utf8BeyondUnicode", "UTF-8", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
    {"Koi8rHasCyrillicButNotNumeroSign", "KOI8-R", "Номер №1", "\xEE\xCF\xCD\xC5\xD2 ?1"},
    {"Cp1251HasCyrillicAndNumeroSign", "CP1251", "Номер №1", "\xCD\xEE\xEC\xE5\xF0 \xB9" "1"},
    {"Cp1251OneMarkForAFourByteCharacter", "CP1251", "a\xF0\x9F\x98\x80" "b", "a?b"},
    {"Latin1OneMarkPerCyrillicCharacter", "ISO-8859-1", "Номер №1", "????? ?1"},
    {"Latin1KeepsItsOwnLetters", "ISO-8859-1", "café\t ", "caf\xE9\t "},
    {"Latin1StrayByteBecomesMark", "ISO-8859-1", "a\xFF" "b", "a?b"},
    {"Latin1Empty", "ISO-8859-1", "", ""},
    {"StatefulEncodingReturnsToInitialState", "ISO-2022-JP", "aН", "a\x1B$B'/\x1B(B"},
};

class TextEncoderEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(TextEncoderEncode, ConvertsAndReplaces) {
  const EncodeCase& row = GetParam();
  TextEncoder encoder(row.codeset);
  EXPECT_EQ(encoder.Encode(row.input), row.expected);
  // The converter's state does not leak into the next text.
  EXPECT_EQ(encoder.Encode(row.input), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TextEncoderEncode, testing::ValuesIn(kEncodeCases),
                         [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// The input is 5000 bytes and the result 3000. Two-byte letters in a five-byte pattern let a
// buffer boundary fall inside a character.
TEST(TextEncoder, LongTextLargerThanOneConversionRound) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    input += "Жж?";
    expected += "\xC6\xE6?";
  }
  TextEncoder encoder("CP1251");
  EXPECT_EQ(encoder.Encode(input), expected);
}

TEST(TextEncoder, MovedEncoderStillConverts) {
  TextEncoder first("KOI8-R");
  TextEncoder second(std::move(first));
  EXPECT_EQ(second.Encode("Ж"), "\xF6");
  EXPECT_EQ(second.codeset(), "KOI8-R");
}

TEST(TextEncoder, UnknownCodesetIsAnError) {
  EXPECT_THROW(TextEncoder("NO-SUCH-ENCODING-42"), std::system_error);
}

TEST(ConsoleCodeset, PlainLocaleMeansUtf8) {
  struct Row {
    const char* name;
    const char* locale_codeset;
    const char* expected;
  };
  // Plain ASCII, under either name, and an empty name become UTF-8; other codesets are kept.
  const Row rows[] = {
      {"CLocaleAscii", "ANSI_X3.4-1968", "UTF-8"},
      {"NoName", "", "UTF-8"},
      {"AsciiByName", "ascii", "UTF-8"},
      {"Utf8", "UTF-8", "UTF-8"},
      {"Koi8r", "KOI8-R", "KOI8-R"},
      {"Latin1", "ISO-8859-1", "ISO-8859-1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ConsoleCodeset(row.locale_codeset), row.expected);
  }
}

}  // namespace
