/*
 * Checks the plate detector in two parts. The first feeds hand-made heatmaps to GroupPlateCells
 * and compares boxes and scores, which needs no network. The second loads the network through
 * PlateFinder, with configurations written to a temporary folder and then from the shipped folder,
 * to run it on flat pictures and a photograph. Heatmap gives probabilities per cell, Find gives
 * boxes in picture pixels, and a mask passed to Find hides the pixels where it is 0.
 */
#include "recognizer/detect/plate_net.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

const std::string kModelDir =
    std::string(ALPR_RUNTIME_SOURCE "/detect");

// --- Grouping sure cells into boxes ------------------------------------------

struct Blob {
  cv::Rect cells;
  float probability;
};

PlateHeatmap MakeHeatmap(cv::Size cells, const std::vector<Blob>& blobs, double picture_per_cell) {
  PlateHeatmap heatmap;
  // The background of 0.05 lies far below the threshold of 0.5 the tests use, so boxes can come
  // only from the blobs.
  heatmap.probabilities = cv::Mat(cells, CV_32F, cv::Scalar(0.05));
  for (const Blob& b : blobs) heatmap.probabilities(b.cells).setTo(b.probability);
  heatmap.picture_per_cell = picture_per_cell;
  return heatmap;
}

TEST(GroupPlateCellsTest, ComponentsBecomeBoxesInPicturePixels) {
  struct Row {
    const char* name;
    std::vector<Blob> blobs;
    cv::Size picture;
    std::vector<cv::Rect> boxes;  // surest first
  };
  // The grid has 25 by 20 cells of 8 pixels, so a blob at cell (2, 3) of 5 by 2 cells becomes (16,
  // 24) with 40 by 16 pixels. Blobs over columns 2 to 4 and 6 to 8 leave column 5 empty and merge
  // into a box of 7 cells, 56 pixels; starting at column 7 leaves two empty and keeps them apart.
  // In the last row the cells reach (200, 160), so the box is cut at 180 and 140.
  const Row rows[] = {
      {"one plate, cells of 8 pixels", {{{2, 3, 5, 2}, 0.9f}}, {200, 160}, {{16, 24, 40, 16}}},
      {"a lone sure cell is noise", {{{2, 3, 1, 1}, 0.99f}}, {200, 160}, {}},
      {"below the threshold", {{{2, 3, 5, 2}, 0.49f}}, {200, 160}, {}},
      {"two plates, surest first",
       {{{1, 1, 4, 2}, 0.7f}, {{12, 10, 6, 2}, 0.95f}},
       {200, 160},
       {{96, 80, 48, 16}, {8, 8, 32, 16}}},
      {"diagonal neighbours join", {{{2, 2, 2, 1}, 0.8f}, {{4, 3, 2, 1}, 0.8f}}, {200, 160}, {{16, 16, 32, 16}}},
      {"a gap of one cell across is bridged", {{{2, 2, 3, 2}, 0.8f}, {{6, 2, 3, 2}, 0.9f}}, {200, 160}, {{16, 16, 56, 16}}},
      {"a gap of two cells is not",
       {{{2, 2, 3, 2}, 0.8f}, {{7, 2, 3, 2}, 0.9f}},
       {200, 160},
       {{56, 16, 24, 16}, {16, 16, 24, 16}}},
      {"a gap of one cell down is not bridged",
       {{{2, 2, 3, 2}, 0.8f}, {{2, 5, 3, 2}, 0.9f}},
       {200, 160},
       {{16, 40, 24, 16}, {16, 16, 24, 16}}},
      {"clipped to a picture smaller than the grid", {{{20, 15, 5, 5}, 0.9f}}, {180, 140}, {{160, 120, 20, 20}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FoundPlate> found = GroupPlateCells(MakeHeatmap({25, 20}, row.blobs, 8.0), row.picture, 0.5f);
    ASSERT_EQ(found.size(), row.boxes.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].box, row.boxes[i]);
      if (i > 0) EXPECT_GE(found[i - 1].score, found[i].score);
    }
  }
}

