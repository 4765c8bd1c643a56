// The picture core's BMP layouts: where palette and rows lie, and sides a
// file may claim up to 2^31, checked without overflow. The loader's table of
// broken files (tests/engine/picture_loader_test.cc) covers each refusal's
// wording through the binding.
#include "picture/bmp_layout.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/picture_files.h"

namespace pelorin {
namespace {

using test_support::BmpFile;
using test_support::MakeBmp;

constexpr int64_t kNoCap = std::numeric_limits<int64_t>::max();

BmpCheck Check(const std::string& file, int64_t cap = kNoCap) {
  return ReadBmpLayout(std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()), cap);
}

std::string WithLe32(std::string file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
  return file;
}

TEST(BmpLayoutTest, FindsThePaletteAndThePaddedRows) {
  BmpFile f;
  f.width = 3;
  f.height = -2;
  f.bits = 8;
  f.palette = {{1, 2, 3}, {4, 5, 6}};
  f.rows = {{0, 1, 0}, {1, 0, 1}};
  const BmpCheck check = Check(MakeBmp(f));
  ASSERT_EQ(check.fault, PictureFault::kNone) << check.error;
  const BmpLayout& layout = check.layout;
  EXPECT_EQ(layout.width, 3);
  EXPECT_EQ(layout.height, 2);
  EXPECT_TRUE(layout.top_down);
  EXPECT_EQ(layout.pixels, BmpPixels::k8Bit);
  EXPECT_EQ(layout.palette_at, 54u);
  EXPECT_EQ(layout.palette_entry_size, 4u);
  EXPECT_EQ(layout.palette_count, 2u);
  EXPECT_EQ(layout.pixels_at, 62u);
  EXPECT_EQ(layout.stride, 4u);
}

// Without a count, the palette runs up to the pixels; the core header's
// entries have three bytes.
TEST(BmpLayoutTest, APaletteWithoutACountEndsAtThePixels) {
  BmpFile f;
  f.width = 1;
  f.height = 1;
  f.bits = 4;
  f.header_size = 12;
  f.palette = {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}};
  f.rows = {{0x20}};
  const BmpCheck check = Check(MakeBmp(f));
  ASSERT_EQ(check.fault, PictureFault::kNone) << check.error;
  EXPECT_EQ(check.layout.palette_at, 26u);
  EXPECT_EQ(check.layout.palette_entry_size, 3u);
  EXPECT_EQ(check.layout.palette_count, 3u);
  EXPECT_EQ(check.layout.pixels_at, 35u);
}

struct Claim {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint16_t bits;
  int64_t cap;
  PictureFault fault;
  const char* error;
};

class ClaimedSizeTest : public testing::TestWithParam<Claim> {};

// Headers alone, claiming sides up to the largest a file can hold: refused
// as too large before anything else is read, or as cut short, never
// accepted on a product that wrapped around.
TEST_P(ClaimedSizeTest, IsRefusedForWhatItIs) {
  const Claim& c = GetParam();
  BmpFile f;
  f.bits = c.bits;
  const std::string file = WithLe32(WithLe32(MakeBmp(f), 18, c.width), 22, c.height);
  const BmpCheck check = Check(file, c.cap);
  EXPECT_EQ(check.fault, c.fault);
  if (c.fault == PictureFault::kTooLarge) {
    EXPECT_EQ(int64_t{check.layout.width}, int64_t{static_cast<int32_t>(c.width)});
    EXPECT_EQ(check.error, PictureTooLarge(check.layout.width, check.layout.height, c.cap));
  } else {
    EXPECT_EQ(check.error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ClaimedSizeTest,
    testing::Values(Claim{"WidestAndTallest", 0x7FFFFFFF, 0x7FFFFFFF, 32, kNoCap, PictureFault::kCorrupt,
                          "pixel data truncated"},
                    Claim{"WidestOneRow", 0x7FFFFFFF, 1, 1, kNoCap, PictureFault::kCorrupt, "pixel data truncated"},
                    Claim{"TallestTopDown", 1, 0x80000001, 24, kNoCap, PictureFault::kCorrupt, "pixel data truncated"},
                    // Its rows, made positive, would be one more than any side may be.
                    Claim{"MostNegativeHeight", 1, 0x80000000, 24, kNoCap, PictureFault::kCorrupt, "bad size"},
                    Claim{"NegativeWidth", 0xFFFFFFFF, 1, 24, kNoCap, PictureFault::kCorrupt, "bad size"},
                    Claim{"BeyondTheCap", 100000, 100000, 24, int64_t{1} << 26, PictureFault::kTooLarge, ""},
                    Claim{"BeyondTheCapTopDown", 70000, static_cast<uint32_t>(-1000), 8, 69'999'999,
                          PictureFault::kTooLarge, ""}),
    [](const testing::TestParamInfo<Claim>& row) { return row.param.name; });

TEST(BmpLayoutTest, MasksMustLieInsideTheFile) {
  BmpFile f;
  f.width = 1;
  f.height = 1;
  f.bits = 32;
  f.compression = 3;
  f.masks = {0xFF0000, 0xFF00, 0xFF};
  f.rows = {{1, 2, 3, 4}};
  std::string file = MakeBmp(f);
  ASSERT_EQ(Check(file).fault, PictureFault::kNone);
  // The masks cut off, and the pixel offset moved onto them.
  file.resize(58);
  file = WithLe32(file, 10, 54);
  EXPECT_EQ(Check(file).error, "bit field masks truncated");
}

}  // namespace
}  // namespace pelorin
