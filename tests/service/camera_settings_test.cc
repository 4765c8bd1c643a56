// A camera's settings as read from its settings hash: what is accepted, what
// each accepted text means on a picture, and what is refused with a reason.
#include "service/camera_settings.h"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace pelorin::service {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(CameraSettingsTest, NoSettingsSearchTheWholePictureAndLoop) {
  // An empty hash is valid input. The defaults must then act at use: RoiFor gives the full picture
  // it is handed, and MaskFor gives an empty Mat, which stands for no mask at all.
  const CameraSettings settings = ParseCameraSettings({});
  EXPECT_EQ(settings.error, "");
  EXPECT_FALSE(settings.once);
  EXPECT_EQ(settings.RoiFor({640, 480}), cv::Rect(0, 0, 640, 480));
  EXPECT_TRUE(settings.MaskFor({640, 480}).empty());
}

TEST(CameraSettingsTest, OnceTakesTheUsualYesAndNo) {
  for (const auto& [text, once] : std::map<std::string, bool>{
           {"1", true}, {"true", true}, {"yes", true}, {"0", false}, {"false", false}, {"no", false}}) {
    const CameraSettings settings = ParseCameraSettings({{"once", text}});
    // Refused settings also leave once false, so for "0", "false" and "no" only the empty error
    // shows that the text was understood.
    EXPECT_EQ(settings.error, "") << text;
    EXPECT_EQ(settings.once, once) << text;
  }
}

TEST(CameraSettingsTest, ARoiInPixelsOrFractionsIsClippedToThePicture) {
  struct Case {
    std::string roi;
    cv::Size picture;
    cv::Rect searched;
  };
  // Expected rectangles are x, y, width, height. Clipping keeps the corner and cuts the size: from
  // 600,400 a 640x480 picture has 40 by 80 pixels left. Fractions scale by the picture and round
  // outward: 0.1 of 15 is 1.5, down to 1, and the far edge 0.2 of 15 is 3, so the width is 2.
  const Case cases[] = {
      {"10,20,300,200", {640, 480}, {10, 20, 300, 200}},
      {"10, 20, 300, 200", {640, 480}, {10, 20, 300, 200}},
      {"600,400,100,100", {640, 480}, {600, 400, 40, 80}},  // clipped
      {"0.5,0.0,0.5,1.0", {640, 480}, {320, 0, 320, 480}},
      {"0.25,.5,0.5,0.25", {100, 200}, {25, 100, 50, 50}},
      {"0.1,0.1,0.1,0.1", {15, 15}, {1, 1, 2, 2}},  // outward to whole pixels
      {"700,0,10,10", {640, 480}, {}},               // outside: nothing searched
  };
  for (const Case& c : cases) {
    const CameraSettings settings = ParseCameraSettings({{"roi", c.roi}});
    ASSERT_EQ(settings.error, "") << c.roi;
    // Rect equality compares all four numbers, so a roi outside the picture must give exactly
    // 0,0,0,0, not just some rectangle without area.
    EXPECT_EQ(settings.RoiFor(c.picture), c.searched) << c.roi;
  }
}

TEST(CameraSettingsTest, AMaskIsItsPolygonFilled) {
  const CameraSettings pixels = ParseCameraSettings({{"mask", "10,10 50,10 50,40 10,40"}});
  ASSERT_EQ(pixels.error, "");
  const cv::Mat mask = pixels.MaskFor({100, 60});
  // Size and type are asserted before pixels are read, since at<> does not check them in release
  // builds.
  ASSERT_EQ(mask.size(), cv::Size(100, 60));
  ASSERT_EQ(mask.type(), CV_8UC1);
  EXPECT_EQ(mask.at<unsigned char>(20, 30), 255);  // (x 30, y 20) inside
  EXPECT_EQ(mask.at<unsigned char>(5, 30), 0);
  EXPECT_EQ(mask.at<unsigned char>(20, 70), 0);
  // The polygon's edges belong to the mask: columns 10 to 50 are 41 and rows 10 to 40 are 31, so
  // 1271 pixels are set.
  EXPECT_EQ(cv::countNonZero(mask), 41 * 31);

  // Fractions follow the picture's size; corners may also part with ';'.
  const CameraSettings fractions = ParseCameraSettings({{"mask", "0.0,0.0;0.5,0.0;0.5,1.0;0.0,1.0"}});
  ASSERT_EQ(fractions.error, "");
  // One parsed mask serves both sizes, so fractions must be scaled on each call. At 200x100 the
  // probes are row 50, columns 50 (inside) and 150 (outside).
  for (const cv::Size size : {cv::Size(200, 100), cv::Size(640, 480)}) {
    const cv::Mat half = fractions.MaskFor(size);
    EXPECT_EQ(half.at<unsigned char>(size.height / 2, size.width / 4), 255);
    EXPECT_EQ(half.at<unsigned char>(size.height / 2, size.width * 3 / 4), 0);
  }
}

