/*
 * Checks the reading of a prewarp text into its fields and the homography built from them. A text
 * that breaks a rule yields no value, and a geometry that cannot be used yields an empty matrix.
 * The geometric tests push known points through the matrix and compare where they land, which ties
 * them to the visible effect and not to the matrix entries.
 */
#include "recognizer/prewarp.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace pelorin::recognizer {
namespace {

// The name becomes part of the generated test's name, so it has to be unique and hold only
// letters, digits or underscores.
struct MalformedCase {
  const char* name;
  const char* text;
};

class MalformedPrewarpTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedPrewarpTest, TurnsPrewarpOff) { EXPECT_FALSE(ParsePrewarp(GetParam().text).has_value()); }

// Apart from the empty text, each differs in one place from the valid
// "planar,640,480,0,0,0,1,800,0,0", so a failure points at a single rule.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedPrewarpTest,
    testing::Values(MalformedCase{"Empty", ""}, MalformedCase{"OtherKind", "cylinder,640,480,0,0,0,1,800,0,0"},
                    MalformedCase{"TooFewFields", "planar,640,480,0,0,0,1,800,0"},
                    MalformedCase{"TooManyFields", "planar,640,480,0,0,0,1,800,0,0,0"},
                    MalformedCase{"Word", "planar,640,480,zero,0,0,1,800,0,0"},
                    MalformedCase{"TrailingText", "planar,640,480,0,0,0,1,800px,0,0"},
                    MalformedCase{"EmptyField", "planar,640,,0,0,0,1,800,0,0"},
                    MalformedCase{"ZeroWidth", "planar,0,480,0,0,0,1,800,0,0"},
                    MalformedCase{"FractionalHeight", "planar,640,480.5,0,0,0,1,800,0,0"},
                    MalformedCase{"HugeWidth", "planar,1e12,480,0,0,0,1,800,0,0"},
                    MalformedCase{"ZeroStretch", "planar,640,480,0,0,0,0,800,0,0"},
                    MalformedCase{"NegativeDistance", "planar,640,480,0,0,0,1,-800,0,0"},
                    MalformedCase{"Infinite", "planar,640,480,inf,0,0,1,800,0,0"},
                    MalformedCase{"NotANumber", "planar,640,480,nan,0,0,1,800,0,0"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(PrewarpTest, ReadsEveryFieldWithBlanksAroundThem) {
  std::optional<Prewarp> prewarp = ParsePrewarp(" planar, 640 ,480,1.5,-2,3,1.25,800,10,-20");
  ASSERT_TRUE(prewarp.has_value());
  EXPECT_EQ(prewarp->width, 640);
  EXPECT_EQ(prewarp->height, 480);
  // Exact comparison works here because 1.5 and 1.25 have exact binary forms.
  EXPECT_EQ(prewarp->rotation_x, 1.5);
  EXPECT_EQ(prewarp->rotation_y, -2);
  EXPECT_EQ(prewarp->rotation_z, 3);
  EXPECT_EQ(prewarp->stretch_x, 1.25);
  EXPECT_EQ(prewarp->dist, 800);
  EXPECT_EQ(prewarp->pan_x, 10);
  EXPECT_EQ(prewarp->pan_y, -20);
}

cv::Point2d Map(const cv::Mat& homography, cv::Point2d point) {
  std::vector<cv::Point2d> in{point}, out;
  cv::perspectiveTransform(in, out, homography);
  return out[0];
}

TEST(PrewarpTest, NeutralValuesLeaveThePictureAlone) {
  // The text has to parse, since the optional is dereferenced straight away.
  cv::Mat homography = PrewarpHomography(*ParsePrewarp("planar,640,480,0,0,0,1,800,0,0"), {640, 480});
  ASSERT_FALSE(homography.empty());
  EXPECT_LT(cv::norm(homography - cv::Mat::eye(3, 3, CV_64F)), 1e-9);
}

TEST(PrewarpTest, PanShiftsInPicturePixels) {
  cv::Mat homography = PrewarpHomography(*ParsePrewarp("planar,640,480,0,0,0,1,800,20,-10"), {640, 480});
  cv::Point2d moved = Map(homography, {100, 100});
  EXPECT_NEAR(moved.x, 120, 1e-6);
  EXPECT_NEAR(moved.y, 90, 1e-6);
}

TEST(PrewarpTest, OtherPictureSizesAreScaledToTheCalibratedOne) {
  // Calibrated on 640x480, applied to 1280x960: the pan doubles too.
  cv::Mat homography = PrewarpHomography(*ParsePrewarp("planar,640,480,0,0,0,1,800,20,0"), {1280, 960});
  // The picture is twice the calibrated width, so a pan of 20 becomes 40 and x goes from 200 to
  // 240.
  cv::Point2d moved = Map(homography, {200, 200});
  EXPECT_NEAR(moved.x, 240, 1e-6);
  EXPECT_NEAR(moved.y, 200, 1e-6);
}

TEST(PrewarpTest, StretchScalesAboutTheCentre) {
  cv::Mat homography = PrewarpHomography(*ParsePrewarp("planar,640,480,0,0,0,2,800,0,0"), {640, 480});
  EXPECT_NEAR(Map(homography, {320, 240}).x, 320, 1e-6);
  // x = 420 lies 100 right of the centre at 320; stretched by 2 that is 200, giving 520.
  EXPECT_NEAR(Map(homography, {420, 240}).x, 520, 1e-6);
}

TEST(PrewarpTest, TiltAboutTheHorizontalAxisMakesTopAndBottomDiffer) {
  cv::Mat homography = PrewarpHomography(*ParsePrewarp("planar,640,480,20,0,0,1,800,0,0"), {640, 480});
  ASSERT_FALSE(homography.empty());
  // The mapped lengths of the top and bottom edges are compared: both are 640 before the tilt, and
  // perspective makes them unequal.
  double top = Map(homography, {640, 0}).x - Map(homography, {0, 0}).x;
  double bottom = Map(homography, {640, 480}).x - Map(homography, {0, 480}).x;
  EXPECT_NE(top, bottom);
  EXPECT_GT(std::abs(top - bottom), 10);
  EXPECT_NEAR(Map(homography, {320, 240}).x, 320, 1e-3);
}

TEST(PrewarpTest, PlaneTurnedBehindTheCameraIsDegenerate) {
  EXPECT_TRUE(PrewarpHomography(*ParsePrewarp("planar,640,480,89,0,0,1,100,0,0"), {640, 480}).empty());
  // Neutral values again, so the picture width of 0 alone causes the empty result.
  EXPECT_TRUE(PrewarpHomography(*ParsePrewarp("planar,640,480,0,0,0,1,800,0,0"), {0, 480}).empty());
}

}  // namespace
}  // namespace pelorin::recognizer
