// Words printed on or around a plate (a state's name, a slogan, TAXI, a
// frame's or a sign's word) are never reported as the plate.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "recognizer/detect/plate_net.h"
#include "recognizer/pipeline.h"
#include "recognizer/read/country_data.h"

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

const std::string kRuntimeDir = std::string(ALPR_RUNTIME_SOURCE);
// Rows of characters found in the whole picture, each read: the plate
// finder sees no plate in a drawing, and beside it only the likeliest row
// is read.
const Settings kRowSettings = {{"detect_plate_network", "0"}};

// The rule on a small list: a slip only on words of four or more
// characters, the split W (IV, VV) on any.
TEST(StopWordMatchTest, SlipsOnlyOnLongWordsAndReadsASplitW) {
  const std::vector<std::string> words = {"NEWYORK", "TAXI", "TLC"};
  struct Row {
    const char* text;
    bool exact;     // refused as any candidate
    bool one_slip;  // refused as the best reading
  } rows[] = {
      {"NEWYORK", true, true},   {"NEIVYORK", true, true},  {"NEVVYORK", true, true},
      {"NEWY0RK", false, true},  {"NEIVY0RK", false, true}, {"NEIVYORKK", false, true},
      {"TAXI", true, true},      {"TAX1", false, true},     {"TLC", true, true},
      {"TIC", false, false},     {"TLCX", false, false},    {"TLC1234", false, false},
      {"NEIVY0RKK", false, true}, {"NEWY0RKK", false, true}, {"NEWY0RKKK", false, false},
      {"TAX11", false, true},    {"TAX111", false, false},  {"IVIV", false, false},
      {"ABC1234", false, false},
      {"IV", false, false},      {"V", false, false},       {"", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SpellsPrintedWord(row.text, words, false), row.exact) << row.text;
    EXPECT_EQ(SpellsPrintedWord(row.text, words, true), row.one_slip) << row.text;
  }
}

// The shipped US list: bands, slogans and frame words are refused with the
// reader's usual slips; plates of the same shapes are not.
TEST(StopWordMatchTest, ShippedUsListRefusesBandsNotPlates) {
  std::string error;
  std::optional<CountryData> us = LoadCountryData(kRuntimeDir, "us", &error);
  ASSERT_TRUE(us.has_value()) << error;
  const std::vector<std::string>& words = us->printed_words;
  ASSERT_TRUE(std::is_sorted(words.begin(), words.end()));
  for (const char* band : {"NEWYORK", "NEIVYORK", "NEWY0RK", "TAXI", "TLC", "TGLC", "T6LC", "PRIVATEPROPERTY",
                           "NOTICE", "N0TICE", "EMPIRESTATE", "EMP1RESTATE", "GARDENSTATE", "GARDENSTAT",
                           "KEYSTONE", "DEALER", "DEALERS", "NEWJERSEY", "NEVVJERSEY", "PENNSYLVANIA",
                           "LIVEFREEORDIE", "COUNTY", "SUNSHINESTATE", "OH110", "1DAH0", "N0T1CE", "TEXA55"}) {
    EXPECT_TRUE(SpellsPrintedWord(band, words, true)) << band;
  }
  // Plates of the busiest states' layouts, and vanity plates near a word.
  for (const char* plate : {"ABC1234", "HXM4821", "7ABC123", "A12BCD", "JTR5532", "TLC1234", "T6L4821",
                            "TAX123", "NY1234", "EMPIRE7X", "4XYZ567", "DKV9081", "XIVVX1"}) {
    EXPECT_FALSE(SpellsPrintedWord(plate, words, true)) << plate;
  }
}

// A plate with a band above the number: a state's name, TAXI, a dealer's
// word. The band's letters are as large and clean as a vanity plate's.
cv::Mat DrawBandedPlate(const std::string& band, const std::string& number) {
  cv::Mat scene(480, 640, CV_8UC3);
  for (int y = 0; y < scene.rows; ++y) scene.row(y).setTo(cv::Scalar(60 + y / 8, 70 + y / 8, 80 + y / 8));
  const cv::Rect plate(170, 170, 300, 150);
  scene(plate).setTo(cv::Scalar(235, 235, 235));
  cv::rectangle(scene, plate, cv::Scalar(40, 40, 40), 3);
  cv::putText(scene, band, {plate.x + 22, plate.y + 48}, cv::FONT_HERSHEY_SIMPLEX, 1.15, cv::Scalar(150, 60, 20),
              3, cv::LINE_AA);
  cv::putText(scene, number, {plate.x + 18, plate.y + 120}, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(20, 20, 20),
              5, cv::LINE_AA);
  cv::GaussianBlur(scene, scene, {3, 3}, 0);
  return scene;
}

// The runtime data with the US list left out: links to every shipped file
// but countries/us/words.
class RuntimeWithoutWords {
 public:
  RuntimeWithoutWords() {
    dir_ = fs::temp_directory_path() / ("pelorin_no_words_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(kRuntimeDir)) {
      const fs::path rel = fs::relative(e.path(), kRuntimeDir);
      if (e.is_directory()) {
        fs::create_directories(dir_ / rel);
      } else if (rel != fs::path("countries/us/words")) {
        fs::create_symlink(e.path(), dir_ / rel);
      }
    }
  }
  ~RuntimeWithoutWords() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string path() const { return dir_.string(); }

