// Decoding encoded pictures to grey: what is accepted, and how crafted files
// are refused before they cost memory or time.
#include "recognizer/picture_decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/crafted_jpeg.h"
#include "tests/support/picture_files.h"

namespace pelorin::recognizer {
namespace {

using test_support::BmpFile;
using test_support::MakeBmp;

using pelorin::test_support::Bytes;
using pelorin::test_support::JpegRecipe;

// A file of exactly this many pixels would still pass, since the limit is inclusive. Of the sizes
// below, 16000 x 16000 is 256 million and 30000 x 4000 is 120 million, both over; 4000 x 4000 is
// 16 million, well under.
constexpr int64_t kLimit = 64'000'000;  // the shipped max_image_megapixels

// Leaves out DecodePicture's fourth argument, the request for colour, so tests going through here
// get grey pictures.
DecodedPicture Decode(const Bytes& bytes, int64_t limit = kLimit) {
  return DecodePicture(bytes.data(), bytes.size(), limit);
}

struct CraftedCase {
  const char* name;
  // A function rather than the bytes themselves, so each file is built when its test runs and not
  // while the suite is being registered.
  Bytes (*bytes)();
  const char* error;  // the start of the reason given
};

class CraftedJpegTest : public testing::TestWithParam<CraftedCase> {};

// Two things must hold for each file: no pixels come back, and the reason starts as the row says.
TEST_P(CraftedJpegTest, IsRefusedWithAReason) {
  const DecodedPicture decoded = Decode(GetParam().bytes());
  EXPECT_TRUE(decoded.picture.empty());
  // rfind with position 0 can match only at the very start, so this is a prefix test. Details
  // after the prefix may change without breaking a row.
  EXPECT_EQ(decoded.error.rfind(GetParam().error, 0), 0u) << decoded.error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CraftedJpegTest,
    testing::Values(
        // A 16000x16000 progressive grey frame behind a fake 8x8 one.
        CraftedCase{"SmuggledProgressiveGreyFrame",
                    [] {
                      // The reason expected is "corrupt picture", not "picture too large". That
                      // tells this row from FrameBeyondTheLimit, which has the same 16000 x 16000
                      // frame without the fake one.
                      return pelorin::test_support::WithSmuggledFrameHeader(pelorin::test_support::WithFrameSize(
                          pelorin::test_support::EncodeJpeg({.components = 1, .progressive = true}), 16000, 16000));
                    },
                    "corrupt picture"},
        // The same with a 30000x4000 CMYK frame (once left to a decoder that checked nothing).
        CraftedCase{"SmuggledProgressiveCmykFrame",
                    [] {
                      return pelorin::test_support::WithSmuggledFrameHeader(pelorin::test_support::WithFrameSize(
                          pelorin::test_support::EncodeJpeg({.components = 4, .progressive = true}), 30000, 4000));
                    },
                    "corrupt picture"},
        CraftedCase{"FrameBeyondTheLimit",
                    [] {
                      // 256 million pixels is four times kLimit, and the message must name the
                      // size the header claims.
                      return pelorin::test_support::WithFrameSize(pelorin::test_support::EncodeJpeg({.components = 1, .progressive = true}),
                                                      16000, 16000);
                    },
                    "picture too large: 16000 x 16000"},
        CraftedCase{"CmykFrameBeyondTheLimit",
                    [] { return pelorin::test_support::WithFrameSize(pelorin::test_support::EncodeJpeg({.components = 4}), 30000, 4000); },
                    "picture too large: 30000 x 4000"},
        // Within the limit, but its data covers a corner of it.
        CraftedCase{"FrameBeyondItsData",
                    [] {
                      // 16 million pixels pass the size limit, so the refusal has to come from the
                      // missing data.
                      return pelorin::test_support::WithFrameSize(pelorin::test_support::EncodeJpeg({.components = 1, .progressive = true}),
                                                      4000, 4000);
                    },
                    "corrupt picture"},
        CraftedCase{"ScanRepeated",
                    [] {
                      // 256 x 256 is only 65,536 pixels, so size cannot be the cause. The prefix
                      // leaves open which check on the scans stops it.
                      return pelorin::test_support::WithFirstScanRepeated(
                          pelorin::test_support::EncodeJpeg({.width = 256, .height = 256, .progressive = true}), 300);
                    },
                    "corrupt picture"},
        // A valid progression, but more scans than any camera writes.
        CraftedCase{"MoreScansThanTheLimit",
                    [] { return pelorin::test_support::EncodeJpeg({.scans = pelorin::test_support::OneCoefficientPerScan()}); },
                    "corrupt picture: more than 100 scans"}),
    [](const testing::TestParamInfo<CraftedCase>& row) { return row.param.name; });

struct GoodCase {
  const char* name;
  // Its width and height are also the size the decoded picture must have; fields a row leaves out
  // keep JpegRecipe's defaults.
  JpegRecipe recipe;
};

// Keeps the first count scans in their order. A count beyond the list's length would append scans
// of five zeros, so it must stay within the list.
std::vector<std::array<int, 5>> FirstScans(size_t count) {
  std::vector<std::array<int, 5>> scans = pelorin::test_support::OneCoefficientPerScan();
  scans.resize(count);
  return scans;
}

class GoodJpegTest : public testing::TestWithParam<GoodCase> {};

// Every layout decodes to the grey OpenCV itself makes of the file.
TEST_P(GoodJpegTest, DecodesToTheGreyOpenCvMakes) {
  const Bytes bytes = pelorin::test_support::EncodeJpeg(GetParam().recipe);
  const DecodedPicture decoded = Decode(bytes);
  // These are ASSERTs because the comparison below needs a real picture: cv::norm throws when the
  // two sizes or types differ.
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.picture.type(), CV_8UC1);
  ASSERT_EQ(decoded.picture.size(), cv::Size(GetParam().recipe.width, GetParam().recipe.height));
  const cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(expected.size(), decoded.picture.size());
  // NORM_INF is the largest difference at any one pixel, so a single bad block fails the test
  // where an average could hide it. Two grey levels leave room for rounding.
  EXPECT_LE(cv::norm(decoded.picture, expected, cv::NORM_INF), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GoodJpegTest,
    testing::Values(GoodCase{"Grey", {.components = 1}}, GoodCase{"Colour", {.components = 3}},
                    GoodCase{"Cmyk", {.components = 4}},
                    GoodCase{"ProgressiveCmyk", {.components = 4, .progressive = true}},
                    GoodCase{"ProgressiveColour", {.width = 300, .height = 200, .components = 3, .progressive = true}},
                    // 64 scans: within the limit.
                    GoodCase{"OneScanPerCoefficient", {.scans = FirstScans(64)}}),
    [](const testing::TestParamInfo<GoodCase>& row) { return row.param.name; });

// Asked for colour (a plate's region is judged by its look), colour files
// decode to the BGR OpenCV makes of them; grey files stay grey.
TEST(PictureDecoderTest, ColourWhenAskedForAndTheFileHasIt) {
  cv::Mat colour(60, 90, CV_8UC3);
  // Random pixels make the channels differ, so a grey result could not pass for the colour one.
  cv::randu(colour, 0, 255);
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  struct Row {
    const char* format;
    bool grey_file;
  };
  for (const Row& row : {Row{".jpg", false}, Row{".jpg", true}, Row{".png", false}, Row{".png", true},
                         Row{".bmp", false}}) {
    SCOPED_TRACE(std::string(row.format) + (row.grey_file ? " grey" : " colour"));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(row.format, row.grey_file ? grey : colour, bytes));
    const DecodedPicture decoded = DecodePicture(bytes.data(), bytes.size(), kLimit, true);
    ASSERT_EQ(decoded.error, "");
    // The type follows the file and not the request: a grey file stays at one channel even though
    // colour was asked for.
    ASSERT_EQ(decoded.picture.type(), row.grey_file ? CV_8UC1 : CV_8UC3);
    // The reference is read in the matching mode, since IMREAD_COLOR would turn a grey file into
    // three channels and cv::norm would refuse the pair.
    const cv::Mat expected = cv::imdecode(bytes, row.grey_file ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    ASSERT_EQ(expected.size(), decoded.picture.size());
    EXPECT_LE(cv::norm(decoded.picture, expected, cv::NORM_INF), 2.0);
    EXPECT_EQ(DecodePicture(bytes.data(), bytes.size(), kLimit).picture.type(), CV_8UC1) << "grey unless asked";
  }
}

TEST(PictureDecoderTest, TheLimitCountsPixels) {
  const Bytes bytes = pelorin::test_support::EncodeJpeg({.width = 100, .height = 50});
  // 100 x 50 is 5000 pixels: a limit of 5000 lets it through, and 4999 refuses it.
  EXPECT_EQ(Decode(bytes, 5000).error, "");
  EXPECT_EQ(Decode(bytes, 4999).error, "picture too large: 100 x 50 pixels, more than 4999");
}

TEST(PictureDecoderTest, WhatIsNoPictureSaysSo) {
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(Decode(text).error, "not a picture");
  // A null pointer with a length of 10 must be refused before any byte is read.
  EXPECT_EQ(DecodePicture(nullptr, 10, kLimit).error, "not a picture");
  Bytes cut = pelorin::test_support::EncodeJpeg({});
  // The first half keeps the JPEG signature, so the answer is "corrupt picture" and not "not a
  // picture".
  cut.resize(cut.size() / 2);
  EXPECT_EQ(Decode(cut).error.rfind("corrupt picture", 0), 0u) << Decode(cut).error;
}

// BMP files pass the picture core's layout check before OpenCV decodes
// them: what the binding's loader refuses, the engine refuses too.
TEST(PictureDecoderTest, BmpFilesAreCheckedByThePictureCore) {
  auto bytes_of = [](const std::string& file) { return Bytes(file.begin(), file.end()); };
  // Takes the file by value, so the caller's copy stays whole. The "no planes" row uses it to zero
  // byte 26, the low byte of the BMP header's plane count.
  auto with_byte = [](std::string file, size_t at, char value) {
    file[at] = value;
    return file;
  };
  BmpFile plain;
  plain.width = 2;
  plain.height = 2;
  plain.rows = {{10, 20, 30, 40, 50, 60}, {70, 80, 90, 100, 110, 120}};
  BmpFile fields;
  fields.width = 1;
  fields.height = 1;
  fields.bits = 32;
  // Compression 3 is BMP's bit-field layout: the three masks say which bits of a pixel hold red,
  // green and blue.
  fields.compression = 3;
  fields.masks = {0xFF0000, 0xFF00, 0xFF};
  fields.rows = {{1, 2, 3, 4}};
  BmpFile odd_fields = fields;
  // The same three channels moved up by one byte, leaving the lowest byte unused.
  odd_fields.masks = {0xFF000000, 0xFF0000, 0xFF00};
  BmpFile odd_fields16 = fields;
  odd_fields16.bits = 16;
  // Four bits for each channel, in a pixel of two bytes.
  odd_fields16.masks = {0x0F00, 0x00F0, 0x000F};
  odd_fields16.rows = {{1, 2}};
  // The masks cut off, the pixels moved onto where they were.
  std::string masks_cut = MakeBmp(fields);
  // The headers take 54 bytes and the masks would follow them. Keeping 58 leaves room for one
  // four-byte pixel, and byte 10, the low byte of the pixel offset, now points at 54. The pixel is
  // therefore inside the file and only the masks run past its end.
  masks_cut.resize(58);
  masks_cut[10] = 54;
  struct Row {
    const char* what;
    std::string file;
    const char* error;
  };
  for (const Row& row : {Row{"plain", MakeBmp(plain), ""}, Row{"standard masks", MakeBmp(fields), ""},
                         Row{"no planes", with_byte(MakeBmp(plain), 26, 0), "corrupt picture: unsupported BMP"},
                         Row{"odd 32-bit masks", MakeBmp(odd_fields), "corrupt picture: unsupported BMP"},
                         Row{"odd 16-bit masks", MakeBmp(odd_fields16), "corrupt picture: unsupported BMP"},
                         Row{"masks past the end", masks_cut, "corrupt picture: unsupported BMP"}}) {
    SCOPED_TRACE(row.what);
    const DecodedPicture decoded = Decode(bytes_of(row.file));
    EXPECT_EQ(decoded.error, row.error);
    // A picture must come back exactly when no error is expected.
    EXPECT_EQ(decoded.picture.empty(), *row.error != '\0');
  }
}

// Pixels whose allocation fails: the decoder is given back all the same
// (the sanitizer build reports what would leak).
class FailingAllocator : public cv::MatAllocator {
 public:
  // Throws as a real shortage of memory would, at the moment a cv::Mat asks for its pixels.
  cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override {
    throw std::bad_alloc();
  }
  bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
  // Nothing to release, since neither allocate ever hands out memory.
  void deallocate(cv::UMatData*) const override {}
};

TEST(PictureDecoderTest, FailingToAllocateThePixelsLeaksNothing) {
  // Encoded before the allocator is swapped, so that only the decoding meets the failure.
  const Bytes bytes = pelorin::test_support::EncodeJpeg({.components = 3, .progressive = true});
  FailingAllocator failing;
  cv::MatAllocator* before = cv::Mat::getDefaultAllocator();
  // The default allocator is shared by the whole process, and this one lives on the stack, so the
  // old one must be back before the test returns. EXPECT_THROW, unlike ASSERT_THROW, carries on to
  // that line even when it fails.
  cv::Mat::setDefaultAllocator(&failing);
  EXPECT_THROW(Decode(bytes), std::bad_alloc);
  cv::Mat::setDefaultAllocator(before);
}

}  // namespace
}  // namespace pelorin::recognizer
