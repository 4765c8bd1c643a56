// Plates as states build them: an emblem between characters, letters after
// an emblem. Each is read as its number alone, with the plate finder on and
// off.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "recognizer/pipeline.h"

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

const std::string kRuntimeDir = std::string(ALPR_RUNTIME_SOURCE);

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kScale = 1.5;
constexpr int kThickness = 4;
const cv::Scalar kInk(25, 25, 25);

// A state's outline, w wide and a character high: an irregular filled
// polygon in the emblem's colour, as New Jersey and New York print theirs.
void DrawOutline(cv::Mat& scene, cv::Point at, int w, int height, const cv::Scalar& colour) {
  std::vector<cv::Point> shape = {
      {at.x + w / 3, at.y - height},         {at.x + w * 4 / 5, at.y - height * 9 / 10},
      {at.x + w, at.y - height * 3 / 5},     {at.x + w * 3 / 4, at.y - height / 3},
      {at.x + w * 9 / 10, at.y - height / 8}, {at.x + w / 2, at.y},
      {at.x + w / 5, at.y - height / 5},     {at.x, at.y - height / 2},
      {at.x + w / 6, at.y - height * 4 / 5},
  };
  cv::fillPoly(scene, std::vector<std::vector<cv::Point>>{shape}, colour, cv::LINE_AA);
}

int TextWidth(const std::string& text, double scale, int thickness) {
  int baseline = 0;
  return cv::getTextSize(text, kFont, scale, thickness, &baseline).width;
}

struct Built {
  std::string left;   // characters before the emblem
  std::string right;  // characters after it
};

// A 640 x 480 street scene drawn at twice the size, a car's body and a
// white plate 300 pixels wide carrying the built number.
cv::Mat DrawBuiltPlate(const Built& b) {
  cv::Mat scene(960, 1280, CV_8UC3);
  for (int y = 0; y < scene.rows; ++y) scene.row(y).setTo(cv::Scalar(90 + y / 12, 95 + y / 12, 100 + y / 12));
  cv::rectangle(scene, cv::Rect(120, 240, 1040, 600), cv::Scalar(35, 30, 120), cv::FILLED);
  const cv::Rect plate(490, 440, 300, 150);
  scene(plate).setTo(cv::Scalar(238, 238, 238));
  cv::rectangle(scene, plate, cv::Scalar(30, 30, 30), 3);

  int baseline = 0;
  const int char_h = cv::getTextSize("0", kFont, kScale, kThickness, &baseline).height;
  const int gap = 14;
  const int emblem_w = char_h * 3 / 5;
  const int left_w = TextWidth(b.left, kScale, kThickness);
  const int width = left_w + gap + emblem_w + gap + TextWidth(b.right, kScale, kThickness);
  const int base_y = plate.y + plate.height / 2 + char_h / 2 + 6;
  int x = plate.x + (plate.width - width) / 2;
  cv::putText(scene, b.left, {x, base_y}, kFont, kScale, kInk, kThickness, cv::LINE_AA);
  x += left_w + gap;
  DrawOutline(scene, {x, base_y}, emblem_w, char_h, cv::Scalar(40, 120, 200));
  x += emblem_w + gap;
  cv::putText(scene, b.right, {x, base_y}, kFont, kScale, kInk, kThickness, cv::LINE_AA);
  cv::GaussianBlur(scene, scene, {3, 3}, 0);
  return scene;
}

std::vector<std::string> Reported(Pipeline& pipeline, const cv::Mat& scene) {
  std::vector<std::string> texts;
  for (const PlateReading& p : pipeline.Recognize(scene, cv::Mat(), RecognizeOptions{})) {
    texts.push_back(p.candidates.at(0).text);
  }
  return texts;
}

class BuiltPlateTest : public ::testing::TestWithParam<bool> {};

TEST_P(BuiltPlateTest, ReadsTheNumberAloneWhateverStandsBetweenItsCharacters) {
  if (!fs::exists(kRuntimeDir + "/ocr/plate_ocr.conf") || !fs::exists(kRuntimeDir + "/detect/plate_detect.conf")) {
    GTEST_SKIP() << "no plate networks in " << kRuntimeDir;
  }
  const bool finder = GetParam();
  std::unique_ptr<Pipeline> pipeline = Pipeline::Create({{"detect_plate_network", finder ? "1" : "0"}}, kRuntimeDir, "us");
  ASSERT_NE(pipeline, nullptr);
  struct Row {
    Built built;
    const char* number;
  } rows[] = {
      // New Jersey: the outline between the third and fourth characters.
      {{"C61", "NJZ"}, "C61NJZ"},
      // New York commercial: the outline before the last two letters.
      {{"30890", "MK"}, "30890MK"},
      {{"99430", "MM"}, "99430MM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    const std::vector<std::string> texts = Reported(*pipeline, DrawBuiltPlate(row.built));
    EXPECT_EQ(texts, std::vector<std::string>{row.number}) << ::testing::PrintToString(texts);
  }
}

INSTANTIATE_TEST_SUITE_P(FinderOnAndOff, BuiltPlateTest, ::testing::Bool());

}  // namespace
}  // namespace pelorin::recognizer