 private:
  fs::path dir_;
};

std::vector<std::string> Reported(Pipeline& pipeline, const cv::Mat& scene) {
  std::vector<std::string> texts;
  for (const PlateReading& p : pipeline.Recognize(scene, cv::Mat(), RecognizeOptions{})) {
    texts.push_back(p.candidates.at(0).text);
  }
  return texts;
}

TEST(StopWordPipelineTest, BandAboveTheNumberIsNotReportedButTheNumberIs) {
  if (!fs::exists(kRuntimeDir + "/ocr/plate_ocr.conf")) GTEST_SKIP() << "no plate network in " << kRuntimeDir;
  RuntimeWithoutWords bare;
  std::unique_ptr<Pipeline> with_list = Pipeline::Create(kRowSettings, kRuntimeDir, "us");
  std::unique_ptr<Pipeline> without_list = Pipeline::Create(kRowSettings, bare.path(), "us");
  ASSERT_NE(with_list, nullptr);
  ASSERT_NE(without_list, nullptr);
  struct Row {
    const char* band;
    const char* number;
  } rows[] = {{"NEW YORK", "HXM4821"}, {"VIRGINIA", "JTR5532"}, {"TAXI", "4XYZ567"}, {"DEALER", "KLM4096"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.band);
    const cv::Mat scene = DrawBandedPlate(row.band, row.number);
    std::string band = row.band;
    band.erase(std::remove(band.begin(), band.end(), ' '), band.end());
    // Without the list the band is read as a plate: the picture shows the fault.
    const std::vector<std::string> bare_texts = Reported(*without_list, scene);
    EXPECT_NE(std::find(bare_texts.begin(), bare_texts.end(), band), bare_texts.end())
        << "band not read without the list; read: " << ::testing::PrintToString(bare_texts);
    const std::vector<std::string> texts = Reported(*with_list, scene);
    EXPECT_EQ(texts, std::vector<std::string>{row.number}) << ::testing::PrintToString(texts);
  }
}


// A two-line plate that the finder boxes whole: a large word above, the
// number below, on a car's dark body; a 640 x 480 scene drawn at twice the
// size, the plate 200 pixels wide.
cv::Mat DrawTwoLinePlate(const std::string& word, const std::string& number, double word_size) {
  const cv::Mat scene(960, 1280, CV_8UC3);
  for (int y = 0; y < scene.rows; ++y) scene.row(y).setTo(cv::Scalar(90 + y / 12, 95 + y / 12, 100 + y / 12));
  cv::rectangle(scene, cv::Rect(120, 240, 1040, 600), cv::Scalar(35, 30, 120), cv::FILLED);
  const cv::Rect plate(540, 460, 200, 100);
  scene(plate).setTo(cv::Scalar(240, 240, 240));
  cv::rectangle(scene, plate, cv::Scalar(30, 30, 30), 2);
  cv::putText(scene, word, {plate.x + 34, plate.y + 40}, cv::FONT_HERSHEY_SIMPLEX, word_size, cv::Scalar(120, 40, 10),
              3, cv::LINE_AA);
  cv::putText(scene, number, {plate.x + 16, plate.y + 86}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(20, 20, 20), 2,
              cv::LINE_AA);
  cv::GaussianBlur(scene, scene, {3, 3}, 0);
  return scene;
}

// With the finder on, a box read as a word, or as both rows run together,
// still has its number row read: the box's reading is dropped, not the plate.
TEST(StopWordPipelineTest, FoundBoxReadAsAWordStillYieldsItsNumber) {
  if (!fs::exists(kRuntimeDir + "/ocr/plate_ocr.conf") || !fs::exists(kRuntimeDir + "/detect/plate_detect.conf")) {
    GTEST_SKIP() << "no plate networks in " << kRuntimeDir;
  }
  std::unique_ptr<Pipeline> pipeline = Pipeline::Create({}, kRuntimeDir, "us");
  ASSERT_NE(pipeline, nullptr);
  PlateFinder finder(kRuntimeDir + "/detect");
  struct Row {
    const char* word;
    const char* number;
    double word_size;
  } rows[] = {{"IDAHO", "DKV9081", 1.8}, {"TAXI", "HXM4821", 1.8}, {"OHIO", "JTR5532", 1.8},
              {"TEXAS", "KLM4096", 1.6}, {"UTAH", "ABC1234", 1.8}};
  const cv::Rect plate(540, 460, 200, 100);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    const cv::Mat scene = DrawTwoLinePlate(row.word, row.number, row.word_size);
    cv::Mat grey;
    cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
    // The finder's box holds both rows, as it does on such plates in photos.
    const std::vector<FoundPlate> boxes = finder.Find(grey, cv::Mat());
    ASSERT_FALSE(boxes.empty());
    EXPECT_GT((boxes.front().box & plate).height, 0.9 * plate.height) << boxes.front().box;
    const std::vector<std::string> texts = Reported(*pipeline, scene);
    EXPECT_EQ(texts, std::vector<std::string>{row.number}) << ::testing::PrintToString(texts);
  }
}

}  // namespace
}  // namespace pelorin::recognizer
