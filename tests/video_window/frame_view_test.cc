// Converting frames into the window's bitmap, and laying them out for the
// engine.
#include "video_window/frame_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

using namespace pelorin::window;

namespace pelorin {
namespace {

// A frame of `height` rows whose pixel bytes count up from `first`, each row
// followed by `padding` bytes of 0xEE.
struct Frame {
  // Owns the pixels that view.data points into. Moving a Frame keeps the pointer valid, as the
  // vector hands over its buffer, but a copy's view would still point into the original.
  std::vector<uint8_t> bytes;
  FrameView view;
};

Frame MakeFrame(int32_t width, int32_t height, int32_t channels, const std::string& order, int32_t origin,
                size_t padding, uint8_t first = 1) {
  Frame frame;
  const size_t row_bytes = static_cast<size_t>(width * channels);
  const size_t stride = row_bytes + padding;
  frame.bytes.assign(stride * static_cast<size_t>(height), 0xEE);
  // Counting goes on across rows and skips the padding. For 2 x 2 pixels of 3 channels with 2
  // bytes of padding, the stride is 8: row 0 holds 1 to 6 and two 0xEE, row 1 holds 7 to 12 and
  // two more. A 0xEE in a result therefore betrays padding read as pixels.
  uint8_t next = first;
  for (int32_t r = 0; r < height; ++r) {
    for (size_t i = 0; i < row_bytes; ++i) frame.bytes[static_cast<size_t>(r) * stride + i] = next++;
  }
  frame.view = FrameView{width, height, channels, origin, order, frame.bytes.data(), stride};
  return frame;
}

// Takes 3 bytes per pixel, so it suits 24-bit bitmaps only, and leaves out what may follow the
// pixels in a row.
std::vector<uint8_t> BitmapRow(const Bitmap& bitmap, int32_t y) {
  return {bitmap.Row(y), bitmap.Row(y) + bitmap.Width() * 3};
}

struct ConversionCase {
  const char* name;
  int32_t channels;
  std::string order;
  int32_t origin;
  size_t padding;
  // 2 x 2 frames; the bitmap's rows, top first.
  std::vector<uint8_t> top;
  std::vector<uint8_t> bottom;
};

class FrameToBitmapTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(FrameToBitmapTest, ShowsTheFrameUprightInBlueGreenRed) {
  const ConversionCase& c = GetParam();
  const Frame frame = MakeFrame(2, 2, c.channels, c.order, c.origin, c.padding);
  // Begins with another size and format, so the conversion has to set both itself.
  Bitmap bitmap(7, 1, PixelFormat::k8Bit);
  ASSERT_TRUE(FrameToBitmap(frame.view, bitmap));
  EXPECT_EQ(bitmap.Format(), PixelFormat::k24Bit);
  ASSERT_EQ(bitmap.Width(), 2);
  ASSERT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(BitmapRow(bitmap, 0), c.top);
  EXPECT_EQ(BitmapRow(bitmap, 1), c.bottom);
}

// BGR is copied, and GRAY repeats its byte three times. The other orders here have bytes 0 and 2
// swapped: 1, 2, 3 becomes 3, 2, 1, and with four channels 1, 2, 3, 4 does too. The order with a
// zero byte inside is built with its length, as a plain literal would be cut at that byte.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameToBitmapTest,
    ::testing::Values(
        ConversionCase{"bgr", 3, "BGR", 0, 0, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
        ConversionCase{"bgr_padded_rows", 3, "BGR", 0, 2, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
        ConversionCase{"bgr_bottom_up", 3, "BGR", 1, 2, {7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6}},
        ConversionCase{"rgb_swaps_red_and_blue", 3, "RGB", 0, 0, {3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}},
        ConversionCase{"lower_case_bgr_is_another_order", 3, "bgr", 0, 0, {3, 2, 1, 6, 5, 4}, {9, 8, 7, 12, 11, 10}},
        ConversionCase{"order_ends_at_zero_byte", 3, std::string("BGR\0X", 5), 0, 0, {1, 2, 3, 4, 5, 6},
                       {7, 8, 9, 10, 11, 12}},
        ConversionCase{"gray", 1, "GRAY", 0, 0, {1, 1, 1, 2, 2, 2}, {3, 3, 3, 4, 4, 4}},
        ConversionCase{"gray_bottom_up_padded", 1, "GRAY", 1, 3, {3, 3, 3, 4, 4, 4}, {1, 1, 1, 2, 2, 2}},
        ConversionCase{"bgra_drops_the_fourth_byte", 4, "BGRA", 0, 0, {3, 2, 1, 7, 6, 5}, {11, 10, 9, 15, 14, 13}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameToBitmapTest, GrayLongerThanFourCharactersIsAnotherOrder) {
  const Frame frame = MakeFrame(1, 1, 3, "GRAYX", 0, 0);
  Bitmap bitmap;
  ASSERT_TRUE(FrameToBitmap(frame.view, bitmap));
  EXPECT_EQ(BitmapRow(bitmap, 0), (std::vector<uint8_t>{1, 1, 1}));
}

struct UnreadableCase {
  const char* name;
  FrameView view;
};

class UnreadableFrameTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFrameTest, LeavesTheBitmapAsItWas) {
  Bitmap bitmap(3, 1, PixelFormat::k24Bit);
  // A mark that shows whether a refused frame has touched the pixels.
  bitmap.Row(0)[0] = 99;
  std::vector<uint8_t> scratch;
  EXPECT_FALSE(FrameToBitmap(GetParam().view, bitmap));
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Row(0)[0], 99);
  // Both functions must refuse the same views, this one by returning null.
  EXPECT_EQ(PixelsForEngine(GetParam().view, scratch), nullptr);
}

uint8_t kSomePixels[64] = {};

// Each view breaks a different rule. In rows_shorter_than_pixels, 4 pixels of 3 bytes need 12
// bytes, but the stride is 6.
INSTANTIATE_TEST_SUITE_P(
    Frames, UnreadableFrameTest,
    ::testing::Values(UnreadableCase{"two_channels_bgr", {2, 2, 2, 0, "BGR", kSomePixels, 4}},
                      UnreadableCase{"rows_shorter_than_pixels", {4, 2, 3, 0, "BGR", kSomePixels, 6}},
                      UnreadableCase{"no_pixels", {2, 2, 3, 0, "BGR", nullptr, 6}},
                      UnreadableCase{"negative_width", {-2, 2, 3, 0, "BGR", kSomePixels, 6}},
                      UnreadableCase{"no_channels", {2, 2, 0, 0, "GRAY", kSomePixels, 2}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameToBitmapTest, ImpossibleSizeIsRefusedQuietly) {
  // The rows would not fit in memory: the bitmap refuses the size.
  uint8_t row[3] = {};
  // The stride matches the width, 3 * 2^30 bytes, so the view is consistent in itself; 2^20 such
  // rows make 3 * 2^50 bytes. Only 3 bytes really lie behind the pointer, so the refusal has to
  // come before pixels are read.
  const FrameView view{1 << 30, 1 << 20, 3, 0, "BGR", row, size_t{3} << 30};
  Bitmap bitmap(1, 1, PixelFormat::k24Bit);
  EXPECT_FALSE(FrameToBitmap(view, bitmap));
  EXPECT_EQ(bitmap.Width(), 1);
}

struct PackingCase {
  const char* name;
  int32_t height;
  int32_t origin;
  size_t padding;
  // True when the frame's own memory is returned. A single row needs no packing even if padded or
  // bottom-up, since there is no next row to reach and no order to turn.
  bool passed_as_is;
};

class PixelsForEngineTest : public ::testing::TestWithParam<PackingCase> {};

TEST_P(PixelsForEngineTest, GivesTightTopDownRows) {
  const PackingCase& c = GetParam();
  const Frame frame = MakeFrame(3, c.height, 3, "BGR", c.origin, c.padding);
  std::vector<uint8_t> scratch;
  const uint8_t* pixels = PixelsForEngine(frame.view, scratch);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels == frame.bytes.data(), c.passed_as_is);
  // Top row first: in memory order for origin 0, reversed for origin 1.
  std::vector<uint8_t> expected;
  for (int32_t r = 0; r < c.height; ++r) {
    const int32_t memory_row = c.origin == 1 ? c.height - 1 - r : r;
    // A row is 3 pixels of 3 bytes, so memory row r begins with 1 + 9r. For three rows with origin
    // 1 the first expected row is memory row 2, with 19 to 27.
    for (uint8_t i = 0; i < 9; ++i) expected.push_back(static_cast<uint8_t>(1 + memory_row * 9 + i));
  }
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, PixelsForEngineTest,
                         ::testing::Values(PackingCase{"tight_top_down", 3, 0, 0, true},
                                           PackingCase{"padded_rows", 3, 0, 3, false},
                                           PackingCase{"bottom_up", 3, 1, 0, false},
                                           PackingCase{"bottom_up_padded", 3, 1, 1, false},
                                           PackingCase{"one_row_padded", 1, 0, 3, true},
                                           PackingCase{"one_row_bottom_up", 1, 1, 0, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// One byte of padding forces the copy. Both frames have the same size, so the second fits the
// buffer already there: the address stays, the content is replaced, and pointers from an earlier
// call then show the newer frame.
TEST(PixelsForEngineTest, ReusesItsBufferFromFrameToFrame) {
  const Frame first = MakeFrame(5, 4, 3, "BGR", 0, 1, 1);
  const Frame second = MakeFrame(5, 4, 3, "BGR", 0, 1, 50);
  std::vector<uint8_t> scratch;
  const uint8_t* a = PixelsForEngine(first.view, scratch);
  const uint8_t* b = PixelsForEngine(second.view, scratch);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b[0], 50);
}

TEST(ViewOfTest, DescribesOpenCvFrames) {
  // OpenCV takes rows before columns, so this is 5 wide and 4 high, with 5 * 3 = 15 bytes a row.
  cv::Mat colour(4, 5, CV_8UC3);
  const FrameView view = ViewOf(colour);
  EXPECT_EQ(view.width, 5);
  EXPECT_EQ(view.height, 4);
  EXPECT_EQ(view.channels, 3);
  EXPECT_EQ(view.origin, 0);
  EXPECT_EQ(view.channel_order, "BGR");
  EXPECT_EQ(view.data, colour.data);
  EXPECT_EQ(view.row_stride, 15u);
  cv::Mat grey(4, 5, CV_8UC1);
  EXPECT_EQ(ViewOf(grey).channel_order, "GRAY");
  // A window into a wider picture keeps the wider rows' stride.
  cv::Mat wide(4, 9, CV_8UC3);
  cv::Mat part = wide(cv::Rect(1, 0, 5, 4));
  // 9 * 3 = 27 bytes from row to row, though the part uses just 15 of them.
  EXPECT_EQ(ViewOf(part).row_stride, 27u);
}

}  // namespace
}  // namespace pelorin
