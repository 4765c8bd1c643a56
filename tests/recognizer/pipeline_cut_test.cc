#include "recognizer/cut/plate_cuts.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

constexpr float kDegree = std::numbers::pi_v<float> / 180;

// A row of `count` characters w x h, `gap` apart, starting at x0 on a
// centre line through (x0, y) at `slope`; the blobs sit on that line.
TextRow RowOf(int count, int w, int h, int gap, int x0, float y, float slope) {
  TextRow row;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i * (w + gap);
    const float centre_y = y + slope * static_cast<float>(x + w / 2 - x0);
    row.chars.emplace_back(x, static_cast<int>(std::lround(centre_y - h / 2.0f)), w, h);
  }
  row.slope = slope;
  row.offset = y - slope * static_cast<float>(x0);
  row.char_height = static_cast<float>(h);
  return row;
}

RowFrame Frame(cv::Point2f centre, float degrees, float half_length, float char_height) {
  RowFrame f;
  f.centre = centre;
  f.along = {std::cos(degrees * kDegree), std::sin(degrees * kDegree)};
  f.across = {-f.along.y, f.along.x};
  f.half_length = half_length;
  f.char_height = char_height;
  return f;
}

// A light picture with the frame's characters as one dark band, turned with it.
cv::Mat BandPicture(cv::Size size, const RowFrame& f) {
  cv::Mat picture(size, CV_8UC1, cv::Scalar(255));
  const cv::Point2f a = f.along * f.half_length, c = f.across * (f.char_height / 2);
  const cv::Point2f corners[4] = {f.centre - a - c, f.centre + a - c, f.centre + a + c, f.centre - a + c};
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& p : corners) polygon.emplace_back(cv::Point(std::lround(p.x), std::lround(p.y)));
  cv::fillConvexPoly(picture, polygon, cv::Scalar(0));
  return picture;
}

double Mean(const cv::Mat& m, const cv::Rect& r) { return cv::mean(m(r))[0]; }

