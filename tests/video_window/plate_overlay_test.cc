// The status text, the listing rule and the drawing of plates into frames.
#include "video_window/plate_overlay.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <locale>
#include <string>

#include <opencv2/core.hpp>

#include "tests/video_window/window_test_support.h"

using namespace pelorin::window;

namespace {

struct TimeCase {
  const char* name;
  float milliseconds;
  const char* text;
};

class ProcessingTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ProcessingTimeTest, HasTwoDecimalsAndAFullStop) {
  EXPECT_EQ(FormatProcessingTime(GetParam().milliseconds), QString::fromUtf8(GetParam().text));
}

// 1234.567 rounds to 1234.57 and 0.004 to 0.00. 1234567 is below 2^24, so a float holds it exactly
// and the row shows that no thousands separator is added.
INSTANTIATE_TEST_SUITE_P(Times, ProcessingTimeTest,
                         ::testing::Values(TimeCase{"rounds_up", 1234.567f, "Время обработки: 1234.57 мс"},
                                           TimeCase{"zero", 0.0f, "Время обработки: 0.00 мс"},
                                           TimeCase{"small", 0.004f, "Время обработки: 0.00 мс"},
                                           TimeCase{"no_grouping", 1234567.0f, "Время обработки: 1234567.00 мс"},
                                           TimeCase{"negative", -2.5f, "Время обработки: -2.50 мс"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The decimal separator could come from the C locale, the global C++ locale or Qt's default, so
// all three are switched to German. The text is stored first and compared only after the C and C++
// locales are restored, which keeps the comma out of later tests in this process.
TEST(ProcessingTimeTest, CommaLocaleStillGivesAFullStop) {
  // Copied into a string because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  const std::locale saved_global = std::locale::global(std::locale("de_DE.UTF-8"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString text = FormatProcessingTime(1234.567f);
  QLocale::setDefault(QLocale::c());
  std::locale::global(saved_global);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, QString::fromUtf8("Время обработки: 1234.57 мс"));
}

struct ThresholdCase {
  const char* name;
  float confidence;
  bool listed;
};

class ListingThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ListingThresholdTest, OnlyAboveNinety) { EXPECT_EQ(ShouldList(GetParam().confidence), GetParam().listed); }

// The limit is strict: exactly 90 is not listed. Floats near 90 lie about 0.000008 apart, so
// 90.001 stays distinct from 90.
INSTANTIATE_TEST_SUITE_P(Confidences, ListingThresholdTest,
                         ::testing::Values(ThresholdCase{"exactly_90", 90.0f, false},
                                           ThresholdCase{"just_above", 90.001f, true},
                                           ThresholdCase{"ninety_and_a_half", 90.5f, true},
                                           ThresholdCase{"below", 89.9f, false},
                                           ThresholdCase{"full", 100.0f, true}),
                         [](const auto& row) { return std::string(row.param.name); });

struct DrawableCase {
  const char* name;
  const char* utf8;
  const char* drawn;
};

class DrawableTextTest : public ::testing::TestWithParam<DrawableCase> {};

TEST_P(DrawableTextTest, OneByteACharacter) { EXPECT_EQ(DrawableText(GetParam().utf8), GetParam().drawn); }

INSTANTIATE_TEST_SUITE_P(Texts, DrawableTextTest,
                         ::testing::Values(DrawableCase{"ascii", "AB-123 x", "AB-123 x"},
                                           DrawableCase{"cyrillic", "АВ123", "??123"},
                                           DrawableCase{"latin1", "Ä1", "?1"},
                                           DrawableCase{"astral", "\xF0\x9F\x9A\x97" "7", "?7"},
                                           DrawableCase{"control", "A\tB", "A?B"},
                                           DrawableCase{"empty", "", ""}),
                         [](const auto& row) { return std::string(row.param.name); });

// at() takes the row first, so y comes before x. Pixels are stored blue, green, red, which makes
// yellow 0, 255, 255; the match is exact, so a blended shade does not count.
bool IsYellow(const cv::Mat& image, int x, int y) {
  const cv::Vec3b pixel = image.at<cv::Vec3b>(y, x);
  return pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 255;
}

int YellowIn(const cv::Mat& image, cv::Rect area) {
  // Intersecting with the image keeps at() in range; an area wholly outside becomes empty and
  // counts 0.
  area &= cv::Rect(0, 0, image.cols, image.rows);
  int count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) count += IsYellow(image, x, y) ? 1 : 0;
  }
  return count;
}