TEST(GroupPlateCellsTest, ScoreIsTheSurestCellAndFractionalScalesCoverTheCells) {
  PlateHeatmap heatmap = MakeHeatmap({10, 10}, {{{2, 2, 3, 2}, 0.6f}}, 5.5);
  // Row 3, column 3 lies inside the blob. A mean over its six cells would give about 0.66, so the
  // expected 0.97 tells the maximum from an average.
  heatmap.probabilities.at<float>(3, 3) = 0.97f;
  std::vector<FoundPlate> found = GroupPlateCells(heatmap, {100, 100}, 0.5f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FLOAT_EQ(found[0].score, 0.97f);
  // Cells 2..5 wide and 2..4 high at 5.5 pixels: floor the start, ceil the end.
  EXPECT_EQ(found[0].box, cv::Rect(cv::Point(11, 11), cv::Point(28, 22)));
}

TEST(GroupPlateCellsTest, EmptyHeatmapFindsNothing) {
  EXPECT_TRUE(GroupPlateCells(PlateHeatmap{}, {100, 100}, 0.5f).empty());
}

// --- The shipped network ---------------------------------------------------

class PlateFinderLoadTest : public testing::Test {
 protected:
  // Process id and test name keep runs side by side out of each other's folder, and leftovers are
  // cleared first. The network is copied but its conf is not: each row writes its own.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("plate_net_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(fs::path(kModelDir) / "plate_detect.onnx", dir_ / "plate_detect.onnx");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream truncates the old file and closes at the end of the statement, so the
  // text is in the file before LoadError reads it.
  void WriteConf(const std::string& text) { std::ofstream(dir_ / "plate_detect.conf") << text; }
  // Loading happens in the constructor, so building a finder and dropping it is the whole check.
  // An exception that is not a runtime_error leaves this function and fails the test.
  std::string LoadError() {
    try {
      PlateFinder finder(dir_.string());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(loaded)";
  }
  fs::path dir_;
};

TEST_F(PlateFinderLoadTest, BadConfigurationsAreRefusedWithTheReason) {
  const std::string sizes = "input_max_width = 512\ninput_max_height = 384\ninput_multiple = 16\n";
  struct Row {
    const char* name;
    std::string conf;
    std::string error_tail;  // what follows "<dir>/"
  };
  // A stride of 5 is refused from the conf alone, because 16 is no multiple of it; 8 divides 16,
  // so there the refusal comes from the network's output shape. The "no conf" row writes an empty
  // file, and the key reported is input_max_width, not model.
  const Row rows[] = {
      {"shipped keys", "model = plate_detect.onnx\n" + sizes + "stride = 4\nthreshold = 0.5\n", "(loaded)"},
      {"no conf", "", "plate_detect.conf: input_max_width is missing"},
      {"no model key", sizes + "stride = 4\nthreshold = 0.5\n", "plate_detect.conf: model is missing"},
      {"threshold not a number", "model = plate_detect.onnx\n" + sizes + "stride = 4\nthreshold = half\n",
       "plate_detect.conf: threshold is not a number"},
      {"threshold above 1", "model = plate_detect.onnx\n" + sizes + "stride = 4\nthreshold = 1.5\n",
       "plate_detect.conf: threshold is not a number"},
      {"multiple not of the stride", "model = plate_detect.onnx\n" + sizes + "stride = 5\nthreshold = 0.5\n",
       "plate_detect.conf: input_multiple is not a multiple of stride"},
      {"stride the network does not have", "model = plate_detect.onnx\n" + sizes + "stride = 8\nthreshold = 0.5\n",
       "plate_detect.onnx: output is not [1, 1, height / 8, width / 8]"},
      {"model file absent", "model = none.onnx\n" + sizes + "stride = 4\nthreshold = 0.5\n",
       "none.onnx: cannot be loaded as a network"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteConf(row.conf);
    std::string error = LoadError();
    // Only the start is compared, which leaves room for further detail after the reason.
    std::string expected = row.error_tail == std::string("(loaded)") ? row.error_tail : dir_.string() + "/" + row.error_tail;
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
  }
}

TEST(PlateFinderTest, OddInputsGiveNoPlatesAndAMaskHidesThem) {
  PlateFinder finder(kModelDir);
  EXPECT_TRUE(finder.Find(cv::Mat(), cv::Mat()).empty());
  EXPECT_TRUE(finder.Find(cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(9)), cv::Mat()).empty());
  EXPECT_TRUE(finder.Heatmap(cv::Mat(30, 40, CV_16UC1, cv::Scalar(9))).probabilities.empty());
  // Sizes that are no multiple of anything, down to one pixel, still run.
  for (cv::Size size : {cv::Size(1, 1), cv::Size(17, 3), cv::Size(3000, 41)}) {
    SCOPED_TRACE(size);
    cv::Mat grey(size, CV_8UC1, cv::Scalar(128));
    PlateHeatmap heatmap = finder.Heatmap(grey);
    ASSERT_FALSE(heatmap.probabilities.empty());
    for (const FoundPlate& p : finder.Find(grey, cv::Mat())) EXPECT_EQ(p.box & cv::Rect({}, size), p.box);
  }
}

// A real photograph, from the half of the data the network never trained
// on; skipped without the data.
TEST(PlateFinderTest, FindsARealPlateUnlessMasked) {
  const fs::path base = fs::path(ALPR_SHARED_DATA) / "us" / "ucsd_cars053";
  if (!fs::exists(base.string() + ".jpg")) GTEST_SKIP() << "no shared data at " << ALPR_SHARED_DATA;
  cv::Mat grey = cv::imread(base.string() + ".jpg", cv::IMREAD_GRAYSCALE);
  std::ifstream truth_file(base.string() + ".txt");
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(truth_file >> x >> y >> w >> h);
  const cv::Rect truth(x, y, w, h);
  PlateFinder finder(kModelDir);

  // Overlap is the shared area over the joint area. Two 80 by 20 boxes shifted sideways by 40
  // share 800 of 2400 pixels, 0.33, and just pass.
  auto overlaps = [&](const std::vector<FoundPlate>& found) {
    for (const FoundPlate& p : found) {
      double inter = (p.box & truth).area();
      if (inter / (p.box.area() + truth.area() - inter) > 0.3) return true;
    }
    return false;
  };
  EXPECT_TRUE(overlaps(finder.Find(grey, cv::Mat())));
  // The finder's box may reach a little beyond the hand-drawn one.
  cv::Mat mask(grey.size(), CV_8UC1, cv::Scalar(255));
  // The hidden area reaches half the plate's size beyond it on each side: a plate from 200 to 300
  // across is hidden from 150 to 350. It is cut to the picture because OpenCV throws on a region
  // outside the matrix.
  mask(cv::Rect(truth.x - truth.width / 2, truth.y - truth.height / 2, truth.width * 2, truth.height * 2) &
       cv::Rect({}, grey.size()))
      .setTo(0);
  EXPECT_FALSE(overlaps(finder.Find(grey, mask)));
}

}  // namespace
}  // namespace pelorin::recognizer