TEST(FrameOfTest, FramesRowsInFullPicturePixels) {
  const struct {
    const char* name;
    TextRow row;
    float to_picture;
    cv::Point2f centre, along;
    float half_length, char_height;
  } cases[] = {
      // Left 10, right 38: centre x 24, on the line y = 25.
      {"level, found on a half-size picture", RowOf(3, 8, 10, 2, 10, 25, 0), 2, {48, 50}, {1, 0}, 28, 20},
      // Along a 45-degree line the half length grows by sqrt(2).
      {"slanted", RowOf(3, 8, 10, 2, 10, 5, 1), 1, {24, 19}, {std::sqrt(0.5f), std::sqrt(0.5f)},
       14 * std::sqrt(2.0f), 10},
      {"one character", RowOf(1, 8, 12, 0, 40, 30, 0), 1, {44, 30}, {1, 0}, 4, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RowFrame f = FrameOf(c.row, c.to_picture);
    EXPECT_NEAR(f.centre.x, c.centre.x, 1e-4);
    EXPECT_NEAR(f.centre.y, c.centre.y, 1e-4);
    EXPECT_NEAR(f.along.x, c.along.x, 1e-6);
    EXPECT_NEAR(f.along.y, c.along.y, 1e-6);
    // Across is along turned a quarter clockwise on screen (y down).
    EXPECT_NEAR(f.across.x, -c.along.y, 1e-6);
    EXPECT_NEAR(f.across.y, c.along.x, 1e-6);
    EXPECT_NEAR(f.half_length, c.half_length, 1e-4);
    EXPECT_NEAR(f.char_height, c.char_height, 1e-6);
  }
}

TEST(CropBoxTest, GrowsTheBoxAndClipsItToThePicture) {
  const cv::Mat grey(60, 100, CV_8UC1, cv::Scalar(128));
  const struct {
    const char* name;
    cv::Rect box;
    float margin_x, margin_y;
    cv::Rect expected;  // empty: no cut
  } cases[] = {
      {"inside, no margin", {10, 10, 40, 20}, 0, 0, {10, 10, 40, 20}},
      {"margins of width and height", {10, 10, 40, 20}, 0.1f, 0.25f, {6, 5, 48, 30}},
      {"negative margin narrows", {10, 10, 40, 20}, -0.2f, 0, {18, 10, 24, 20}},
      {"over the right and bottom edges", {90, 50, 20, 20}, 0, 0, {90, 50, 10, 10}},
      {"over the left and top edges", {-5, -5, 20, 20}, 0.1f, 0.1f, {0, 0, 17, 17}},
      {"margins grow past the picture", {0, 0, 100, 60}, 0.5f, 0.5f, {0, 0, 100, 60}},
      {"outside the picture", {200, 200, 10, 10}, 0, 0, {}},
      {"zero size", {10, 10, 0, 0}, 0.5f, 0.5f, {}},
      {"thinner than 4 pixels once clipped", {97, 10, 20, 20}, 0, 0, {}},
      {"shrunk to nothing", {10, 10, 40, 20}, -0.5f, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat crop = CropBox(grey, c.box, c.margin_x, c.margin_y);
    if (c.expected.empty()) {
      EXPECT_TRUE(crop.empty());
      continue;
    }
    ASSERT_FALSE(crop.empty());
    // A view into the picture, where the cut lies.
    cv::Size whole;
    cv::Point at;
    crop.locateROI(whole, at);
    EXPECT_EQ(whole, grey.size());
    EXPECT_EQ(cv::Rect(at, crop.size()), c.expected);
  }
}

// Corners are checked as a shape: a rectangle of the plate's size around the
// frame's centre, its first side along the row; or, near the edges, clamped.
TEST(CornersAroundTest, PlacesThePlateAroundTheRow) {
  PlateGeometry geometry;
  geometry.aspect = 2;
  geometry.char_height_ratio = 0.5f;
  const cv::Size picture(200, 120);
  const struct {
    const char* name;
    RowFrame frame;
    float width, height;  // the plate's sides
  } cases[] = {
      // Plate height 20; width the row and a character height, 50, over 2 x 20.
      {"level", Frame({100, 60}, 0, 20, 10), 50, 20},
      {"short row: the plate's aspect sets the width", Frame({100, 60}, 0, 5, 10), 40, 20},
      {"turned 30 degrees", Frame({100, 60}, 30, 20, 10), 50, 20},
      {"turned upright", Frame({100, 60}, 90, 20, 10), 50, 20},
      {"turned past upright", Frame({100, 60}, -135, 20, 10), 50, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlateCorners corners = CornersAround(c.frame, geometry, picture);
    cv::Point2f sum(0, 0);
    for (const cv::Point& p : corners) sum += cv::Point2f(p);
    EXPECT_NEAR(sum.x / 4, c.frame.centre.x, 1);
    EXPECT_NEAR(sum.y / 4, c.frame.centre.y, 1);
    const cv::Point2f top = corners[1] - corners[0], right = corners[2] - corners[1];
    EXPECT_NEAR(cv::norm(top), c.width, 1.5);
    EXPECT_NEAR(cv::norm(right), c.height, 1.5);
    EXPECT_NEAR(cv::norm(corners[2] - corners[3]), c.width, 1.5);
    EXPECT_NEAR(cv::norm(corners[3] - corners[0]), c.height, 1.5);
    // The top side runs along the row, the right side down across it.
    EXPECT_GT(top.dot(c.frame.along), 0.99 * cv::norm(top));
    EXPECT_GT(right.dot(c.frame.across), 0.99 * cv::norm(right));
  }

  // Near or past the edges every corner stays in the picture.
  for (const RowFrame& f : {Frame({2, 3}, 20, 20, 10), Frame({-50, 500}, 0, 20, 10), Frame({199, 119}, 45, 80, 40)}) {
    SCOPED_TRACE(testing::Message() << f.centre);
    for (const cv::Point& p : CornersAround(f, geometry, picture)) {
      EXPECT_TRUE(cv::Rect(cv::Point(0, 0), picture).contains(p)) << p;
    }
  }
  const PlateCorners clamped = CornersAround(Frame({2, 3}, 0, 20, 10), geometry, picture);
  EXPECT_EQ(clamped[0], cv::Point(0, 0));
  EXPECT_EQ(clamped[2], cv::Point(27, 13));
}

// The band of characters, turned by any angle, comes out level: dark in the
// middle, light in the margins, as large as the margins and the plate's
// share ask.
TEST(CropRowTest, CutsTheRowLevelWithItsMargins) {
  PlateGeometry geometry;
  geometry.aspect = 4;
  geometry.char_height_ratio = 0.5f;
  const struct {
    const char* name;
    RowFrame frame;
    float margin, plate_share;
    cv::Size size;
  } cases[] = {
      // Half sizes 40 + 2.4 and 8 + 2.4; characters under 24 pixels keep their scale.
      {"level", Frame({100, 60}, 0, 40, 16), 0.15f, 0, {85, 21}},
      {"turned 20 degrees", Frame({100, 60}, 20, 40, 16), 0.15f, 0, {85, 21}},
      {"turned -35 degrees", Frame({100, 60}, -35, 40, 16), 0.15f, 0, {85, 21}},
      // The plate, 32 x 128, is wider than the row and its margins.
      {"at least the plate's width", Frame({100, 60}, 0, 40, 16), 0.15f, 1, {128, 21}},
      // Characters 48 pixels tall are cut at half their size.
      {"tall characters scaled down", Frame({100, 60}, 10, 60, 48), 0.15f, 0, {67, 31}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat picture = BandPicture({200, 120}, c.frame);
    const cv::Mat crop = CropRow(picture, c.frame, c.margin, c.plate_share, geometry);
    ASSERT_EQ(crop.size(), c.size);
    ASSERT_EQ(crop.type(), CV_8UC1);
    const int margin_x = (crop.cols - static_cast<int>(std::lround(2 * c.frame.half_length *
                                                                     std::min(1.0f, 24 / c.frame.char_height)))) / 2;
    const cv::Rect middle(margin_x + 4, 5, crop.cols - 2 * margin_x - 8, crop.rows - 10);
    EXPECT_LT(Mean(crop, middle), 30);
    EXPECT_GT(Mean(crop, {0, 0, crop.cols, 1}), 225);                    // top margin
    EXPECT_GT(Mean(crop, {0, crop.rows - 1, crop.cols, 1}), 225);        // bottom margin
    EXPECT_GT(Mean(crop, {0, 0, 1, crop.rows}), 225);                    // left margin
    EXPECT_GT(Mean(crop, {crop.cols - 1, 0, 1, crop.rows}), 225);        // right margin
  }
}

TEST(CropRowTest, RefusesAbsurdCutsAndKeepsCutsOffThePicture) {
  const cv::Mat picture(120, 200, CV_8UC1, cv::Scalar(200));
  PlateGeometry geometry;
  // Wider than any plate in a picture: no cut.
  EXPECT_TRUE(CropRow(picture, Frame({100, 60}, 0, 5000, 16), 0.15f, 0, geometry).empty());
  // A row beyond the picture's edges reads the edge pixels repeated.
  const cv::Mat off = CropRow(picture, Frame({-300, 500}, 15, 40, 16), 0.15f, 0, geometry);
  ASSERT_EQ(off.size(), cv::Size(85, 21));
  EXPECT_EQ(cv::countNonZero(off != 200), 0);
  // Without a height there is nothing to cut.
  EXPECT_TRUE(CropRow(picture, Frame({100, 60}, 0, 40, 0), 0.15f, 0, geometry).empty());
}

// Runs of columns with a dark pixel in rows y0..y1 of a line.
struct DarkRun {
  int begin, end;
  float Centre() const { return static_cast<float>(begin + end - 1) / 2; }
};

std::vector<DarkRun> DarkRuns(const cv::Mat& line, int y0, int y1) {
  std::vector<DarkRun> runs;
  for (int x = 0; x < line.cols; ++x) {
    double lowest = 255;
    cv::minMaxLoc(line(cv::Range(y0, y1), cv::Range(x, x + 1)), &lowest);
    if (lowest >= 128) continue;
    if (!runs.empty() && runs.back().end == x) {
      runs.back().end = x + 1;
    } else {
      runs.push_back({x, x + 1});
    }
  }
  return runs;
}

// Characters turned with the plate come out upright, char_height tall, dark
// on light, and only they: a mark in a wide gap is blanked, one in a narrow
// gap kept.
TEST(StraightenRowTest, StraightensTheCharactersAndBlanksWideGaps) {
  for (float slope : {0.0f, 0.25f, -0.2f}) {
    for (bool dark_text : {true, false}) {
      SCOPED_TRACE(testing::Message() << "slope " << slope << (dark_text ? ", dark" : ", light") << " text");
      // Found on a half-size picture: blobs 6 x 10 with gaps of 2, then a
      // gap of 14 (more than a character height), then two more.
      TextRow row = RowOf(3, 6, 10, 2, 20, 30, slope);
      const TextRow rest = RowOf(2, 6, 10, 2, 56, 30 + slope * 36, slope);
      row.chars.insert(row.chars.end(), rest.chars.begin(), rest.chars.end());
      row.dark_text = dark_text;
      const float to_picture = 2;
      const RowFrame f = FrameOf(row, to_picture);

      // The blobs drawn full size, turned with the row.
      const uchar ink = dark_text ? 0 : 255, paper = dark_text ? 255 : 0;
      cv::Mat picture(160, 240, CV_8UC1, cv::Scalar(paper));
      auto draw = [&](cv::Point2f c, float half_w, float half_h) {
        const cv::Point2f a = f.along * half_w, b = f.across * half_h;
        std::vector<cv::Point> polygon;
        for (const cv::Point2f& p : {c - a - b, c + a - b, c + a + b, c - a + b}) {
          polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
        }
        cv::fillConvexPoly(picture, polygon, cv::Scalar(ink));
      };
      std::vector<cv::Point2f> centres;
      for (const cv::Rect& r : row.chars) {
        centres.push_back((cv::Point2f(r.tl()) + cv::Point2f(r.br())) * 0.5f * to_picture);
        draw(centres.back(), 6, 10);
      }
      draw((centres[2] + centres[3]) * 0.5f, 2, 2);                    // a mark in the wide gap
      draw((centres[0] + centres[1]) * 0.5f - f.across * 6.0f, 1, 1);  // a mark in a narrow gap

      const int char_height = 32;
      const cv::Mat line = StraightenRow(picture, row, f, to_picture, char_height, /*keep_gaps_below=*/1.0f);
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.type(), CV_8UC1);
      const int pad = char_height / 3;
      ASSERT_GT(line.rows, char_height + 2 * pad);
      EXPECT_GT(Mean(line, {0, 0, line.cols, pad}), 254);
      EXPECT_GT(Mean(line, {0, line.rows - pad, line.cols, pad}), 254);

      // Five upright blobs 12 x 20 read at 1.6 line pixels per picture
      // pixel, as far apart as in the picture; the wide gap's mark is gone.
      const float k = 1.6f;
      const int mid = line.rows / 2;
      const std::vector<DarkRun> runs = DarkRuns(line, mid - 4, mid + 4);
      ASSERT_EQ(runs.size(), 5u);
      for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_NEAR(runs[i].end - runs[i].begin, 12 * k, 3) << "blob " << i;
        if (i > 0) {
          EXPECT_NEAR(runs[i].Centre() - runs[i - 1].Centre(), cv::norm(centres[i] - centres[i - 1]) * k, 2);
        }
      }
      const int x = static_cast<int>(std::lround(runs[1].Centre()));
      int top = 0, bottom = line.rows;
      while (top < line.rows && line.at<uchar>(top, x) >= 128) ++top;
      while (bottom > 0 && line.at<uchar>(bottom - 1, x) >= 128) --bottom;
      EXPECT_NEAR(bottom - top, 20 * k, 3);
      const int blob_mid = (top + bottom) / 2;

      const int wide = static_cast<int>(std::lround((runs[2].Centre() + runs[3].Centre()) / 2));
      EXPECT_GT(Mean(line, {wide - 3, blob_mid - 3, 7, 7}), 254);
      const int narrow = static_cast<int>(std::lround((runs[0].Centre() + runs[1].Centre()) / 2));
      EXPECT_LT(Mean(line, {narrow - 1, blob_mid - static_cast<int>(std::lround(6 * k)) - 1, 3, 3}), 160);
    }
  }
}

TEST(StraightenRowTest, RefusesAbsurdCuts) {
  const cv::Mat picture(120, 200, CV_8UC1, cv::Scalar(200));
  TextRow row = RowOf(3, 6, 10, 2, 20, 30, 0);
  // Characters 10 pixels tall read at 32 would need a line wider than 4000.
  row.chars.back().x = 2000;
  EXPECT_TRUE(StraightenRow(picture, row, FrameOf(row, 1), 1, 32, 1).empty());
  TextRow flat = RowOf(3, 6, 10, 2, 20, 30, 0);
  flat.char_height = 0;
  EXPECT_TRUE(StraightenRow(picture, flat, FrameOf(flat, 1), 1, 32, 1).empty());
}

TEST(RowSearchAreaTest, GrowsTheBoxIntoTheReducedPicture) {
  const struct {
    const char* name;
    cv::Rect box;
    double scale;
    cv::Rect expected;
  } cases[] = {
      // A quarter of the width and half the height on each side, then halved.
      {"inside", {100, 50, 40, 20}, 0.5, {45, 20, 30, 20}},
      {"full size", {100, 50, 40, 20}, 1, {90, 40, 60, 40}},
      {"clipped at the edges", {0, 0, 40, 20}, 0.5, {0, 0, 25, 15}},
      {"past the far edges", {380, 190, 40, 20}, 0.5, {185, 90, 15, 10}},
      {"outside", {1000, 1000, 40, 20}, 0.5, {}},
      {"zero size", {100, 50, 0, 0}, 0.5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Rect area = RowSearchArea(c.box, c.scale, {200, 100});
    if (c.expected.empty()) {
      EXPECT_TRUE(area.empty()) << area;
    } else {
      EXPECT_EQ(area, c.expected);
    }
  }
}

TEST(OnAnyBoxTest, MostOfTheRowMustLieOnOneBox) {
  // Characters spanning 20..44 x 10..20 of a half-size picture: 40..88 x 20..40.
  const TextRow row = RowOf(3, 6, 10, 3, 20, 15, 0);
  const struct {
    const char* name;
    std::vector<FoundPlate> boxes;
    bool on;
  } cases[] = {
      {"no boxes", {}, false},
      {"around it", {{{30, 10, 80, 40}, 0.9f}}, true},
      {"over most of it", {{{50, 20, 60, 20}, 0.9f}}, true},
      {"over half of it", {{{64, 0, 100, 100}, 0.9f}}, false},
      {"halves on two boxes", {{{0, 0, 64, 100}, 0.9f}, {{64, 0, 100, 100}, 0.9f}}, false},
      {"elsewhere", {{{200, 200, 50, 20}, 0.9f}}, false},
      {"the second box", {{{200, 200, 50, 20}, 0.9f}, {{40, 20, 48, 20}, 0.5f}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnAnyBox(row, c.boxes, 0.5), c.on);
  }
}

}  // namespace
}  // namespace pelorin::recognizer
