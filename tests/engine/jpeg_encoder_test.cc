// The JPEG form in which RecognizeBitmap submits bitmaps.
#include "engine/jpeg_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/picture_loader.h"

namespace pelorin {
namespace {

using ::testing::HasSubstr;

// The segments before the scan: marker code and the segment's bytes.
struct Segment {
  // The code that follows the 0xFF byte, for example 0xC0 for a baseline frame.
  uint8_t marker;
  // The payload only, without the marker and the two length bytes.
  std::vector<uint8_t> body;
};

// Steps from segment to segment by their stored lengths. It stops quietly at the first thing that
// does not fit, so callers must check that they found what they need.
std::vector<Segment> HeaderSegments(const std::vector<unsigned char>& jpeg) {
  std::vector<Segment> segments;
  // Skips the start-of-image marker FF D8, which carries no length.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    // The length is big-endian and counts its own two bytes but not the marker. A length of 67
    // therefore means a body of 65 bytes, and the next marker lies 2 + 67 bytes on.
    const size_t length = (jpeg[at + 2] << 8) | jpeg[at + 3];
    // A length under 2 could not even cover itself, and one past the end would make the copy below
    // read outside the buffer.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    segments.push_back({marker, {jpeg.begin() + at + 4, jpeg.begin() + at + 2 + length}});
    // Compressed data follows the scan header, and it is not divided into segments with lengths.
    if (marker == 0xDA) break;  // start of scan
    at += 2 + length;
  }
  return segments;
}

// Pixels are stored blue, green, red. Writing through Row keeps this independent of any padding
// between rows.
Bitmap Filled(int32_t width, int32_t height, uint8_t blue, uint8_t green, uint8_t red) {
  Bitmap bitmap(width, height, PixelFormat::k24Bit);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bitmap.Row(y)[3 * x] = blue;
      bitmap.Row(y)[3 * x + 1] = green;
      bitmap.Row(y)[3 * x + 2] = red;
    }
  }
  return bitmap;
}

// Neither 37 nor 21 is a multiple of 8, so the header must hold the bitmap's real size and not one
// rounded up to whole blocks.
TEST(JpegEncoderTest, WritesABaselineColourFileOfTheBitmapsSize) {
  const Bitmap bitmap = Filled(37, 21, 1, 2, 3);
  const std::vector<unsigned char> jpeg = EncodeJpeg(&bitmap);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);

  bool baseline = false;
  for (const Segment& segment : HeaderSegments(jpeg)) {
    EXPECT_NE(segment.marker, 0xC2) << "progressive";
    if (segment.marker != 0xC0) continue;
    baseline = true;
    // A frame header begins with the sample precision, then height before width, two bytes each,
    // then the number of components. Six bytes are enough for these.
    ASSERT_GE(segment.body.size(), 6u);
    EXPECT_EQ(segment.body[0], 8);                                     // bits per sample
    EXPECT_EQ((segment.body[1] << 8) | segment.body[2], 21);           // height
    EXPECT_EQ((segment.body[3] << 8) | segment.body[4], 37);           // width
    EXPECT_EQ(segment.body[5], 3) << "colour, not grayscale";          // components
  }
  // Without this the loop would also pass for a file that has no baseline frame at all.
  EXPECT_TRUE(baseline);
}

TEST(JpegEncoderTest, UsesQualityNinety) {
  // Quality 90 scales the standard tables to 20 %, rounded down after
  // adding a half: luminance 16 (first) -> 3 and 99 (last in zigzag order)
  // -> 20, chrominance 17 (first) -> 3.
  const Bitmap bitmap = Filled(8, 8, 0, 0, 0);
  const std::vector<unsigned char> jpeg = EncodeJpeg(&bitmap);
  std::vector<std::vector<uint8_t>> tables;
  for (const Segment& segment : HeaderSegments(jpeg)) {
    if (segment.marker != 0xDB) continue;
    // Each 8-bit table takes 65 bytes: one for precision and id, then 64 values. A segment may
    // hold several tables, hence the step.
    for (size_t at = 0; at + 65 <= segment.body.size(); at += 65) {
      tables.emplace_back(segment.body.begin() + at + 1, segment.body.begin() + at + 65);
    }
  }
  ASSERT_EQ(tables.size(), 2u);
  // (16 * 20 + 50) / 100 = 3 in whole numbers. In the same way 99 gives 2030 / 100 = 20, and the
  // chrominance 17 gives 390 / 100 = 3.
  EXPECT_EQ(tables[0][0], 3);
  EXPECT_EQ(tables[0][63], 20);
  EXPECT_EQ(tables[1][0], 3);
}

// Blue 20 and red 230 lie far apart, so swapped channels would miss by 210, well beyond the
// tolerance of 6 allowed for lossy coding.
TEST(JpegEncoderTest, DecodesBackWithRedAndBlueInPlace) {
  const Bitmap bitmap = Filled(24, 16, 20, 40, 230);  // red
  const std::vector<unsigned char> jpeg = EncodeJpeg(&bitmap);
  const Bitmap decoded = DecodeJpeg(jpeg);
  ASSERT_EQ(decoded.Width(), 24);
  ASSERT_EQ(decoded.Height(), 16);
  EXPECT_NEAR(decoded.Row(5)[3 * 7], 20, 6);
  EXPECT_NEAR(decoded.Row(5)[3 * 7 + 1], 40, 6);
  EXPECT_NEAR(decoded.Row(5)[3 * 7 + 2], 230, 6);
}

