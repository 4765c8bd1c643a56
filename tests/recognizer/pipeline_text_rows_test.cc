#include "recognizer/detect/text_rows.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

// A light plate with dark characters, turned by `degrees`, on a grey picture.
cv::Mat Scene(const std::string& text, cv::Point at, double degrees, bool dark_text = true) {
  cv::Mat scene(360, 480, CV_8UC1, cv::Scalar(90));
  cv::Mat plate(50, 200, CV_8UC1, cv::Scalar(dark_text ? 235 : 25));
  cv::putText(plate, text, {12, 38}, cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(dark_text ? 20 : 240), 3);
  cv::Mat turn = cv::getRotationMatrix2D({100, 25}, degrees, 1.0);
  turn.at<double>(0, 2) += at.x;
  turn.at<double>(1, 2) += at.y;
  cv::warpAffine(plate, scene, turn, scene.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
  return scene;
}

float CentreY(const TextRow& row, float x) { return row.slope * x + row.offset; }

TEST(FindTextRowsTest, FindsTheCharactersOfAPlateInBothPolarities) {
  for (bool dark_text : {true, false}) {
    SCOPED_TRACE(dark_text ? "dark on light" : "light on dark");
    std::vector<TextRow> rows = FindTextRows(Scene("7ABC123", {140, 150}, 0, dark_text), cv::Mat(), {});
    ASSERT_FALSE(rows.empty());
    const TextRow& best = rows.front();
    EXPECT_EQ(best.dark_text, dark_text);
    EXPECT_GE(best.chars.size(), 6u);
    EXPECT_NEAR(CentreY(best, 240), 150 + 25, 6);
    EXPECT_NEAR(best.slope, 0, 0.05);
  }
}

// A row found in a part cut out of the picture, or in the picture scaled,
// is mapped back onto the row found in the whole picture.
TEST(MapRowTest, RowsOfAPartOrAScaledPictureMapOntoTheWhole) {
  const cv::Mat scene = Scene("4XYZ567", {140, 150}, 8);
  std::vector<TextRow> whole = FindTextRows(scene, cv::Mat(), {});
  ASSERT_FALSE(whole.empty());

  const cv::Rect part(100, 100, 300, 160);
  std::vector<TextRow> in_part = FindTextRows(scene(part), cv::Mat(), {});
  ASSERT_FALSE(in_part.empty());
  const TextRow moved = MapRow(in_part.front(), 1.0f, cv::Point2f(part.tl()));
  EXPECT_EQ(moved.chars.front(), whole.front().chars.front());
  EXPECT_NEAR(moved.slope, whole.front().slope, 1e-6);
  EXPECT_NEAR(CentreY(moved, 250), CentreY(whole.front(), 250), 0.5);

  cv::Mat half;
  cv::resize(scene, half, {}, 0.5, 0.5, cv::INTER_AREA);
  TextRowOptions options;
  options.min_char_height = 6;
  std::vector<TextRow> in_half = FindTextRows(half, cv::Mat(), options);
  ASSERT_FALSE(in_half.empty());
  const TextRow grown = MapRow(in_half.front(), 2.0f, {0, 0});
  EXPECT_NEAR(grown.char_height, whole.front().char_height, 3);
  EXPECT_NEAR(CentreY(grown, 250), CentreY(whole.front(), 250), 3);
  EXPECT_NEAR(grown.Left(), whole.front().Left(), 4);
}

}  // namespace
}  // namespace pelorin::recognizer