TOpenALPRPlate Plate(const std::string& text, TPlateCoordinates corners) {
  TOpenALPRPlate plate;
  plate.Plate = text;
  plate.Coordinates = corners;
  return plate;
}

TEST(DrawPlateTest, OutlinesTheFourSidesAndLabelsAboveCornerZero) {
  cv::Mat image(200, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  DrawPlate(image, Plate("AB1", {{{100, 100}, {200, 100}, {200, 140}, {100, 140}}}), false);
  // Each side, away from the corners.
  EXPECT_TRUE(IsYellow(image, 150, 100));
  EXPECT_TRUE(IsYellow(image, 200, 120));
  EXPECT_TRUE(IsYellow(image, 150, 140));
  EXPECT_TRUE(IsYellow(image, 100, 120));
  // Thickness 3: one pixel on each side of the line, not three.
  EXPECT_TRUE(IsYellow(image, 150, 101));
  EXPECT_FALSE(IsYellow(image, 150, 103));
  EXPECT_FALSE(IsYellow(image, 150, 120));  // inside stays clear
  // The label's baseline is 35 pixels above corner 0, starting at its x.
  EXPECT_GT(YellowIn(image, cv::Rect(100, 40, 80, 26)), 50);
  // The left side at x 100 is three pixels wide and begins at 99, so columns 0 to 97 must be
  // clear.
  EXPECT_EQ(YellowIn(image, cv::Rect(0, 0, 98, 200)), 0);
  // Rows 67 to 95 lie between the baseline at 100 - 35 = 65 and the top side, which begins at row
  // 99.
  EXPECT_EQ(YellowIn(image, cv::Rect(100, 67, 101, 29)), 0);  // nothing between label and outline
}

TEST(DrawPlateTest, PlateAtTheTopEdgeLosesOnlyItsLabel) {
  cv::Mat image(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  // Corner 0 at y 5 puts the label's baseline at 5 - 35 = -30, outside the image.
  DrawPlate(image, Plate("TOP9", {{{20, 5}, {120, 5}, {120, 30}, {20, 30}}}), false);
  EXPECT_TRUE(IsYellow(image, 70, 5));
  EXPECT_TRUE(IsYellow(image, 70, 30));
  // This area lies wholly inside the outline, so yellow here would mean the label had been pushed
  // down into view.
  EXPECT_EQ(YellowIn(image, cv::Rect(24, 8, 92, 18)), 0);  // the label is cut off above the frame
}

TEST(DrawPlateTest, CornersFarOutsideAreClipped) {
  cv::Mat image(50, 50, CV_8UC3, cv::Scalar(0, 0, 0));
  // The top side runs across the whole frame at row 25; the rest is outside.
  DrawPlate(image, Plate("X", {{{-1000000, 25}, {1000000, 25}, {1000000, 1000000}, {-1000000, 1000000}}}), false);
  // Extreme corners, label origin below the integer range included.
  DrawPlate(image, Plate("Y", {{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}, {0, INT32_MIN}}}),
            true);
  EXPECT_TRUE(IsYellow(image, 0, 25));
  EXPECT_TRUE(IsYellow(image, 49, 25));
  // The top side covers rows 24 to 26; yellow from row 28 down would be a stray line from the
  // clipped corners.
  EXPECT_EQ(YellowIn(image, cv::Rect(0, 28, 50, 22)), 0);
}

TEST(DrawPlateTest, BottomUpFramesAreDrawnWhereTheyWillShow) {
  // Memory row k of a bottom-up frame is picture row rows-1-k.
  cv::Mat image(200, 300, CV_8UC3, cv::Scalar(0, 0, 0));
  DrawPlate(image, Plate("AB1", {{{100, 100}, {200, 100}, {200, 140}, {100, 140}}}), true);
  // The top side at picture row 100 sits in memory row 99, the bottom side at 140 in row 59.
  EXPECT_TRUE(IsYellow(image, 150, 199 - 100));
  EXPECT_TRUE(IsYellow(image, 150, 199 - 140));
  // The label lies above the plate in the picture: below it in memory.
  EXPECT_GT(YellowIn(image, cv::Rect(100, 199 - 65, 80, 26)), 50);
  // Rows 0 to 55 stop short of the bottom side, which begins at row 58. A label placed by memory
  // order, 35 rows before row 59, would show up here.
  EXPECT_EQ(YellowIn(image, cv::Rect(100, 0, 101, 199 - 143)), 0);
}

}  // namespace
