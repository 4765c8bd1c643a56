// The picture core's JPEG session: what it decodes, and how crafted files
// are refused, each with its fault and reason, before they cost memory or time.
#include "picture/jpeg_decoder.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/crafted_jpeg.h"

namespace pelorin {
namespace {

using test_support::Bytes;
using test_support::EncodeJpeg;

constexpr int64_t kCap = int64_t{1} << 26;

test_support::JpegRecipe Recipe(int components, bool progressive = false, int width = 64, int height = 48) {
  return {.width = width, .height = height, .components = components, .progressive = progressive, .scans = {}};
}
test_support::JpegRecipe Scans(std::vector<std::array<int, 5>> scans) {
  test_support::JpegRecipe recipe = Recipe(1);
  recipe.scans = std::move(scans);
  return recipe;
}

// Decodes the whole picture in the pixels its colours call for; the fault
// and message of the first step that failed, or kNone and the pixels.
struct Outcome {
  PictureFault fault = PictureFault::kNone;
  std::string message;
  cv::Mat pixels;
};

Outcome Decode(const Bytes& bytes, int64_t cap = kCap) {
  JpegDecoder decoder(bytes, cap);
  auto failed = [&] { return Outcome{decoder.fault(), decoder.message(), {}}; };
  if (!decoder.ReadHeader()) return failed();
  const JpegColours colours = decoder.colours();
  const JpegPixels wanted = colours == JpegColours::kColour ? JpegPixels::kBgr
                            : colours == JpegColours::kInk  ? JpegPixels::kCmyk
                                                            : JpegPixels::kGrey;
  if (!decoder.Start(wanted)) return failed();
  cv::Mat pixels(decoder.height(), decoder.width(), CV_8UC(decoder.components()));
  for (int y = 0; y < pixels.rows; ++y) {
    if (!decoder.ReadRow(pixels.ptr(y))) return failed();
  }
  if (!decoder.Finish()) return failed();
  return {PictureFault::kNone, "", pixels};
}

struct Refused {
  const char* name;
  Bytes (*bytes)();
  PictureFault fault;
  const char* message;  // its start
};

class RefusedJpegTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedJpegTest, FailsWithItsFaultAndReason) {
  const Outcome outcome = Decode(GetParam().bytes());
  EXPECT_EQ(outcome.fault, GetParam().fault);
  EXPECT_EQ(outcome.message.rfind(GetParam().message, 0), 0u) << outcome.message;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedJpegTest,
    testing::Values(
        Refused{"Empty", [] { return Bytes{}; }, PictureFault::kCorrupt, "empty"},
        Refused{"Text", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, PictureFault::kCorrupt, "Not a JPEG file"},
        Refused{"CutInHalf",
                [] {
                  Bytes bytes = EncodeJpeg(Recipe(3));
                  bytes.resize(bytes.size() / 2);
                  return bytes;
                },
                PictureFault::kCorrupt, "Premature end of JPEG file"},
        // libjpeg only warns about a bogus progression and goes on.
        Refused{"ScanRepeated",
                [] { return test_support::WithFirstScanRepeated(EncodeJpeg(Recipe(1, true, 256, 256)), 300); },
                PictureFault::kCorrupt, "Inconsistent progression sequence"},
        Refused{"MoreScansThanTheLimit", [] { return EncodeJpeg(Scans(test_support::OneCoefficientPerScan())); },
                PictureFault::kCorrupt, "more than 100 scans"},
        // The decoder reads the real 16000x16000 frame behind the fake 8x8 one.
        Refused{"SmuggledFrame",
                [] {
                  return test_support::WithSmuggledFrameHeader(
                      test_support::WithFrameSize(EncodeJpeg(Recipe(1, true)), 16000, 16000));
                },
                PictureFault::kCorrupt, "Corrupt JPEG data"},
        Refused{"FrameBeyondTheCap",
                [] { return test_support::WithFrameSize(EncodeJpeg(Recipe(4, true)), 30000, 4000); },
                PictureFault::kTooLarge, "picture too large: 30000 x 4000 pixels, more than 67108864"},
        // Within the cap, but its data covers a corner of it.
        Refused{"FrameBeyondItsData",
                [] { return test_support::WithFrameSize(EncodeJpeg(Recipe(1, true)), 4000, 4000); },
                PictureFault::kCorrupt, "Corrupt JPEG data: premature end of data segment"}),
    [](const testing::TestParamInfo<Refused>& row) { return row.param.name; });

// The pixels are libjpeg's, as OpenCV (itself on libjpeg) gives them.
TEST(JpegDecoderTest, DecodesEveryLayoutAsLibjpegDoes) {
  struct Row {
    const char* name;
    test_support::JpegRecipe recipe;
    int channels;
  };
  std::vector<std::array<int, 5>> first_scans = test_support::OneCoefficientPerScan();
  first_scans.resize(64);  // within the limit
  for (const Row& row : {Row{"grey", Recipe(1), 1}, Row{"colour", Recipe(3), 3},
                         Row{"progressive colour", Recipe(3, true, 300, 200), 3}, Row{"64 scans", Scans(first_scans), 1},
                         Row{"cmyk", Recipe(4, true), 4}}) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = EncodeJpeg(row.recipe);
    const Outcome outcome = Decode(bytes);
    ASSERT_EQ(outcome.fault, PictureFault::kNone) << outcome.message;
    ASSERT_EQ(outcome.pixels.size(), cv::Size(row.recipe.width, row.recipe.height));
    ASSERT_EQ(outcome.pixels.channels(), row.channels);
    if (row.channels == 4) continue;  // OpenCV converts ink itself
    const cv::Mat expected = cv::imdecode(bytes, row.channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(outcome.pixels, expected, cv::NORM_INF), 0.0);
  }
}

