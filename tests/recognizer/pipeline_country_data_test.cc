/*
 * Checks the text readers behind a country's recognition data, from a single plate layout up to a
 * whole country folder. The parsers run first on short texts in memory, with a result and an error
 * string passed in; refused texts must report an error, and several tests also check that the
 * caller's old result is untouched. LoadCountryData is then run on the shipped folders and on a
 * temporary one, where it joins plate.conf, patterns and words and passes on the parser's line
 * number behind the file's name. Tests share no changing state, so they can run in any order.
 */
#include "recognizer/read/country_data.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

// One layout and one plate text. The name becomes the end of the generated test's name, so it must
// be unique in the list and hold no spaces or hyphens.
struct PatternCase {
  const char* name;
  const char* pattern;
  const char* plate;
  bool matches;
};

class PatternMatchTest : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternMatchTest, MatchesOnlyItsLayout) {
  const PatternCase& c = GetParam();
  std::optional<PlatePattern> pattern = PlatePattern::Parse(c.pattern);
  // ASSERT stops the test here, so an unparsable pattern is not dereferenced below.
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->Matches(c.plate), c.matches);
}

// A layout has to cover the whole text: for the seven places of #@@@###, both 7ABC12 and 7ABC1234
// fail. Letters and digits are strict, so the O in 7ABC12O does not pass for a zero. Parsing
// raises a literal k to K, which is why it fits K1.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PatternMatchTest,
    testing::Values(PatternCase{"LettersAndDigits", "#@@@###", "7ABC123", true},
                    PatternCase{"DigitWhereLetter", "#@@@###", "71BC123", false},
                    PatternCase{"LetterWhereDigit", "#@@@###", "7ABC12O", false},
                    PatternCase{"TooShort", "#@@@###", "7ABC12", false},
                    PatternCase{"TooLong", "#@@@###", "7ABC1234", false},
                    PatternCase{"AnyTakesBoth", "??", "A1", true},
                    PatternCase{"SetAllowsListed", "[AB]#", "B5", true},
                    PatternCase{"SetRefusesOthers", "[AB]#", "C5", false},
                    PatternCase{"LiteralCharacter", "K#", "K1", true},
                    PatternCase{"LiteralIsUpperCased", "k#", "K1", true},
                    PatternCase{"LiteralRefusesOther", "K#", "X1", false},
                    PatternCase{"EmptyPlate", "#", "", false}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// The beginning of a reading may still fit the layout: what the candidate
// search keeps while it reads position by position.
TEST(PatternStartTest, StartsLikeOnlyWhatCanStillFit) {
  std::optional<PlatePattern> pattern = PlatePattern::Parse("@@@#@##");
  ASSERT_TRUE(pattern.has_value());
  struct Row {
    const char* start;
    bool fits;
  };
  // An empty start contradicts nothing and fits, and so does a complete plate. ABC12 fails at its
  // fifth place, where the layout wants a letter, and ABC1D234 has eight characters for seven
  // places.
  for (const Row& row : {Row{"", true}, Row{"A", true}, Row{"ABC1", true}, Row{"ABC1D", true},
                         Row{"ABC1D23", true}, Row{"1", false}, Row{"ABC12", false}, Row{"ABC1D234", false}}) {
    EXPECT_EQ(pattern->StartsLike(row.start), row.fits) << row.start;
  }
}

TEST(PatternParseTest, RefusesWhatIsNoPattern) {
  // Refused are the empty text, a set left open or empty, and characters such as a hyphen or
  // space. [A-Z] is refused too: sets know no ranges, so their characters must be written out.
  for (const char* text : {"", "[", "[AB", "[]", "@-#", "@ #", "[A-Z]"}) {
    EXPECT_FALSE(PlatePattern::Parse(text).has_value()) << text;
  }
  std::optional<PlatePattern> set = PlatePattern::Parse("[ABC]##");
  ASSERT_TRUE(set.has_value());
  // A set stands for one place however many characters it lists, so [ABC]## has length 3, not 7.
  EXPECT_EQ(set->length(), 3u);
}

// The four numbers are compared only when ok is true; refused rows just fill them with zeros.
struct GeometryCase {
  const char* name;
  const char* text;
  bool ok;
  float aspect;
  float char_height_ratio;
  int min_chars;
  int max_chars;
};

class GeometryParseTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryParseTest, ReadsOrRefuses) {
  const GeometryCase& c = GetParam();
  PlateGeometry geometry;
  // A ratio of accepted sizes is positive, so -1 can survive only if the parser wrote nothing
  // here.
  geometry.aspect = -1;
  std::string error;
  ASSERT_EQ(ParsePlateGeometry(c.text, &geometry, &error), c.ok) << error;
  if (c.ok) {
    // The ratios are quotients of the millimetre values: 520 / 110 gives about 4.727 for the
    // plate, and 75 / 110 about 0.682 for the characters, both relative to the plate's height.
    EXPECT_NEAR(geometry.aspect, c.aspect, 1e-3);
    EXPECT_NEAR(geometry.char_height_ratio, c.char_height_ratio, 1e-3);
    EXPECT_EQ(geometry.min_chars, c.min_chars);
    EXPECT_EQ(geometry.max_chars, c.max_chars);
  } else {
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(geometry.aspect, -1) << "a refused text must leave the geometry alone";
  }
}

