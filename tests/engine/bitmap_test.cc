// The binding's bitmap: row layout, and the packing of its pixels for the
// engine.
#include "pelorin/bitmap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin {
namespace {

// The expected stride is the row's bytes rounded up to a multiple of four: five 24-bit pixels take
// 15 bytes and give 16, and 33 one-bit pixels take 5 bytes and give 8.
struct StrideCase {
  const char* name;
  PixelFormat format;
  int32_t width;
  size_t stride;
};

class BitmapStrideTest : public ::testing::TestWithParam<StrideCase> {};

TEST_P(BitmapStrideTest, RowsArePaddedToFourBytes) {
  const StrideCase& c = GetParam();
  Bitmap bitmap(c.width, 3, c.format);
  EXPECT_EQ(bitmap.Stride(), c.stride);
  // The signed difference also fixes the direction: a later row lies at a higher address, by
  // exactly one stride.
  EXPECT_EQ(bitmap.Row(1) - bitmap.Row(0), static_cast<ptrdiff_t>(c.stride));
  EXPECT_EQ(bitmap.Row(2) - bitmap.Row(1), static_cast<ptrdiff_t>(c.stride));
}

INSTANTIATE_TEST_SUITE_P(Formats, BitmapStrideTest,
                         ::testing::Values(StrideCase{"bits24_width5", PixelFormat::k24Bit, 5, 16},
                                           StrideCase{"bits24_width4", PixelFormat::k24Bit, 4, 12},
                                           StrideCase{"bits32_width2", PixelFormat::k32Bit, 2, 8},
                                           StrideCase{"bits8_width5", PixelFormat::k8Bit, 5, 8},
                                           StrideCase{"bits16_width3", PixelFormat::k16Bit, 3, 8},
                                           StrideCase{"bits15_width2", PixelFormat::k15Bit, 2, 4},
                                           StrideCase{"bits4_width9", PixelFormat::k4Bit, 9, 8},
                                           StrideCase{"bits1_width33", PixelFormat::k1Bit, 33, 8},
                                           StrideCase{"device_width3", PixelFormat::kDevice, 3, 12}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(BitmapTest, RowOutsideTheBitmapThrows) {
  Bitmap bitmap(2, 2, PixelFormat::k24Bit);
  EXPECT_THROW(bitmap.Row(-1), std::out_of_range);
  EXPECT_THROW(bitmap.Row(2), std::out_of_range);
  // A bitmap built without a size has no rows, so even index 0 is out of range.
  Bitmap empty;
  EXPECT_THROW(empty.Row(0), std::out_of_range);
}

TEST(BitmapTest, RefusedSizesLeaveTheBitmapAsItWas) {
  Bitmap bitmap(3, 2, PixelFormat::k24Bit);
  // A marked byte shows that a refused SetSize keeps the pixels as well as the dimensions.
  bitmap.Row(1)[0] = 42;
  EXPECT_THROW(bitmap.SetSize(-1, 2), std::invalid_argument);
  // Each side alone is an acceptable number, but together they ask for 2^40 pixels; this is a
  // length error, unlike the invalid negative width.
  EXPECT_THROW(bitmap.SetSize(1 << 20, 1 << 20), std::length_error);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.Row(1)[0], 42);
}

// Entry i of the 256 has i in its first three fields and 0 in the last. The one-bit palette has
// just the two ends, 0 and 255. Changing the format replaces the palette, and a 24-bit bitmap has
// none.
TEST(BitmapTest, PaletteFormatsStartWithAGreyPalette) {
  Bitmap bitmap(1, 1, PixelFormat::k8Bit);
  ASSERT_EQ(bitmap.Palette().size(), 256u);
  EXPECT_EQ(bitmap.Palette()[0], (PaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(bitmap.Palette()[200], (PaletteEntry{200, 200, 200, 0}));
  bitmap.SetPixelFormat(PixelFormat::k1Bit);
  ASSERT_EQ(bitmap.Palette().size(), 2u);
  EXPECT_EQ(bitmap.Palette()[1], (PaletteEntry{255, 255, 255, 0}));
  bitmap.SetPixelFormat(PixelFormat::k24Bit);
  EXPECT_TRUE(bitmap.Palette().empty());
}

struct BytesPerPixelCase {
  const char* name;
  PixelFormat format;
  int32_t bytes_per_pixel;  // 0: refused
};

class EngineBytesPerPixelTest : public ::testing::TestWithParam<BytesPerPixelCase> {};

TEST_P(EngineBytesPerPixelTest, FollowsTheFormat) {
  const BytesPerPixelCase& c = GetParam();
  if (c.bytes_per_pixel != 0) {
    EXPECT_EQ(EngineBytesPerPixel(c.format), c.bytes_per_pixel);
    return;
  }
  // Caught by hand because the message is checked too, which EXPECT_THROW does not do.
  try {
    EngineBytesPerPixel(c.format);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unsupported bitmap format");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineBytesPerPixelTest,
                         ::testing::Values(BytesPerPixelCase{"device", PixelFormat::kDevice, 0},
                                           BytesPerPixelCase{"bits1", PixelFormat::k1Bit, 0},
                                           BytesPerPixelCase{"bits4", PixelFormat::k4Bit, 0},
                                           BytesPerPixelCase{"bits8", PixelFormat::k8Bit, 1},
                                           BytesPerPixelCase{"bits15", PixelFormat::k15Bit, 0},
                                           BytesPerPixelCase{"bits16", PixelFormat::k16Bit, 2},
                                           BytesPerPixelCase{"bits24", PixelFormat::k24Bit, 3},
                                           BytesPerPixelCase{"bits32", PixelFormat::k32Bit, 4},
                                           BytesPerPixelCase{"custom", PixelFormat::kCustom, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// Fills every row byte, padding included: pixel bytes with row * 16 + column,
// padding with 0xEE so that a copied pad shows.
Bitmap Patterned(int32_t width, int32_t height, PixelFormat format) {
  Bitmap bitmap(width, height, format);
  // The bytes of a row that hold pixels; the rest of the stride is padding. For width 5 in 24 bits
  // that is 15 of 16 bytes, so the last byte of each row becomes 0xEE.
  const size_t used = static_cast<size_t>(width) * static_cast<size_t>(StorageBitsPerPixel(format)) / 8;
  for (int32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < bitmap.Stride(); ++i) {
      // Row 2, byte 14 gets 2 * 16 + 14 = 46. Values stay distinct while a row uses at most 16
      // bytes, which the widths in the table respect, so swapped or shifted rows show up.
      bitmap.Row(y)[i] = i < used ? static_cast<uint8_t>(y * 16 + static_cast<int>(i)) : 0xEE;
    }
  }
  return bitmap;
}

// Repeats the formula of Patterned without the padding; the two must be changed together.
std::vector<unsigned char> ExpectedStream(int32_t width, int32_t height, int32_t bytes_per_pixel) {
  std::vector<unsigned char> bytes;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t i = 0; i < width * bytes_per_pixel; ++i) bytes.push_back(static_cast<unsigned char>(y * 16 + i));
  }
  return bytes;
}

struct StreamCase {
  const char* name;
  PixelFormat format;
  int32_t width;
  int32_t height;
  int32_t bytes_per_pixel;
  // Width times height times bytes per pixel: 5 * 3 * 3 = 45 for bits24_5x3, where copied padding
  // would make it 48.
  size_t size;
};

class PixelStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PixelStreamTest, PacksRowsTopFirstWithoutPadding) {
  const StreamCase& c = GetParam();
  const Bitmap bitmap = Patterned(c.width, c.height, c.format);
  const PixelStream stream = BitmapToPixelStream(&bitmap);
  EXPECT_EQ(stream.bytes_per_pixel, c.bytes_per_pixel);
  EXPECT_EQ(stream.pixels.size(), c.size);
  EXPECT_EQ(stream.pixels, ExpectedStream(c.width, c.height, c.bytes_per_pixel));
}

// The last three rows have no pixels, yet still report the bytes per pixel of their format. The
// eight-bit row expects the stored index bytes themselves, not colours looked up in the palette.
INSTANTIATE_TEST_SUITE_P(Formats, PixelStreamTest,
                         ::testing::Values(StreamCase{"bits24_5x3", PixelFormat::k24Bit, 5, 3, 3, 45},
                                           StreamCase{"bits32_2x2", PixelFormat::k32Bit, 2, 2, 4, 16},
                                           StreamCase{"bits8_indices_3x2", PixelFormat::k8Bit, 3, 2, 1, 6},
                                           StreamCase{"bits16_3x2", PixelFormat::k16Bit, 3, 2, 2, 12},
                                           StreamCase{"bits24_empty", PixelFormat::k24Bit, 0, 0, 3, 0},
                                           StreamCase{"bits24_no_rows", PixelFormat::k24Bit, 4, 0, 3, 0},
                                           StreamCase{"bits8_no_columns", PixelFormat::k8Bit, 0, 5, 1, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// A null pointer is accepted and gives 0 bytes per pixel, which sets it apart from an empty
// bitmap.
TEST(PixelStreamTest, NullBitmapGivesNothing) {
  const PixelStream stream = BitmapToPixelStream(nullptr);
  EXPECT_TRUE(stream.pixels.empty());
  EXPECT_EQ(stream.bytes_per_pixel, 0);
}

// The format is judged even when there is nothing to pack, so an unsupported one does not slip
// through as an empty stream.
TEST(PixelStreamTest, EmptyBitmapInARefusedFormatStillThrows) {
  for (PixelFormat format : {PixelFormat::k1Bit, PixelFormat::k4Bit, PixelFormat::k15Bit, PixelFormat::kCustom}) {
    const Bitmap bitmap(0, 0, format);
    EXPECT_THROW(BitmapToPixelStream(&bitmap), std::runtime_error) << static_cast<int>(format);
  }
}

}  // namespace
}  // namespace pelorin
