// Picture formats and sizes from encoded file headers.
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/crafted_jpeg.h"
#include "picture/picture_header.h"

namespace pelorin {
namespace {

using Bytes = std::vector<unsigned char>;

// The casts keep the low byte of each shift, so a value above 65535 would lose its upper bits. 480
// is 0x01E0 and gives 01 E0.
Bytes Be16(uint32_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }
Bytes Be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v)};
}
Bytes Le16(uint32_t v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; }
// Negative BMP sides arrive here already wrapped to unsigned, and the same bits go out low byte
// first: -600 is 0xFFFFFDA8 and gives A8 FD FF FF.
Bytes Le32(uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 24)};
}
// Joins the parts in order. Since each part is a Bytes, a braced list such as {8} is one byte of
// value 8, not eight bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A JPEG segment: marker then length-prefixed payload.
Bytes Segment(unsigned char marker, const Bytes& payload) {
  // A JPEG segment length counts its own two bytes but not the marker, hence the 2. The 14 payload
  // bytes of kApp0 give a length of 16.
  return Cat({{0xFF, marker}, Be16(static_cast<uint32_t>(payload.size() + 2)), payload});
}
// A frame header stores the height before the width, the reverse of the parameter order here. One
// precision byte comes first and three components of three bytes each follow the sides, so the
// payload is 15 bytes.
Bytes Sof(unsigned char marker, uint32_t width, uint32_t height) {
  return Segment(marker, Cat({{8}, Be16(height), Be16(width), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}}));
}
const Bytes kSoi = {0xFF, 0xD8};
const Bytes kApp0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
// Parentheses matter here: Bytes(65, 1) is 65 bytes of value 1, while braces would make two bytes.
// That is one id byte and the 64 entries of a quantisation table.
const Bytes kDqt = Segment(0xDB, Bytes(65, 1));
const Bytes kDht = Segment(0xC4, Bytes(20, 0));

// The signature, chunk length and chunk type take 16 bytes, so the width lies at 16 to 19 and the
// height at 20 to 23. The checksum is left zero, so the cases that expect a size hold only if the
// reader does not verify it.
Bytes Png(uint32_t width, uint32_t height) {
  return Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Be32(13), {'I', 'H', 'D', 'R'}, Be32(width),
              Be32(height), {8, 2, 0, 0, 0}, Be32(0)});
}
// The 14-byte file header and the 40-byte info header make 54 bytes, with the width at 18 and the
// height at 22. No rows follow, since the size must come from the headers alone.
Bytes Bmp(uint32_t width, uint32_t height) {
  return Cat({{'B', 'M'}, Le32(70), Le32(0), Le32(54), Le32(40), Le32(width), Le32(height), Le16(1), Le16(24),
              Bytes(24, 0)});
}
// The core header has 16-bit sides, so the width lies at 18 and the height at 20, and the whole is
// 26 bytes long.
Bytes BmpCore(uint32_t width, uint32_t height) {
  return Cat({{'B', 'M'}, Le32(40), Le32(0), Le32(26), Le32(12), Le16(width), Le16(height), Le16(1), Le16(24)});
}

// One file and the width and height it must yield, in that order; nullopt means that the reader
// must report nothing.
struct Header {
  const char* name;
  Bytes bytes;
  std::optional<std::pair<int32_t, int32_t>> size;
};

class PictureHeaderTest : public testing::TestWithParam<Header> {};

TEST_P(PictureHeaderTest, ReadsWidthAndHeight) {
  const std::optional<PictureHeader> size = ReadPictureHeader(GetParam().bytes);
  // An assertion, because the lines below dereference both optionals: once the two agree, testing
  // one of them is enough.
  ASSERT_EQ(size.has_value(), GetParam().size.has_value());
  if (size) {
    EXPECT_EQ(size->width, GetParam().size->first);
    EXPECT_EQ(size->height, GetParam().size->second);
  }
}

using WH = std::pair<int32_t, int32_t>;