// One stored pixel format and the blue, green and red bytes expected after widening.
struct ConversionCase {
  const char* name;
  PixelFormat format;
  std::vector<uint8_t> first_pixel;  // stored bytes of pixel 0
  std::array<uint8_t, 3> bgr;        // what the 24-bit copy holds
};

class Bgr24Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Bgr24Test, WidensEveryFormat) {
  const ConversionCase& c = GetParam();
  Bitmap bitmap(2, 1, c.format);
  // Formats with a palette get a recognisable colour at index 1, and their rows store a first
  // pixel of index 1. The other formats have an empty palette and skip this.
  if (!bitmap.Palette().empty()) {
    bitmap.Palette()[1] = PaletteEntry{11, 22, 33, 0};
  }
  // Only the bytes of pixel 0 are set, so only that pixel is compared below.
  std::copy(c.first_pixel.begin(), c.first_pixel.end(), bitmap.Row(0));
  const Bitmap copy = ToBgr24(bitmap);
  ASSERT_EQ(copy.Format(), PixelFormat::k24Bit);
  ASSERT_EQ(copy.Width(), 2);
  EXPECT_EQ(copy.Row(0)[0], c.bgr[0]);
  EXPECT_EQ(copy.Row(0)[1], c.bgr[1]);
  EXPECT_EQ(copy.Row(0)[2], c.bgr[2]);
}

// The first pixel sits in the highest bits: 0x80 is index 1 at 1 bit, 0x10 at 4 bits. The 15- and
// 16-bit values are little-endian, so 00 7C is 0x7C00, the top five-bit field of 15 bits, and E0
// 07 is 0x07E0, the six green bits. A full field must widen to 255, not 248.
INSTANTIATE_TEST_SUITE_P(
    Formats, Bgr24Test,
    ::testing::Values(ConversionCase{"bits1_index_1", PixelFormat::k1Bit, {0x80}, {11, 22, 33}},
                      ConversionCase{"bits4_index_1", PixelFormat::k4Bit, {0x10}, {11, 22, 33}},
                      ConversionCase{"bits8_index_1", PixelFormat::k8Bit, {1}, {11, 22, 33}},
                      ConversionCase{"bits15_pure_red", PixelFormat::k15Bit, {0x00, 0x7C}, {0, 0, 255}},
                      ConversionCase{"bits15_pure_blue", PixelFormat::k15Bit, {0x1F, 0x00}, {255, 0, 0}},
                      ConversionCase{"bits16_pure_green", PixelFormat::k16Bit, {0xE0, 0x07}, {0, 255, 0}},
                      ConversionCase{"bits16_pure_red", PixelFormat::k16Bit, {0x00, 0xF8}, {0, 0, 255}},
                      ConversionCase{"bits24", PixelFormat::k24Bit, {1, 2, 3}, {1, 2, 3}},
                      ConversionCase{"bits32_fourth_byte_dropped", PixelFormat::k32Bit, {1, 2, 3, 4}, {1, 2, 3}}),
    [](const auto& row) { return std::string(row.param.name); });

// A zero on either side gives an empty result instead of an exception.
TEST(JpegEncoderTest, EmptyBitmapsGiveNoBytes) {
  for (auto [width, height] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
    const Bitmap bitmap(width, height, PixelFormat::k24Bit);
    EXPECT_TRUE(EncodeJpeg(&bitmap).empty()) << width << " x " << height;
  }
}

// The two exception types are unrelated below std::exception: a null pointer is a caller's
// mistake, std::invalid_argument, while an unsupported format or size is a std::runtime_error.
TEST(JpegEncoderTest, RefusesWhatItCannotEncode) {
  EXPECT_THROW(EncodeJpeg(nullptr), std::invalid_argument);
  const Bitmap custom(2, 2, PixelFormat::kCustom);
  EXPECT_THROW(EncodeJpeg(&custom), std::runtime_error);
  // libjpeg's own refusal comes back as an exception with its message.
  const Bitmap too_wide(70000, 1, PixelFormat::k24Bit);
  // Written as a try block because the message is checked too. A width of 70000 is above libjpeg's
  // limit of 65500, which the message names.
  try {
    EncodeJpeg(&too_wide);
    FAIL() << "encoded";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("JPEG encoder: "));
    EXPECT_THAT(error.what(), HasSubstr("65500"));
  }
}

TEST(JpegEncoderTest, LargerPicturesGrowTheBufferIntact) {
  // Noise does not compress: the output passes the first 64 KiB chunk.
  Bitmap bitmap(400, 300, PixelFormat::k24Bit);
  // The fixed seed gives the same noise on each run. The top byte is used because the low bits of
  // such a generator repeat after short periods.
  uint32_t state = 12345;
  for (int32_t y = 0; y < 300; ++y) {
    // 400 pixels of 3 bytes make 1200 bytes a row.
    for (size_t i = 0; i < 1200; ++i) {
      state = state * 1103515245u + 12345u;
      bitmap.Row(y)[i] = static_cast<uint8_t>(state >> 24);
    }
  }
  const std::vector<unsigned char> jpeg = EncodeJpeg(&bitmap);
  // Makes sure that the output really outgrew the first chunk; otherwise the decoding below would
  // say nothing about growth.
  EXPECT_GT(jpeg.size(), 64u * 1024u);
  const Bitmap decoded = DecodeJpeg(jpeg);
  EXPECT_EQ(decoded.Width(), 400);
  EXPECT_EQ(decoded.Height(), 300);
}

}  // namespace
}  // namespace pelorin
