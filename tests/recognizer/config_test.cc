/*
 * Checks how configuration text becomes EngineSettings, and that the table of keys, the shipped
 * openalpr.conf and the binding's own reader of the detection limits fit together. Text or a file
 * is first turned into Settings, pairs of key and value, which ReadEngineSettings then lays over
 * the defaults by the rules in EngineKeys(). The binding instead puts its limits into the globals
 * MaxDetectionInputWidth and MaxDetectionInputHeight. Tests that call it set these to 11 and 12
 * beforehand, to see whether they were touched, and to 1280 and 720 at the end.
 */
#include "recognizer/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detection_limits.h"
#include "pelorin/openalpr.h"
#include "tests/support/read_text.h"

namespace pelorin::recognizer {
namespace {

// The keys whose fields differ, to say which when settings differ.
std::vector<std::string> DifferingKeys(const EngineSettings& a, const EngineSettings& b) {
  // Each row of the table holds a pointer to a member in a variant, since the fields have
  // different types, and std::visit compares that member in both objects. A field without a row is
  // not seen here, which is why callers also compare the whole objects.
  std::vector<std::string> keys;
  for (const EngineKey& key : EngineKeys()) {
    if (!std::visit([&](auto field) { return a.*field == b.*field; }, key.field)) keys.emplace_back(key.name);
  }
  return keys;
}

// Each row: settings as read from a file, and the defaults changed by what
// they say. The whole of EngineSettings is compared, so a key that fills
// another's field shows.
TEST(EngineSettingsTest, EachKeyReadsByTheRulesOfItsRow) {
  using Change = std::function<void(EngineSettings&)>;
  // The change is applied to fresh defaults, so an empty change says that the given settings must
  // leave each field as it was. Numbers out of range go one of two ways: topn 0 is moved to the
  // nearest allowed value, 1, while detect_max_rows 0 is refused and the default stays.
  const struct {
    const char* name;
    Settings settings;
    Change change;
  } rows[] = {
      {"nothing given", {}, [](EngineSettings&) {}},
      {"the boundary's numbers are clamped",
       {{"topn", "0"}, {"max_detection_input_width", "-5"}, {"mask_threshold", "300"},
        {"max_image_megapixels", "0"}, {"video_frame_gap_ms", "70000"}},
       [](EngineSettings& e) {
         e.topn = 1;
         e.max_detection_input_width = 0;
         e.mask_threshold = 255;
         e.max_image_megapixels = 1;
         e.video_frame_gap_ms = 60000;
       }},
      {"the pipeline's numbers out of range keep the default",
       {{"detect_max_rows", "0"}, {"ocr_char_height", "200"}, {"detect_box_plain_characters", "101.5"},
        {"plate_end_character_margin", "-1.5"}, {"detect_rows_elsewhere_width", "63"}},
       [](EngineSettings&) {}},
      {"range ends are in range",
       {{"detect_max_rows", "100"}, {"detect_box_plain_characters", "101"}, {"plate_end_character_margin", "-1"},
        {"detect_max_plates", "0"}, {"ocr_crop_plate_width", "3"}},
       [](EngineSettings& e) {
         // The ends themselves are accepted: 101 and -1 are taken here, while 101.5 and -1.5 in
         // the row before are refused.
         e.detect_max_rows = 100;
         e.detect_box_plain_characters = 101;
         e.plate_end_character_margin = -1;
         e.detect_max_plates = 0;
         e.ocr_crop_plate_width = 3;
       }},
      {"no number keeps the default",
       {{"topn", "ten"}, {"plate_min_confidence", "5O"}, {"ocr_crop_margin", "nan"}, {"detect_max_rows", "8.0"},
        {"max_image_megapixels", ""}},
       [](EngineSettings&) {}},
      {"decimals in either type", {{"plate_min_confidence", "60.5"}, {"ocr_missed_character_share", "1e-1"}},
       [](EngineSettings& e) {
         // An exponent is read as well, so 1e-1 gives 0.1. A whole-number key is stricter: "8.0"
         // for detect_max_rows in the row before counts as no number.
         e.plate_min_confidence = 60.5f;
         e.ocr_missed_character_share = 0.1f;
       }},
      {"flags take 1 or 0, yes/no keys the words too",
       {{"video_memory", "0"}, {"ocr_single_thread", "off"}, {"detect_plate_network", "2"},
        {"detect_region", "on"}},
       [](EngineSettings& e) {
         // Two of the four settings change nothing: "off" for ocr_single_thread and "2" for
         // detect_plate_network both end at the default.
         e.video_memory = false;
         e.detect_region = true;
       }},
      {"video reuse: switches, and numbers out of range keep the default",
       {{"video_motion_gating", "0"}, {"video_tracking", "0"}, {"video_motion_noise_floor", "0"},
        {"video_reread_interval", "10001"}},
       [](EngineSettings& e) {
         e.video_motion_gating = false;
         e.video_tracking = false;
       }},
      {"video reuse: range ends", {{"video_motion_noise_floor", "255"}, {"video_reread_interval", "1"}},
       [](EngineSettings& e) {
         // These values are taken as they are, whereas a noise floor of 0 and an interval of 10001
         // in the row before fall back to the defaults instead of being clamped.
         e.video_motion_noise_floor = 255;
         e.video_reread_interval = 1;
       }},
      {"a choice is one of its words, as written", {{"ocr_engine", "tesseract"}},
       [](EngineSettings& e) { e.ocr_engine = "tesseract"; }},
      {"anything else is no choice", {{"ocr_engine", "CNN"}}, [](EngineSettings&) {}},
      {"texts as written", {{"default_region", "MD"}, {"prewarp", "planar,1,2"}, {"ocr_tessdata_dir", "/t"}},
       [](EngineSettings& e) {
         // Case and commas are kept, so MD stays in capitals and the whole prewarp list remains
         // one text.
         e.default_region = "MD";
         e.prewarp = "planar,1,2";
         e.ocr_tessdata_dir = "/t";
       }},
      {"cuts", {{"detect_box_cuts", "-0.2,1 0.1,0.2"}},
       [](EngineSettings& e) { e.detect_box_cuts = {{-0.2f, 1.0f}, {0.1f, 0.2f}}; }},
      {"no cuts at all", {{"detect_box_cuts", ""}}, [](EngineSettings& e) { e.detect_box_cuts.clear(); }},
      {"too many cuts", {{"detect_box_cuts", "0,0 0,0 0,0 0,0 0,0"}}, [](EngineSettings&) {}},
      {"a cut out of range", {{"detect_box_cuts", "0,0 -0.21,0"}}, [](EngineSettings&) {}},
      {"malformed cuts", {{"detect_box_cuts", "0.1;0.2"}}, [](EngineSettings&) {}},
      {"unknown keys are no one's", {{"topm", "3"}, {"fake_fail_on_create", "1"}}, [](EngineSettings&) {}},
  };
  // In the rows on cuts, a blank separates the pairs and a comma the two numbers of a pair, so
  // "-0.2,1 0.1,0.2" makes two cuts. An empty value is a valid way to ask for none. Five pairs, a
  // number such as -0.21 or a wrong separator reject the whole value, even if its first pair is
  // good, and the default list stays.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EngineSettings expected;
    row.change(expected);
    const EngineSettings read = ReadEngineSettings(row.settings);
    // The list of keys comes first so that a failure names the settings that differ. The
    // comparison after it also covers fields that have no row in the table.
    EXPECT_EQ(DifferingKeys(read, expected), std::vector<std::string>{});
    EXPECT_TRUE(read == expected);
  }
}

// A slip in the table (two rows filling one field, a key twice) would leave
// a field unread while the shipped file still read as the defaults.
TEST(EngineSettingsTest, EveryRowHasItsOwnKeyAndField) {
  const std::span<const EngineKey> keys = EngineKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j) {
      EXPECT_NE(keys[i].name, keys[j].name);
      // Two variants are equal when they hold the same type of member pointer and point to the
      // same member, so this finds two rows that fill one field.
      EXPECT_FALSE(keys[i].field == keys[j].field) << keys[i].name << " and " << keys[j].name;
    }
  }
}