// Works on its own copy. Keep must not exceed the size, or resize would append zeros instead of
// cutting.
Bytes Cut(Bytes bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// The cuts end inside a field: 10 bytes of JPEG keep one of the two width bytes, 23 of PNG and 25
// of BMP lack the last height byte, and 21 of the core BMP lack the second. In
// JpegStuffingIsNoSegment the false length 8, counted from offset 4, would lead to offset 12,
// exactly where the hidden frame header starts.
INSTANTIATE_TEST_SUITE_P(
    Files, PictureHeaderTest,
    testing::Values(
        Header{"JpegBaseline", Cat({kSoi, kApp0, kDqt, Sof(0xC0, 640, 480), kDht}), WH{640, 480}},
        Header{"JpegProgressive", Cat({kSoi, kApp0, Sof(0xC2, 33, 17)}), WH{33, 17}},
        Header{"JpegLargest", Cat({kSoi, Sof(0xC1, 65535, 65535)}), WH{65535, 65535}},
        Header{"JpegFillBytes", Cat({kSoi, {0xFF, 0xFF}, kApp0, Sof(0xC0, 5, 6)}), WH{5, 6}},
        Header{"JpegRestartMarkerSkipped", Cat({kSoi, {0xFF, 0xD0}, Sof(0xC0, 7, 8)}), WH{7, 8}},
        // DHT, JPG and DAC share the frame marker range but are no frames.
        Header{"JpegTablesBeforeFrame", Cat({kSoi, kDht, Segment(0xCC, {0, 0}), Sof(0xC0, 9, 10)}), WH{9, 10}},
        Header{"JpegHeightFromDnl", Cat({kSoi, Sof(0xC0, 9, 0)}), std::nullopt},
        Header{"JpegZeroWidth", Cat({kSoi, Sof(0xC0, 0, 9)}), std::nullopt},
        Header{"JpegScanBeforeFrame", Cat({kSoi, Segment(0xDA, {1, 2, 3}), Sof(0xC0, 9, 10)}), std::nullopt},
        Header{"JpegEndBeforeFrame", Cat({kSoi, {0xFF, 0xD9}, Sof(0xC0, 9, 10)}), std::nullopt},
        Header{"JpegOnlyStart", kSoi, std::nullopt},
        Header{"JpegCutInFrame", Cut(Cat({kSoi, Sof(0xC0, 9, 10)}), 10), std::nullopt},
        Header{"JpegCutInLength", Cut(Cat({kSoi, kApp0}), 5), std::nullopt},
        Header{"JpegLengthPastEnd", Cat({kSoi, {0xFF, 0xE1, 0xFF, 0xFF, 0}}), std::nullopt},
        Header{"JpegLengthBelowTwo", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, Sof(0xC0, 1, 1)}), std::nullopt},
        Header{"JpegShortFrame", Cat({kSoi, Segment(0xC0, {8, 0, 1})}), std::nullopt},
        Header{"JpegGarbageBetweenSegments", Cat({kSoi, kApp0, {0x12}, Sof(0xC0, 1, 1)}), std::nullopt},
        Header{"JpegTrailingFill", Cat({kSoi, {0xFF, 0xFF, 0xFF}}), std::nullopt},
        // libjpeg skips `FF 00` and the bytes after it as stray data; taken
        // as a segment, its "length" would lead to a frame header hidden in
        // the next segment's data, while libjpeg reads the real one later.
        Header{"JpegStuffingIsNoSegment",
               Cat({kSoi, {0xFF, 0x00, 0x00, 0x08}, Segment(0xE1, Cat({{0, 0}, Sof(0xC0, 8, 8)})),
                    Sof(0xC2, 16000, 16000)}),
               std::nullopt},
        Header{"JpegReservedMarker", Cat({kSoi, Segment(0x4F, {0, 0}), Sof(0xC0, 9, 10)}), std::nullopt},
        Header{"JpegSecondStart", Cat({kSoi, kSoi, Sof(0xC0, 9, 10)}), std::nullopt},
        Header{"Png", Png(1920, 1080), WH{1920, 1080}},
        Header{"PngLargest", Png(0x7FFFFFFF, 1), WH{0x7FFFFFFF, 1}},
        Header{"PngBeyondInt32", Png(0x80000000u, 1), std::nullopt},
        Header{"PngZeroHeight", Png(5, 0), std::nullopt},
        Header{"PngCut", Cut(Png(5, 5), 23), std::nullopt},
        Header{"PngOtherFirstChunk",
               [] {
                 // Only the chunk type at bytes 12 to 15 changes, from IHDR to IDAT. The sides
                 // stay valid, so a refusal can come only from the type.
                 Bytes b = Png(5, 5);
                 b[12] = 'I';
                 b[13] = 'D';
                 b[14] = 'A';
                 b[15] = 'T';
                 return b;
               }(),
               std::nullopt},
        Header{"Bmp", Bmp(800, 600), WH{800, 600}},
        Header{"BmpTopDown", Bmp(800, static_cast<uint32_t>(-600)), WH{800, 600}},
        Header{"BmpMostNegativeHeight", Bmp(800, 0x80000000u), std::nullopt},
        Header{"BmpNegativeWidth", Bmp(static_cast<uint32_t>(-800), 600), std::nullopt},
        Header{"BmpCore", BmpCore(320, 200), WH{320, 200}},
        Header{"BmpCoreCut", Cut(BmpCore(320, 200), 21), std::nullopt},
        Header{"BmpCut", Cut(Bmp(800, 600), 25), std::nullopt},
        Header{"BmpUnknownHeaderSize",
               [] {
                 Bytes b = Bmp(8, 6);
                 // Lowers the header size from 40 to 8, which is neither of the two sizes the
                 // other BMP cases use; the sides stay in place.
                 b[14] = 8;
                 return b;
               }(),
               std::nullopt},
        Header{"Empty", Bytes{}, std::nullopt},
        Header{"Text", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt},
        Header{"Gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0}, std::nullopt}),
    [](const testing::TestParamInfo<Header>& row) { return std::string(row.param.name); });

TEST(PictureHeaderJpeg, ReadsWhatLibjpegWrites) {
  for (const bool progressive : {false, true}) {
    // Neither side is a multiple of 8, so a size rounded up to whole blocks (40 x 24) would fail,
    // and so would swapped sides.
    const std::optional<PictureHeader> size = ReadPictureHeader(
        pelorin::test_support::EncodeJpeg({.width = 37, .height = 23, .components = 3, .progressive = progressive}));
    ASSERT_TRUE(size.has_value()) << "progressive " << progressive;
    EXPECT_EQ(size->width, 37);
    EXPECT_EQ(size->height, 23);
  }
}

// Every photograph of the shared data set, against libjpeg's own header reading.
TEST(PictureHeaderJpeg, AgreesWithLibjpegOnTheSharedPhotographs) {
  const std::filesystem::path root = ALPR_SHARED_DATA;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no shared data at " << root;
  int checked = 0;
  for (const char* country : {"eu", "us"}) {
    if (!std::filesystem::is_directory(root / country)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / country)) {
      // The match is exact: files ending in .JPG or .jpeg are passed over and not counted.
      if (entry.path().extension() != ".jpg") continue;
      std::ifstream file(entry.path(), std::ios::binary);
      Bytes bytes(static_cast<size_t>(entry.file_size()));
      file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // A short read sets the stream's fail bit, so a partly filled buffer stops here and never
      // reaches either reader.
      ASSERT_TRUE(file) << entry.path();

      jpeg_decompress_struct info{};
      jpeg_error_mgr error{};
      // The error manager must be in place before the object is created, because creation may
      // already report through it. The standard manager ends the process on a fatal error, so a
      // photograph libjpeg cannot read stops the whole test program.
      info.err = jpeg_std_error(&error);
      jpeg_create_decompress(&info);
      // libjpeg reads straight from this buffer without copying it, so bytes must outlive the
      // header reading.
      jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
      jpeg_read_header(&info, TRUE);
      const auto width = static_cast<int32_t>(info.image_width);
      const auto height = static_cast<int32_t>(info.image_height);
      // Released before the assertion below, which returns from the test when it fails and would
      // otherwise leak the object.
      jpeg_destroy_decompress(&info);

      const std::optional<PictureHeader> size = ReadPictureHeader(bytes);
      ASSERT_TRUE(size.has_value()) << entry.path();
      EXPECT_EQ(size->width, width) << entry.path();
      EXPECT_EQ(size->height, height) << entry.path();
      ++checked;
    }
  }
  // Without this, a directory with no matching files would count as a pass although nothing was
  // compared.
  if (checked == 0) GTEST_SKIP() << "no photographs in " << root;
}