TEST(JpegDecoderTest, TheCapCountsPixelsAndComesBeforeAnyPixel) {
  const Bytes bytes = EncodeJpeg(Recipe(1, false, 100, 50));
  EXPECT_EQ(Decode(bytes, 5000).fault, PictureFault::kNone);
  const Outcome refused = Decode(bytes, 4999);
  EXPECT_EQ(refused.fault, PictureFault::kTooLarge);
  EXPECT_EQ(refused.message, "picture too large: 100 x 50 pixels, more than 4999");
  // The size is known from the header, before the cap is checked.
  JpegDecoder decoder(bytes, 4999);
  ASSERT_TRUE(decoder.ReadHeader());
  EXPECT_EQ(decoder.width(), 100);
  EXPECT_EQ(decoder.height(), 50);
  EXPECT_FALSE(decoder.Start(JpegPixels::kGrey));
}

// Conversions libjpeg lacks are its refusal, at the start.
TEST(JpegDecoderTest, ColourFromInkIsRefusedAtTheStart) {
  const Bytes bytes = EncodeJpeg(Recipe(4));
  JpegDecoder decoder(bytes, kCap);
  ASSERT_TRUE(decoder.ReadHeader());
  EXPECT_EQ(decoder.colours(), JpegColours::kInk);
  EXPECT_FALSE(decoder.Start(JpegPixels::kBgr));
  EXPECT_EQ(decoder.fault(), PictureFault::kCorrupt);
  EXPECT_EQ(decoder.message(), "Unsupported color conversion request");
}

// Steps out of order are refused, never handed to libjpeg.
TEST(JpegDecoderTest, StepsOutOfOrderFailWithoutTouchingLibjpeg) {
  const Bytes bytes = EncodeJpeg(Recipe(1, false, 16, 2));
  unsigned char row[16];
  {
    JpegDecoder decoder(bytes, kCap);
    EXPECT_FALSE(decoder.Start(JpegPixels::kGrey)) << "start before the header";
    EXPECT_FALSE(decoder.ReadRow(row));
    EXPECT_FALSE(decoder.Finish());
  }
  {
    JpegDecoder decoder(bytes, kCap);
    ASSERT_TRUE(decoder.ReadHeader());
    EXPECT_FALSE(decoder.ReadRow(row)) << "a row before the start";
  }
  {
    JpegDecoder decoder(bytes, kCap);
    ASSERT_TRUE(decoder.ReadHeader());
    ASSERT_TRUE(decoder.Start(JpegPixels::kGrey));
    EXPECT_TRUE(decoder.ReadRow(row));
    EXPECT_TRUE(decoder.ReadRow(row));
    EXPECT_FALSE(decoder.ReadRow(row)) << "a row past the last";
  }
  {
    JpegDecoder decoder(bytes, kCap);
    ASSERT_TRUE(decoder.ReadHeader());
    ASSERT_TRUE(decoder.Start(JpegPixels::kGrey));
    // Left unfinished: the destructor releases libjpeg (the sanitizer build sees leaks).
  }
}

}  // namespace
}  // namespace pelorin