// The three millimetre keys are required; without min_chars and max_chars the limits are 4 and 8.
// Blank lines, lines starting with # or ; and unknown keys are passed over, but a line without an
// equals sign is refused. So are 300mm, because the number must fill the value, 1e99, which no
// float holds, characters of 200 mm on a plate of 150 mm, and a minimum of 9 over a maximum of 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, GeometryParseTest,
    testing::Values(
        GeometryCase{"Complete", "plate_width_mm = 520\nplate_height_mm = 110\nchar_height_mm = 75\nmin_chars = 5\nmax_chars = 9\n",
                     true, 520.0f / 110, 75.0f / 110, 5, 9},
        GeometryCase{"CommentsBlanksAndUnknownKeys",
                     "# plate\n\n; other\nplate_width_mm=300\n  plate_height_mm = 150  \nchar_height_mm = 75\ncolour = blue\n",
                     true, 2.0f, 0.5f, 4, 8},
        GeometryCase{"CrLfLines", "plate_width_mm = 300\r\nplate_height_mm = 150\r\nchar_height_mm = 75\r\n", true, 2.0f, 0.5f, 4, 8},
        GeometryCase{"MissingCharHeight", "plate_width_mm = 300\nplate_height_mm = 150\n", false, 0, 0, 0, 0},
        GeometryCase{"NotANumber", "plate_width_mm = wide\nplate_height_mm = 150\nchar_height_mm = 75\n", false, 0, 0, 0, 0},
        GeometryCase{"TrailingJunk", "plate_width_mm = 300mm\nplate_height_mm = 150\nchar_height_mm = 75\n", false, 0, 0, 0, 0},
        GeometryCase{"Negative", "plate_width_mm = -300\nplate_height_mm = 150\nchar_height_mm = 75\n", false, 0, 0, 0, 0},
        GeometryCase{"Overflowing", "plate_width_mm = 1e99\nplate_height_mm = 150\nchar_height_mm = 75\n", false, 0, 0, 0, 0},
        GeometryCase{"CharsTallerThanPlate", "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 200\n", false, 0, 0, 0, 0},
        GeometryCase{"MinAboveMax", "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\nmin_chars = 9\nmax_chars = 5\n",
                     false, 0, 0, 0, 0},
        GeometryCase{"CountOverflow", "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\nmax_chars = 99999999999\n",
                     false, 0, 0, 0, 0},
        GeometryCase{"NoEquals", "plate_width_mm 300\n", false, 0, 0, 0, 0},
        GeometryCase{"LayoutBonus", "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\nlayout_bonus = 1000\n",
                     true, 2.0f, 0.5f, 4, 8},
        GeometryCase{"LayoutBonusBelowOne", "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\nlayout_bonus = 0.5\n",
                     false, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// The ranking's keys: read when they hold what they may, the whole text
// refused otherwise.
TEST(GeometryParseTest, RankingKeysReadOrRefuse) {
  // This text is accepted on its own, as the first row shows, so a refusal below comes from the
  // added keys.
  const std::string base = "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\n";
  // Refused rows stop after ok, which leaves rare null and the numbers zero. The first row gives
  // the defaults: no rare characters, both factors at 1 and no end skip weight.
  struct Row {
    const char* extra;
    bool ok;
    const char* rare;
    float factor;
    float end_skip;
    float earlier;
  } rows[] = {
      {"", true, "", 1.0f, 0.0f, 1.0f},
      {"rare_characters = OI\nrare_character_factor = 0.2\n", true, "OI", 0.2f, 0.0f, 1.0f},
      {"end_skip_weight = 0.3\nearlier_layout_bonus = 4\n", true, "", 1.0f, 0.3f, 4.0f},
      {"rare_characters = oi\n", false},
      {"rare_characters = O-I\n", false},
      {"rare_character_factor = 0\n", false},
      {"rare_character_factor = 1.5\n", false},
      {"end_skip_weight = 2\n", false},
      {"earlier_layout_bonus = 0.5\n", false},
      {"earlier_layout_bonus = many\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    // A new geometry for each row, so that defaults are seen and not values left by the row
    // before.
    PlateGeometry geometry;
    std::string error;
    ASSERT_EQ(ParsePlateGeometry(base + row.extra, &geometry, &error), row.ok) << error;
    if (!row.ok) {
      EXPECT_FALSE(error.empty());
      // Must come before the comparisons: rare is null in a refused row and cannot be compared as
      // a string.
      continue;
    }
    EXPECT_EQ(geometry.rare_characters, row.rare);
    EXPECT_FLOAT_EQ(geometry.rare_character_factor, row.factor);
    EXPECT_FLOAT_EQ(geometry.end_skip_weight, row.end_skip);
    EXPECT_FLOAT_EQ(geometry.earlier_layout_bonus, row.earlier);
  }
}

TEST(RegionPatternsParseTest, GroupsPatternsByLowerCasedRegion) {
  std::vector<RegionPatterns> regions;
  std::string error;
  // CA and ca fall into one region with two layouts, while the comment and the blank line add
  // none.
  ASSERT_TRUE(ParseRegionPatterns("# layouts\nCA #@@@###\nca #@#####\n\ntx @@@####\n", &regions, &error)) << error;
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].region, "ca");
  EXPECT_EQ(regions[0].patterns.size(), 2u);
  EXPECT_EQ(regions[1].region, "tx");
  EXPECT_TRUE(regions[1].patterns[0].Matches("ABC1234"));
}

TEST(RegionPatternsParseTest, WhenPreferredLayoutsAreKeptApart) {
  std::vector<RegionPatterns> regions;
  std::string error;
  ASSERT_TRUE(ParseRegionPatterns("ca #@@@###\nca\t#@##### \t when-preferred\n", &regions, &error)) << error;
  ASSERT_EQ(regions.size(), 1u);
  // The marked layout is missing from patterns, so code that walks only that list does not see it.
  // Spaces and tabs both part the words of a line.
  ASSERT_EQ(regions[0].patterns.size(), 1u);
  ASSERT_EQ(regions[0].when_preferred.size(), 1u);
  EXPECT_TRUE(regions[0].when_preferred[0].Matches("1A23456"));
  // An unknown third word fails the text instead of being ignored, and so does a further word
  // after a valid one.
  for (const char* bad : {"ca #@@@### sometimes\n", "ca #@@@### when-preferred extra\n"}) {
    EXPECT_FALSE(ParseRegionPatterns(bad, &regions, &error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
}

TEST(RegionPatternsParseTest, NamesTheBadLine) {
  // The list starts with an entry of its own so that a change would show. The first text below has
  // a good line before its bad one, which proves that lines read before the error are not stored
  // either.
  std::vector<RegionPatterns> regions = {{"kept", {}}};
  std::string error;
  EXPECT_FALSE(ParseRegionPatterns("ca #@@@###\nca\n", &regions, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_FALSE(ParseRegionPatterns("ca #@@-###\n", &regions, &error));
  ASSERT_EQ(regions.size(), 1u) << "a refused text must leave the list alone";
  EXPECT_EQ(regions[0].region, "kept");
}

// A file saved on another system reads the same, and its bad line keeps its number.
TEST(CountryFilesTest, AnyLineEndAndAByteOrderMarkReadAlike) {
  // The byte order mark is a separate literal because a hex escape takes in all hex digits that
  // follow: the C and A of CA would become part of \xBF. That row also lacks a final line end, so
  // the last line must be read without one.
  struct Row {
    const char* name;
    const char* patterns;
    const char* words;
  } rows[] = {
      {"LF", "# layouts\nCA #@@@###\ntx @@@####\n", "TEXAS\nOHIO\n"},
      {"CRLF", "# layouts\r\nCA #@@@###\r\ntx @@@####\r\n", "TEXAS\r\nOHIO\r\n"},
      {"CR", "# layouts\rCA #@@@###\rtx @@@####\r", "TEXAS\rOHIO\r"},
      {"BOM", "\xEF\xBB\xBF" "CA #@@@###\ntx @@@####", "\xEF\xBB\xBF" "TEXAS\nOHIO"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<RegionPatterns> regions;
    std::string error;
    ASSERT_TRUE(ParseRegionPatterns(row.patterns, &regions, &error)) << error;
    ASSERT_EQ(regions.size(), 2u);
    // A byte order mark left in the text would become part of this first name.
    EXPECT_EQ(regions[0].region, "ca");
    EXPECT_EQ(regions[1].region, "tx");
    std::vector<std::string> words;
    ASSERT_TRUE(ParsePrintedWords(row.words, &words, &error)) << error;
    EXPECT_EQ(words, (std::vector<std::string>{"OHIO", "TEXAS"}));
  }
  std::vector<std::string> words;
  std::string error;
  EXPECT_FALSE(ParsePrintedWords("TEXAS\rOHIO\rohio\r", &words, &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

TEST(PrintedWordsParseTest, ReadsSortedWordsOrNamesTheBadLine) {
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(ParsePrintedWords("# states\nTEXAS\n\n  OHIO  \nTEXAS\n50STATE\n", &words, &error)) << error;
  // The result is sorted, with digits before letters, and TEXAS, listed twice, appears once.
  // Spaces around a word are trimmed.
  EXPECT_EQ(words, (std::vector<std::string>{"50STATE", "OHIO", "TEXAS"}));
  // Refused are lower case, a space inside a word, a word of 17 letters and a letter outside
  // ASCII.
  struct Row {
    const char* text;
    const char* line;
  } rows[] = {{"TEXAS\nohio\n", "line 2"},
              {"NEW YORK\n", "line 1"},
              {"OK\nABCDEFGHIJKLMNOPQ\n", "line 2"},
              {"OK\nSÃO\n", "line 2"}};
  for (const Row& row : rows) {
    // Set again for each row, so the last check speaks for this row's text alone.
    words = {"kept"};
    EXPECT_FALSE(ParsePrintedWords(row.text, &words, &error)) << row.text;
    EXPECT_NE(error.find(row.line), std::string::npos) << error;
    EXPECT_EQ(words, std::vector<std::string>{"kept"}) << "a refused text must leave the list alone";
  }
}

// One slip is a character lost, added or changed anywhere, never two. When
// one slip is allowed, a digit that looks like the word's letter is none:
// the word has letters only (0 for O, 1 for I, 5 for S...).
TEST(PrintedWordsParseTest, SpellsAWordExactlyOrWithOneSlip) {
  const std::vector<std::string> words = {"OHIO", "TEXAS"};
  // 0HI0 needs no slip at all once its zeros pass for O, and OH110 needs one: 0 passes for O, one
  // 1 for I, and the other 1 is extra. 0H770 needs two, one 7 too many and the other in place of
  // I. Swapped letters, as in TEXSA, also cost two. In exact mode look-alikes do not count, so
  // 0HIO fails there.
  struct Row {
    const char* text;
    bool exact;
    bool one_slip;
  } rows[] = {{"OHIO", true, true},     {"TEXAS", true, true},    {"OHHIO", false, true},
              {"HIO", false, true},     {"OHI", false, true},     {"0HIO", false, true},
              {"TEXA5", false, true},   {"XTEXAS", false, true},  {"TEXASX", false, true},
              {"0HI0", false, true},    {"OH110", false, true},   {"7EXA5", false, true},
              {"OHHIIO", false, false}, {"0H770", false, false},  {"TEXSA", false, false},
              {"EXA", false, false},    {"7ABC123", false, false}, {"", false, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(SpellsPrintedWord(row.text, words, false), row.exact) << row.text;
    EXPECT_EQ(SpellsPrintedWord(row.text, words, true), row.one_slip) << row.text;
  }
}

// The directory above countries, not a country's own folder: LoadCountryData adds that part of the
// path itself.
const std::string kRuntimeDir =
    std::string(ALPR_RUNTIME_SOURCE);

TEST(LoadCountryDataTest, ShippedCountriesLoad) {
  for (const char* country : {"us", "eu", "br"}) {
    std::string error;
    std::optional<CountryData> data = LoadCountryData(kRuntimeDir, country, &error);
    ASSERT_TRUE(data.has_value()) << country << ": " << error;
    EXPECT_GT(data->geometry.aspect, 1.5f);
    EXPECT_FALSE(data->regions.empty());
  }
  std::string error;
  std::optional<CountryData> us = LoadCountryData(kRuntimeDir, "us", &error);
  ASSERT_TRUE(us.has_value()) << error;
  // binary_search needs the order that ParsePrintedWords gives the list.
  EXPECT_TRUE(std::binary_search(us->printed_words.begin(), us->printed_words.end(), "CALIFORNIA"));
}

// Both Brazilian series fit a layout of region "br"; near misses do not.
TEST(LoadCountryDataTest, BrazilianLayoutsFitBothSeries) {
  std::string error;
  std::optional<CountryData> data = LoadCountryData(kRuntimeDir, "br", &error);
  ASSERT_TRUE(data.has_value()) << error;
  // Both series have seven characters, so the length limits must let seven through.
  EXPECT_LE(data->geometry.min_chars, 7);
  EXPECT_GE(data->geometry.max_chars, 7);
  // Every plate fits a layout: a reading that fits none is nearly always wrong.
  EXPECT_GE(data->geometry.layout_bonus, 100.0f);
  // Gives the first region with a fitting layout, or an empty string for none. Layouts marked
  // when-preferred are not tried. The return type is written out because the two returns would
  // otherwise deduce different types.
  auto fitting_region = [&](const std::string& plate) -> std::string {
    for (const RegionPatterns& region : data->regions) {
      for (const PlatePattern& pattern : region.patterns) {
        if (pattern.Matches(plate)) return region.region;
      }
    }
    return "";
  };
  struct Row {
    const char* plate;
    const char* region;
  };
  for (const Row& row : {Row{"AYO9034", "br"},    // grey series
                         Row{"BRA2E19", "br"},    // Mercosur
                         Row{"ABC1D2E", ""},      // letter in the last two places
                         Row{"AB12345", ""},      // two letters only
                         Row{"ABC123", ""},       // one character short
                         Row{"ABCD1234", ""},     // one too many
                         Row{"0BC1234", ""}}) {   // digit where a letter goes
    EXPECT_EQ(fitting_region(row.plate), row.region) << row.plate;
  }
}

TEST(LoadCountryDataTest, UnknownOrEscapingCountriesRefused) {
  // The country must be the plain name of an existing folder: xx has none, and the others are
  // empty or contain path steps that lead elsewhere than to a country's folder.
  for (const char* country : {"", "xx", "../us", "us/..", "."}) {
    std::string error;
    EXPECT_FALSE(LoadCountryData(kRuntimeDir, country, &error).has_value()) << country;
    EXPECT_FALSE(error.empty());
  }
}

TEST(LoadCountryDataTest, BadPatternsFileFailsTheLoad) {
  // Seed and address keep the directory apart from those of other runs. Using dir inside its own
  // initialiser works because only its address is taken, not its value.
  fs::path dir = fs::temp_directory_path() /
                 ("pipeline_country_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  fs::create_directories(dir / "countries" / "zz");
  // The unnamed stream closes at the end of the statement, so the text is on disk before the load.
  // A named stream could still hold it in its buffer.
  std::ofstream(dir / "countries" / "zz" / "plate.conf")
      << "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\n";
  std::string error;
  EXPECT_TRUE(LoadCountryData(dir.string(), "zz", &error).has_value()) << "patterns are optional: " << error;
  std::ofstream(dir / "countries" / "zz" / "patterns") << "zz @@##\nzz @@{#\n";
  EXPECT_FALSE(LoadCountryData(dir.string(), "zz", &error).has_value());
  EXPECT_NE(error.find("patterns: line 2"), std::string::npos) << error;
  // Opening the file again empties it, which removes the bad layout; the next failure can then
  // come only from words.
  std::ofstream(dir / "countries" / "zz" / "patterns") << "zz @@##\n";
  std::ofstream(dir / "countries" / "zz" / "words") << "ZED\nzed\n";
  EXPECT_FALSE(LoadCountryData(dir.string(), "zz", &error).has_value());
  EXPECT_NE(error.find("words: line 2"), std::string::npos) << error;
  // The checks above are EXPECTs, which carry on after a failure, so the directory is still
  // removed; a failed ASSERT would return before this line.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelorin::recognizer