// What OpenCV's encoders write, in each of the three formats.
std::vector<unsigned char> Encode(const char* extension, cv::Size size) {
  std::vector<unsigned char> bytes;
  // The extension picks the encoder. cv::Size is width first, so {37, 21} makes 37 columns and 21
  // rows.
  cv::imencode(extension, cv::Mat(size, CV_8UC3, cv::Scalar(10, 20, 30)), bytes);
  return bytes;
}

struct FormatCase {
  const char* name;
  const char* extension;
  PictureFormat format;
};

class EncodedHeaderTest : public testing::TestWithParam<FormatCase> {};

TEST_P(EncodedHeaderTest, ReadsTheFormatAndTheDeclaredSize) {
  const Bytes bytes = Encode(GetParam().extension, {37, 21});
  const std::optional<PictureHeader> header = ReadPictureHeader(bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->format, GetParam().format);
  EXPECT_EQ(header->width, 37);
  EXPECT_EQ(header->height, 21);
  EXPECT_EQ(header->Pixels(), 37 * 21);
}

// In a BMP, 12 bytes end before the info header at 14; in a PNG, before the type of the first
// chunk.
TEST_P(EncodedHeaderTest, HeaderCutShortGivesNothing) {
  const Bytes bytes = Encode(GetParam().extension, {37, 21});
  // Shorter than any of the three formats needs to reach its size fields.
  EXPECT_FALSE(ReadPictureHeader(std::span(bytes.data(), 12)).has_value());
}

