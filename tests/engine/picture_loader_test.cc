// Reading BMP and JPEG files into bitmaps, and refusing what is broken.
#include "engine/picture_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jpeg_encoder.h"
#include "tests/support/crafted_jpeg.h"
#include "tests/support/picture_files.h"
#include "tests/support/scratch_dir.h"

namespace pelorin {
namespace {

using test_support::BmpFile;
using test_support::MakeBmp;
using test_support::MakeGreyJpeg;
using test_support::ScratchDir;

using ::testing::HasSubstr;

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint8_t> RowBytes(const Bitmap& bitmap, int32_t y, size_t count) {
  return {bitmap.Row(y), bitmap.Row(y) + count};
}

struct BmpCase {
  const char* name;
  BmpFile file;
  PixelFormat format;
  std::vector<std::vector<uint8_t>> rows_top_first;  // leading bytes of each bitmap row
  std::vector<PaletteEntry> palette_start;           // the first palette entries expected
};

class BmpDecodeTest : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpDecodeTest, KeepsTheFilesFormatAndPutsTheTopRowFirst) {
  const BmpCase& c = GetParam();
  const Bitmap bitmap = DecodeBmp(Bytes(MakeBmp(c.file)));
  EXPECT_EQ(bitmap.Format(), c.format);
  EXPECT_EQ(bitmap.Width(), c.file.width);
  ASSERT_EQ(bitmap.Height(), static_cast<int32_t>(c.rows_top_first.size()));
  for (size_t y = 0; y < c.rows_top_first.size(); ++y) {
    EXPECT_EQ(RowBytes(bitmap, static_cast<int32_t>(y), c.rows_top_first[y].size()), c.rows_top_first[y])
        << "row " << y;
  }
  ASSERT_GE(bitmap.Palette().size(), c.palette_start.size());
  for (size_t i = 0; i < c.palette_start.size(); ++i) EXPECT_EQ(bitmap.Palette()[i], c.palette_start[i]) << i;
}

BmpFile Bmp(int32_t width, int32_t height, uint16_t bits, std::vector<std::vector<uint8_t>> rows) {
  BmpFile file;
  file.width = width;
  file.height = height;
  file.bits = bits;
  file.rows = std::move(rows);
  return file;
}

BmpFile WithPalette(BmpFile file, std::vector<std::array<uint8_t, 3>> palette) {
  file.palette = std::move(palette);
  return file;
}

BmpFile WithMasks(BmpFile file, uint32_t red, uint32_t green, uint32_t blue) {
  file.compression = 3;
  file.masks = {red, green, blue};
  return file;
}

BmpFile WithHeader(BmpFile file, uint32_t header_size) {
  file.header_size = header_size;
  return file;
}

const std::vector<uint8_t> kLow = {1, 2, 3, 4, 5, 6};
const std::vector<uint8_t> kHigh = {7, 8, 9, 10, 11, 12};

INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpDecodeTest,
    ::testing::Values(
        BmpCase{"bits24_bottom_up", Bmp(2, 2, 24, {kLow, kHigh}), PixelFormat::k24Bit, {kHigh, kLow}, {}},
        BmpCase{"bits24_top_down", Bmp(2, -2, 24, {kLow, kHigh}), PixelFormat::k24Bit, {kLow, kHigh}, {}},
        BmpCase{"bits24_version5_header", WithHeader(Bmp(2, 2, 24, {kLow, kHigh}), 124), PixelFormat::k24Bit,
                {kHigh, kLow}, {}},
        BmpCase{"bits8_palette", WithPalette(Bmp(3, 1, 8, {{2, 0, 1}}), {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
                PixelFormat::k8Bit, {{2, 0, 1}}, {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {0, 0, 0, 0}}},
        BmpCase{"bits8_core_header", WithHeader(WithPalette(Bmp(2, 1, 8, {{1, 0}}), {{9, 8, 7}, {6, 5, 4}}), 12),
                PixelFormat::k8Bit, {{1, 0}}, {{9, 8, 7, 0}, {6, 5, 4, 0}}},
        BmpCase{"bits4_palette", WithPalette(Bmp(3, 1, 4, {{0x01, 0x10}}), {{0, 0, 0}, {255, 255, 255}}),
                PixelFormat::k4Bit, {{0x01, 0x10}}, {{0, 0, 0, 0}, {255, 255, 255, 0}}},
        BmpCase{"bits1_palette", WithPalette(Bmp(10, 1, 1, {{0xA0, 0x40}}), {{10, 20, 30}, {40, 50, 60}}),
                PixelFormat::k1Bit, {{0xA0, 0x40}}, {{10, 20, 30, 0}, {40, 50, 60, 0}}},
        BmpCase{"bits16_plain_is_15_bits", Bmp(1, 1, 16, {{0x1F, 0x7C}}), PixelFormat::k15Bit, {{0x1F, 0x7C}}, {}},
        BmpCase{"bits16_fields_555", WithMasks(Bmp(1, 1, 16, {{0x1F, 0x7C}}), 0x7C00, 0x03E0, 0x001F),
                PixelFormat::k15Bit, {{0x1F, 0x7C}}, {}},
        BmpCase{"bits16_fields_565", WithMasks(Bmp(1, 1, 16, {{0x1F, 0xF8}}), 0xF800, 0x07E0, 0x001F),
                PixelFormat::k16Bit, {{0x1F, 0xF8}}, {}},
        BmpCase{"bits32", Bmp(1, 2, 32, {{1, 2, 3, 4}, {5, 6, 7, 8}}), PixelFormat::k32Bit,
                {{5, 6, 7, 8}, {1, 2, 3, 4}}, {}},
        BmpCase{"bits32_fields", WithMasks(Bmp(1, 1, 32, {{1, 2, 3, 4}}), 0xFF0000, 0xFF00, 0xFF),
                PixelFormat::k32Bit, {{1, 2, 3, 4}}, {}},
        BmpCase{"empty", Bmp(0, 0, 24, {}), PixelFormat::k24Bit, {}, {}},
        BmpCase{"no_columns", Bmp(0, 3, 24, {{}, {}, {}}), PixelFormat::k24Bit, {{}, {}, {}}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

struct BrokenCase {
  const char* name;
  std::string bytes;
  const char* message_part;
};

class BrokenPictureTest : public ::testing::TestWithParam<BrokenCase> {};

std::string Truncated(std::string bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

std::string WithByte(std::string bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

TEST_P(BrokenPictureTest, IsRefusedWithAClearMessage) {
  const BrokenCase& c = GetParam();
  const bool jpeg = std::string(c.name).starts_with("jpeg");
  try {
    if (jpeg) {
      DecodeJpeg(Bytes(c.bytes));
    } else {
      DecodeBmp(Bytes(c.bytes));
    }
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(c.message_part));
  }
}

std::string AsText(const pelorin::test_support::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kGoodBmp = MakeBmp(Bmp(2, 2, 24, {kLow, kHigh}));

std::string ColourJpeg() {
  Bitmap bitmap(32, 16, PixelFormat::k24Bit);
  for (int32_t y = 0; y < 16; ++y) {
    for (size_t i = 0; i < 96; ++i) bitmap.Row(y)[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y) * 13);
  }
  const std::vector<unsigned char> bytes = EncodeJpeg(&bitmap);
  return {bytes.begin(), bytes.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Data, BrokenPictureTest,
    ::testing::Values(
        BrokenCase{"bmp_empty", "", "too short"},
        BrokenCase{"bmp_only_signature", "BM", "too short"},
        BrokenCase{"bmp_wrong_signature", WithByte(kGoodBmp, 0, 'X'), "BM signature"},
        BrokenCase{"bmp_pixels_truncated", Truncated(kGoodBmp, 3), "pixel data truncated"},
        BrokenCase{"bmp_header_truncated", kGoodBmp.substr(0, 30), "header truncated"},
        BrokenCase{"bmp_unknown_header", WithByte(kGoodBmp, 14, 30), "header size 30"},
        BrokenCase{"bmp_run_length", MakeBmp([] {
                     BmpFile f = Bmp(2, 1, 8, {{0, 0}});
                     f.compression = 1;
                     return f;
                   }()),
                   "compression 1 not supported"},
        BrokenCase{"bmp_two_bits", MakeBmp(Bmp(4, 1, 2, {{0}})), "2 bits per pixel"},
        BrokenCase{"bmp_zero_planes", WithByte(kGoodBmp, 26, 0), "planes"},
        BrokenCase{"bmp_palette_too_long", MakeBmp(WithPalette(Bmp(1, 1, 1, {{0}}), {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}})),
                   "palette of 3 colours"},
        BrokenCase{"bmp_palette_truncated",
                   MakeBmp(WithPalette(Bmp(1, 1, 8, {}), {{0, 0, 0}, {1, 1, 1}})).substr(0, 58), "palette truncated"},
        BrokenCase{"bmp_odd_masks", MakeBmp(WithMasks(Bmp(1, 1, 32, {{1, 2, 3, 4}}), 0xFF000000, 0xFF0000, 0xFF00)),
                   "masks not supported"},
        BrokenCase{"bmp_fields_on_8_bits", MakeBmp(WithMasks(Bmp(1, 1, 8, {{0}}), 1, 2, 4)), "16 or 32 bits"},
        BrokenCase{"bmp_negative_width", MakeBmp(Bmp(-3, 1, 24, {})), "bad size"},
        BrokenCase{"bmp_too_large", MakeBmp(Bmp(100000, 100000, 24, {})), "too large"},
        BrokenCase{"bmp_huge_palette_offset", WithByte(WithByte(kGoodBmp, 13, '\x7F'), 12, '\x7F'),
                   "pixel data truncated"},
        BrokenCase{"jpeg_empty", "", "Invalid JPEG data"},
        BrokenCase{"jpeg_not_a_jpeg", "plain text, no picture", "Invalid JPEG data"},
        BrokenCase{"jpeg_truncated", ColourJpeg().substr(0, ColourJpeg().size() / 2), "Invalid JPEG data"},
        BrokenCase{"jpeg_header_only", ColourJpeg().substr(0, 200), "Invalid JPEG data"},
        // A scan repeated is a bogus progression, which libjpeg only warns about.
        BrokenCase{"jpeg_scan_repeated",
                   AsText(pelorin::test_support::WithFirstScanRepeated(
                       pelorin::test_support::EncodeJpeg({.width = 256, .height = 256, .progressive = true, .scans = {}}), 300)),
                   "Invalid JPEG data: Inconsistent progression"},
        // A valid progression, but more scans than any camera writes.
        BrokenCase{"jpeg_too_many_scans", AsText(pelorin::test_support::EncodeJpeg({.scans = pelorin::test_support::OneCoefficientPerScan()})),
                   "Invalid JPEG data: more than 100 scans"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JpegDecodeTest, ColourGivesTwentyFourBitsBlueFirst) {
  Bitmap source(16, 8, PixelFormat::k24Bit);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      source.Row(y)[3 * x] = 10;       // blue
      source.Row(y)[3 * x + 1] = 200;  // green
      source.Row(y)[3 * x + 2] = 30;   // red
    }
  }
  const std::vector<unsigned char> encoded = EncodeJpeg(&source);
  const Bitmap decoded = DecodeJpeg(encoded);
  EXPECT_EQ(decoded.Format(), PixelFormat::k24Bit);
  EXPECT_EQ(decoded.Width(), 16);
  EXPECT_EQ(decoded.Height(), 8);
  for (int32_t y : {0, 7}) {
    EXPECT_NEAR(decoded.Row(y)[0], 10, 6);
    EXPECT_NEAR(decoded.Row(y)[1], 200, 6);
    EXPECT_NEAR(decoded.Row(y)[2], 30, 6);
  }
}

TEST(JpegDecodeTest, GreyGivesEightBitsWithAGreyPalette) {
  const Bitmap decoded = DecodeJpeg(Bytes(MakeGreyJpeg(5, 4, 77)));
  EXPECT_EQ(decoded.Format(), PixelFormat::k8Bit);
  EXPECT_EQ(decoded.Width(), 5);
  EXPECT_EQ(decoded.Height(), 4);
  EXPECT_NEAR(decoded.Row(3)[4], 77, 2);
  ASSERT_EQ(decoded.Palette().size(), 256u);
  EXPECT_EQ(decoded.Palette()[77], (PaletteEntry{77, 77, 77, 0}));
}

struct FileCase {
  const char* name;
  const char* file_name;
  bool bmp_content;
  PixelFormat format;
};

class LoadPictureTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(LoadPictureTest, PicksTheDecoderByExtensionWhateverItsCase) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.Write(c.file_name, c.bmp_content ? kGoodBmp : MakeGreyJpeg(3, 3, 9));
  const Bitmap bitmap = LoadPicture(path);
  EXPECT_EQ(bitmap.Format(), c.format);
  EXPECT_EQ(bitmap.Width(), c.bmp_content ? 2 : 3);
}

INSTANTIATE_TEST_SUITE_P(Names, LoadPictureTest,
                         ::testing::Values(FileCase{"bmp", "a.bmp", true, PixelFormat::k24Bit},
                                           FileCase{"bmp_capitals", "a.BMP", true, PixelFormat::k24Bit},
                                           FileCase{"jpg", "b.jpg", false, PixelFormat::k8Bit},
                                           FileCase{"jpg_mixed_case", "b.JpG", false, PixelFormat::k8Bit},
                                           FileCase{"jpeg", "c.jpeg", false, PixelFormat::k8Bit},
                                           FileCase{"dots_in_name", "d.old.x.bmp", true, PixelFormat::k24Bit}),
                         [](const auto& row) { return std::string(row.param.name); });

void ExpectLoadFails(const std::string& path, const std::string& message_part) {
  try {
    LoadPicture(path);
    FAIL() << path << " loaded";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(message_part)) << path;
  }
}

TEST(LoadPictureTest, RefusesWhatItCannotRead) {
  ScratchDir dir;
  ExpectLoadFails(dir.Path("missing.bmp"), "Cannot open file");
  ExpectLoadFails(dir.Path("missing.bmp"), "missing.bmp");
  ExpectLoadFails(dir.Write("picture.png", kGoodBmp), "Unknown picture file extension \".png\"");
  ExpectLoadFails(dir.Write("picture", kGoodBmp), "Unknown picture file extension");
  ExpectLoadFails(dir.Write("dotted.dir/picture", kGoodBmp), "Unknown picture file extension");
  const std::string jpeg_as_bmp = dir.Write("wrong.bmp", MakeGreyJpeg(2, 2, 1));
  ExpectLoadFails(jpeg_as_bmp, "Invalid BMP data");
  ExpectLoadFails(jpeg_as_bmp, "wrong.bmp");
  ExpectLoadFails(dir.Write("wrong.jpg", kGoodBmp), "Invalid JPEG data");
}

}  // namespace
}  // namespace pelorin