TEST(ReadSettingsFileTest, MissingFileIsNotAnEmptyConfiguration) {
  // No value is different from empty Settings, which would read as the defaults without any sign
  // that the file was missing.
  EXPECT_FALSE(ReadSettingsFile("/nonexistent/openalpr.conf").has_value());
  EXPECT_FALSE(ReadSettingsFile("").has_value());
  // This path is a directory. Linux lets a directory be opened for reading and fails at the first
  // read, so a successful open alone does not prove that there is a file.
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
  // No process writes to this FIFO, so a plain blocking open for reading would wait forever and
  // hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir / "huge.conf").string();
  {
    std::ofstream out(huge, std::ios::binary);
    const std::string line = "max_detection_input_width = 640\nmax_detection_input_height = 480\n";
    // The loop runs until the size has passed kMaxTextFileBytes, by at most one 65-byte text. The
    // content is valid settings, so a reader that merely stopped at the limit would return 640 and
    // 480 and be noticed.
    for (uintmax_t written = 0; written <= kMaxTextFileBytes; written += line.size()) out << line;
  }
  for (const std::string& path : {fifo, std::string("/dev/zero"), huge}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ReadSettingsFile(path).has_value());
    EXPECT_FALSE(ReadTextFile(path).has_value());
    // 11 and 12 differ from both the 640 and 480 in the huge file and the usual 1280 and 720, so
    // finding them again proves that nothing was stored.
    MaxDetectionInputWidth = 11;
    MaxDetectionInputHeight = 12;
    pelorin::ReadDetectionLimits(path);
    EXPECT_EQ(MaxDetectionInputWidth, 11);
    EXPECT_EQ(MaxDetectionInputHeight, 12);
  }
  // The limits are globals shared with the other tests of this process, so they must not be left
  // at 11 and 12.
  MaxDetectionInputWidth = 1280;
  MaxDetectionInputHeight = 720;
  std::filesystem::remove_all(dir);
}