// Runs both parameterised tests above for each format, six in all.
INSTANTIATE_TEST_SUITE_P(Formats, EncodedHeaderTest,
                         testing::Values(FormatCase{"Jpeg", ".jpg", PictureFormat::kJpeg},
                                         FormatCase{"Png", ".png", PictureFormat::kPng},
                                         FormatCase{"Bmp", ".bmp", PictureFormat::kBmp}),
                         [](const testing::TestParamInfo<FormatCase>& row) { return row.param.name; });

// A plain TEST, so it runs once and has no parameter to read.
TEST(EncodedHeaderTest, OtherFormatsAndNullGiveNothing) {
  const Bytes tiff = Encode(".tiff", {8, 8});
  EXPECT_FALSE(ReadPictureHeader(tiff).has_value());
  const unsigned char text[] = "hello, world";
  EXPECT_FALSE(ReadPictureHeader(text).has_value());
  EXPECT_FALSE(ReadPictureHeader(std::span<const unsigned char>()).has_value());
}

TEST(EncodedHeaderTest, PngClaimingAGiantPictureIsReportedAsClaimed) {
  // The width of 4 is stored as 00 00 00 04 from byte 16, so the change below makes it 0x7F000004.
  // The chunk's checksum is not updated to match.
  Bytes png = Encode(".png", {4, 4});
  png[16] = 0x7F;  // width 0x7Fxxxxxx
  std::optional<PictureHeader> header = ReadPictureHeader(png);
  ASSERT_TRUE(header.has_value());
  EXPECT_GT(header->width, 1 << 30);
  // 0x7F000004 times the height of 4 is 8522825744, which needs 64 bits.
  EXPECT_GT(header->Pixels(), int64_t{1} << 31);  // no int overflow
  png[16] = 0xFF;  // beyond int32: no size at all, never a negative one
  EXPECT_FALSE(ReadPictureHeader(png).has_value());
}

TEST(EncodedHeaderTest, BmpStoredTopDownHasAPositiveHeight) {
  Bytes bmp = Encode(".bmp", {5, 3});
  const int32_t height = -3;
  // Copies the height in the host's byte order, which matches the file's on a little-endian
  // machine. The rows themselves stay as encoded, since only the header is read.
  std::memcpy(&bmp[22], &height, 4);
  const std::optional<PictureHeader> header = ReadPictureHeader(bmp);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->width, 5);
  EXPECT_EQ(header->height, 3);
}

TEST(EncodedHeaderTest, JpegSegmentLengthsAreFollowedNotTrusted) {
  // SOI, then an APP0 segment whose length runs past the end.
  const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0x00};
  // The length 0x7FFF, counted from offset 4, would end at 32771 in an array of seven bytes.
  EXPECT_FALSE(ReadPictureHeader(bytes).has_value());
  // A zero segment length would loop for ever if taken as is.
  const unsigned char zero[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xE0, 0x00, 0x00};
  EXPECT_FALSE(ReadPictureHeader(zero).has_value());
}

}  // namespace
}  // namespace pelorin