TEST(CameraSettingsTest, BadSettingsAreRefusedWithTheirReason) {
  struct Case {
    Fields fields;
    std::string reason;  // a part of the error
  };
  // A decimal point marks a fraction: 0.5 beside a plain 0 is a mix, while 1.5 is a fraction too
  // large, not a pixel count.
  const Case cases[] = {
      {{{"once", "maybe"}}, "setting once"},
      {{{"once", ""}}, "setting once"},
      {{{"loop", "1"}}, "unknown setting"},
      {{{"ROI", "0,0,1,1"}}, "unknown setting"},
      {{{"roi", "1,2,3"}}, "not x,y,width,height"},
      {{{"roi", "1,2,3,4,5"}}, "not x,y,width,height"},
      {{{"roi", "-1,2,3,4"}}, "not a number"},
      {{{"roi", "1e3,2,3,4"}}, "not a number"},
      {{{"roi", "0x10,2,3,4"}}, "not a number"},
      {{{"roi", "1..5,2,3,4"}}, "not a number"},
      {{{"roi", ".,2,3,4"}}, "not a number"},
      {{{"roi", "nan,2,3,4"}}, "not a number"},
      {{{"roi", "0.5,0,100,100"}}, "mixes pixels and fractions"},
      {{{"roi", "0,0,0,10"}}, "empty rectangle"},
      {{{"roi", "0.0,0.0,1.5,1.0"}}, "fraction above 1"},
      {{{"roi", "0,0,100001,10"}}, "beyond 100000"},
      {{{"roi", "0,0,99999999999999999999,10"}}, "not a number"},
      {{{"mask", "1,1 2,2"}}, "3 to 64 corners"},
      {{{"mask", "1,1 2,2 3"}}, "not a corner"},
      {{{"mask", "1,1 2,2 3,3,3"}}, "not a corner"},
      {{{"mask", "1,1 2,2 ,3"}}, "not a corner"},
      {{{"mask", "0.1,0.1 0.2,0.2 3,3"}}, "mixes pixels and fractions"},
      {{{"once", "1"}, {"roi", "bad"}}, "setting roi"},
  };
  for (const Case& c : cases) {
    const CameraSettings settings = ParseCameraSettings(c.fields);
    EXPECT_NE(settings.error.find(c.reason), std::string::npos)
        << c.fields.begin()->first << "=" << c.fields.begin()->second << ": " << settings.error;
    // Nothing of a refused camera's settings is half kept.
    EXPECT_FALSE(settings.once);
    // The last case gives these checks their force: its once is valid by itself, yet the bad roi
    // must discard it too.
    EXPECT_FALSE(settings.has_roi);
    EXPECT_TRUE(settings.mask.empty());
  }
  std::string corners;
  // Corners 0,0 to 64,0 are 65, one above the limit, and otherwise well-formed whole pixels.
  for (int i = 0; i < 65; ++i) corners += std::to_string(i) + ",0 ";
  EXPECT_NE(ParseCameraSettings({{"mask", corners}}).error.find("3 to 64 corners"), std::string::npos);
  Fields many;
  // These 17 names are unknown as well, yet the error must still report the count.
  for (int i = 0; i < 17; ++i) many["field" + std::to_string(i)] = "1";
  EXPECT_NE(ParseCameraSettings(many).error.find("more than 16 settings"), std::string::npos);
}

}  // namespace
}  // namespace pelorin::service
