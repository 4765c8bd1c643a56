#include "recognizer/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detection_limits.h"
#include "pelorin/openalpr.h"

namespace pelorin::recognizer {
namespace {

struct ParseCase {
  const char* name;
  const char* text;
  Settings expected;
};

class ParseSettingsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, ReadsKeysAndValues) {
  EXPECT_EQ(ParseSettings(GetParam().text), GetParam().expected);
}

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
        ParseCase{"ValueWithEquals", "prewarp = a=b", {{"prewarp", "a=b"}}},
        ParseCase{"NoEqualsIgnored", "topn 5\n[section]\n", {}},
        ParseCase{"EmptyKeyIgnored", " = 5", {}},
        ParseCase{"NoFinalNewline", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"CrOnlyLines", "a = 1\rb = 2\r", {{"a", "1"}, {"b", "2"}}},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBFtopn = 5", {{"topn", "5"}}},
        ParseCase{"SemicolonCommentLine", "; topn = 5\n  ; a = 1\nb = 2 ; kept", {{"b", "2 ; kept"}}},
        ParseCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ParseSettingsTest, MalformedLinesAreNamedByNumber) {
  std::vector<int> malformed;
  const Settings settings = ParseSettings("a = 1\r\n[section]\r\n\r\n# = comment\n = 5\nb = 2\nword", &malformed);
  EXPECT_EQ(settings, (Settings{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(malformed, (std::vector<int>{2, 5, 7}));
}

struct IntCase {
  const char* name;
  const char* value;
  int expected;
};

class SettingIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(SettingIntTest, ParsesWholeNumbersOrFallsBack) {
  Settings settings{{"n", GetParam().value}};
  EXPECT_EQ(SettingInt(settings, "n", -7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingIntTest,
    testing::Values(IntCase{"Plain", "1920", 1920}, IntCase{"Negative", "-3", -3}, IntCase{"Plus", "+4", 4},
                    IntCase{"Empty", "", -7}, IntCase{"TrailingText", "12px", -7}, IntCase{"Fraction", "1.5", -7},
                    IntCase{"Overflow", "99999999999", -7}, IntCase{"Word", "wide", -7},
                    IntCase{"OnlySign", "+", -7}),
    [](const testing::TestParamInfo<IntCase>& info) { return info.param.name; });

TEST(SettingsTest, MissingKeysGiveTheFallback) {
  Settings settings;
  EXPECT_EQ(SettingInt(settings, "x", 3), 3);
  EXPECT_EQ(SettingDouble(settings, "x", 2.5), 2.5);
  EXPECT_TRUE(SettingBool(settings, "x", true));
  EXPECT_EQ(SettingText(settings, "x", "d"), "d");
}

TEST(SettingsTest, DoublesIgnoreTheLocaleAndRejectJunk) {
  Settings settings{{"a", "0.25"}, {"b", "1e3"}, {"c", "0,25"}, {"d", "nanx"}};
  EXPECT_EQ(SettingDouble(settings, "a", -1), 0.25);
  EXPECT_EQ(SettingDouble(settings, "b", -1), 1000);
  EXPECT_EQ(SettingDouble(settings, "c", -1), -1);
  EXPECT_EQ(SettingDouble(settings, "d", -1), -1);
}

TEST(SettingsTest, BooleansInTheirUsualSpellings) {
  Settings settings{{"a", "1"}, {"b", "TRUE"}, {"c", "off"}, {"d", "no"}, {"e", "maybe"}};
  EXPECT_TRUE(SettingBool(settings, "a", false));
  EXPECT_TRUE(SettingBool(settings, "b", false));
  EXPECT_FALSE(SettingBool(settings, "c", true));
  EXPECT_FALSE(SettingBool(settings, "d", true));
  EXPECT_TRUE(SettingBool(settings, "e", true));
  EXPECT_FALSE(SettingBool(settings, "e", false));
}

TEST(EngineSettingsTest, OutOfRangeValuesAreClamped) {
  EngineSettings read = ReadEngineSettings(
      {{"topn", "0"}, {"max_detection_input_width", "-5"}, {"mask_threshold", "300"}, {"max_image_megapixels", "0"}});
  EXPECT_EQ(read.topn, 1);
  EXPECT_EQ(read.max_detection_input_width, 0);
  EXPECT_EQ(read.mask_threshold, 255);
  EXPECT_EQ(read.max_image_megapixels, 1);
}

TEST(ReadSettingsFileTest, MissingFileIsNotAnEmptyConfiguration) {
  EXPECT_FALSE(ReadSettingsFile("/nonexistent/openalpr.conf").has_value());
  EXPECT_FALSE(ReadSettingsFile("").has_value());
  EXPECT_FALSE(ReadSettingsFile(ALPR_SAMPLE_DIR).has_value());
}

// A configuration that is no regular file, or a huge one, is no configuration
// to either reader: neither blocks on a FIFO nor fills the memory from a
// device, and the binding's limits stay as they were.
TEST(ReadSettingsFileTest, SpecialAndHugeFilesAreRefusedByBothReaders) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("settings_special_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "fifo.conf").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir / "huge.conf").string();
  {
    std::ofstream out(huge, std::ios::binary);
    const std::string line = "max_detection_input_width = 640\nmax_detection_input_height = 480\n";
    for (uintmax_t written = 0; written <= kMaxTextFileBytes; written += line.size()) out << line;
  }
  for (const std::string& path : {fifo, std::string("/dev/zero"), huge}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ReadSettingsFile(path).has_value());
    EXPECT_FALSE(ReadTextFile(path).has_value());
    MaxDetectionInputWidth = 11;
    MaxDetectionInputHeight = 12;
    pelorin::ReadDetectionLimits(path);
    EXPECT_EQ(MaxDetectionInputWidth, 11);
    EXPECT_EQ(MaxDetectionInputHeight, 12);
  }
  MaxDetectionInputWidth = 1280;
  MaxDetectionInputHeight = 720;
  std::filesystem::remove_all(dir);
}

// The shipped file must document every engine key with the value the code
// uses when the key is missing, and keep the two lines the binding reads by
// their exact beginning.
TEST(ShippedConfigurationTest, AgreesWithTheDefaultsInCode) {
  const std::string path = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
  std::optional<Settings> shipped = ReadSettingsFile(path);
  ASSERT_TRUE(shipped.has_value()) << path;
  EngineSettings defaults;
  EngineSettings read = ReadEngineSettings(*shipped);
  EXPECT_EQ(read.max_detection_input_width, defaults.max_detection_input_width);
  EXPECT_EQ(read.max_detection_input_height, defaults.max_detection_input_height);
  EXPECT_EQ(read.topn, defaults.topn);
  EXPECT_EQ(read.detect_region, defaults.detect_region);
  EXPECT_EQ(read.default_region, defaults.default_region);
  EXPECT_EQ(read.prewarp, defaults.prewarp);
  EXPECT_EQ(read.max_image_megapixels, defaults.max_image_megapixels);
  EXPECT_EQ(read.mask_threshold, defaults.mask_threshold);
  EXPECT_EQ(read.video_frame_gap_ms, defaults.video_frame_gap_ms);
  for (const char* key : {"max_detection_input_width", "max_detection_input_height", "topn", "detect_region",
                          "default_region", "prewarp", "max_image_megapixels", "mask_threshold",
                          "video_frame_gap_ms"}) {
    EXPECT_TRUE(shipped->count(key)) << key;
  }

  std::ifstream file(path);
  std::string line;
  bool width = false, height = false;
  while (std::getline(file, line)) {
    width = width || line == "max_detection_input_width = 1280";
    height = height || line == "max_detection_input_height = 720";
  }
  EXPECT_TRUE(width);
  EXPECT_TRUE(height);
}

// The binding reads the two detection limits its own fixed way (see
// config.h). On the shipped file, and on lines written as it writes them,
// both readers give the same limits; the other rows pin down where they part.
TEST(ShippedConfigurationTest, TheBindingReadsTheSameLimitsAsTheEngine) {
  std::ifstream shipped_file(std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf", std::ios::binary);
  const std::string shipped((std::istreambuf_iterator<char>(shipped_file)), std::istreambuf_iterator<char>());
  ASSERT_NE(shipped.find("max_detection_input_width = 1280\n"), std::string::npos);
  std::string other = shipped;
  other.replace(other.find("max_detection_input_width = 1280"), 32, "max_detection_input_width = 1000");
  other.replace(other.find("max_detection_input_height = 720"), 32, "max_detection_input_height = 500");

  struct Row {
    const char* name;
    std::string text;
    int engine_width, engine_height;
    int binding_width, binding_height;  // 11 and 12: the limits before, kept
  } rows[] = {
      {"shipped", shipped, 1280, 720, 1280, 720},
      {"shipped with other values", other, 1000, 500, 1000, 500},
      {"trailing comment", "max_detection_input_width = 1000 # px\nmax_detection_input_height = 500\n", 1000, 500,
       11, 12},
      {"no blanks around =", "max_detection_input_width=1000\nmax_detection_input_height=500\n", 1000, 500, 11, 12},
      {"blank before the key", " max_detection_input_width = 1000\nmax_detection_input_height = 500\n", 1000, 500,
       11, 500},
      {"repeated key", "max_detection_input_width = 1000\nmax_detection_input_width = 640\n", 640, 720, 1000, 12},
      {"negative", "max_detection_input_width = -5\n", 0, 720, -5, 12},
  };
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("alpr_limits_" + std::to_string(::getpid()) + ".conf");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(path, std::ios::binary) << row.text;
    const EngineSettings engine = ReadEngineSettings(ParseSettings(row.text));
    EXPECT_EQ(engine.max_detection_input_width, row.engine_width);
    EXPECT_EQ(engine.max_detection_input_height, row.engine_height);
    MaxDetectionInputWidth = 11;
    MaxDetectionInputHeight = 12;
    pelorin::ReadDetectionLimits(path.string());
    EXPECT_EQ(MaxDetectionInputWidth.load(), row.binding_width);
    EXPECT_EQ(MaxDetectionInputHeight.load(), row.binding_height);
  }
  std::filesystem::remove(path);
  MaxDetectionInputWidth = 1280;
  MaxDetectionInputHeight = 720;
}

TEST(ParseNumberPairsTest, ReadsPairsOrRefusesTheWholeText) {
  using Pairs = std::vector<std::pair<float, float>>;
  EXPECT_EQ(ParseNumberPairs("0.06,0 0.03,0.05", ','), (Pairs{{0.06f, 0.0f}, {0.03f, 0.05f}}));
  EXPECT_EQ(ParseNumberPairs(" \t94:90  97: 95 ", ':'), (Pairs{{94.0f, 90.0f}, {97.0f, 95.0f}}));
  EXPECT_EQ(ParseNumberPairs("   ", ':'), Pairs{});
  for (const char* text : {"94", "94:", ":90", "94:90:1", "94,90", "94 :90", "94:90x", "94:90,97:95", "a:b"}) {
    EXPECT_FALSE(ParseNumberPairs(text, ':').has_value()) << text;
  }
}

}  // namespace
}  // namespace pelorin::recognizer