// The shipped file documents every key the engine reads, and no other, with
// the value the engine takes when the key is missing; and it keeps the two
// lines the binding reads by their exact beginning.
TEST(ShippedConfigurationTest, AgreesWithTheTableOfKeys) {
  const std::string path = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
  std::vector<int> malformed;
  std::optional<Settings> shipped = ReadSettingsFile(path, &malformed);
  ASSERT_TRUE(shipped.has_value()) << path;
  EXPECT_TRUE(malformed.empty());
  std::set<std::string> documented, known;
  for (const auto& [key, value] : *shipped) documented.insert(key);
  for (const EngineKey& key : EngineKeys()) known.insert(std::string(key.name));
  // Comparing the sets finds a key missing on either side. The comparison of values below could
  // not notice a key missing from the file, because its field would simply keep the default.
  EXPECT_EQ(documented, known);
  EXPECT_EQ(DifferingKeys(ReadEngineSettings(*shipped), EngineSettings()), std::vector<std::string>{});
  EXPECT_TRUE(ReadEngineSettings(*shipped) == EngineSettings());
  EXPECT_EQ(EngineSettings().topn, 10);  // the defaults are no zeros

  std::ifstream file(path);
  std::string line;
  bool width = false, height = false;
  while (std::getline(file, line)) {
    // The whole line has to match, so a trailing comment, a second blank or a carriage return
    // would fail. Once found, the flag stays true for the remaining lines.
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
  const std::string shipped = pelorin::test_support::ReadText(std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf");
  ASSERT_NE(shipped.find("max_detection_input_width = 1280\n"), std::string::npos);
  std::string other = shipped;
  // 32 is the length of both replaced texts: 25 + 3 + 4 characters for the width and 26 + 3 + 3
  // for the height. A change to either text has to keep the count in step. If a text were not
  // found, replace would throw.
  other.replace(other.find("max_detection_input_width = 1280"), 32, "max_detection_input_width = 1000");
  other.replace(other.find("max_detection_input_height = 720"), 32, "max_detection_input_height = 500");

  // Where the readers part: with a repeated key the engine takes the last value and the binding
  // the first, so 1000 then 640 gives 640 and 1000. The engine clamps -5 to 0 while the binding
  // keeps -5. If the binding finds the width line but cannot use its value, as with the empty
  // width, the height stays 12 even though its line is good. A width line it does not recognise,
  // such as one with a blank in front, leaves the height to be read.
  struct Row {
    const char* name;
    std::string text;
    // A key that is missing or has no usable value shows the engine's default here, 1280 or 720.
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
      {"two blanks before =", "max_detection_input_width  = 1000\n", 1000, 720, 11, 12},
      {"tab before =", "max_detection_input_width\t= 1000\n", 1000, 720, 11, 12},
      {"repeated key", "max_detection_input_width = 1000\nmax_detection_input_width = 640\n", 640, 720, 1000, 12},
      {"repeated key in two cases", "max_detection_input_width = 640\nMAX_DETECTION_INPUT_WIDTH = 900\n", 900, 720,
       640, 12},
      {"key in capitals", "MAX_DETECTION_INPUT_WIDTH = 1000\nMax_Detection_Input_Height = 500\n", 1000, 500, 1000,
       500},
      {"negative", "max_detection_input_width = -5\n", 0, 720, -5, 12},
      {"zero", "max_detection_input_width = 0\nmax_detection_input_height = 0\n", 0, 0, 0, 0},
      {"escape after the number", "max_detection_input_width = 1000\x1b\nmax_detection_input_height = 500\n", 1280,
       500, 1000, 500},
      {"plus before minus", "max_detection_input_width = +-5\nmax_detection_input_height = 500\n", 0, 500, 11, 12},
      {"empty width", "max_detection_input_width =\nmax_detection_input_height = 500\n", 1280, 500, 11, 12},
      {"bad height after a good width", "max_detection_input_width = 1000\nmax_detection_input_height = 500 # px\n",
       1000, 500, 1000, 12},
      {"commented out", "# max_detection_input_width = 1000\n; max_detection_input_height = 500\n", 1280, 720, 11,
       12},
      {"CRLF and byte order mark", "\xEF\xBB\xBFmax_detection_input_width = 1000\r\nmax_detection_input_height = 500\r\n",
       1000, 500, 1000, 500},
  };
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("alpr_limits_" + std::to_string(::getpid()) + ".conf");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the binding opens it. Opening it again empties the file of the row
    // before, and binary mode keeps CRLF and the byte order mark as given.
    std::ofstream(path, std::ios::binary) << row.text;
    const EngineSettings engine = ReadEngineSettings(ParseSettings(row.text));
    EXPECT_EQ(engine.max_detection_input_width, row.engine_width);
    EXPECT_EQ(engine.max_detection_input_height, row.engine_height);
    // Set again for each row, since a limit stored by the row before would otherwise pass for one
    // that was kept.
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

}  // namespace
}  // namespace pelorin::recognizer
