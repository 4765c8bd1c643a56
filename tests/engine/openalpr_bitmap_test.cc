// TOpenALPR's bitmap, raw buffer and mask operations against the fake engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jpeg_encoder.h"
#include "pelorin/bitmap.h"
#include "pelorin/openalpr.h"
#include "tests/support/fake_engine_handle.h"
#include "tests/support/picture_files.h"
#include "tests/support/scratch_dir.h"

namespace pelorin {
namespace {

using test_support::BmpFile;
using test_support::FakeEngineHandle;
using test_support::Fnv8;
using test_support::MakeBmp;
using test_support::MakeGreyJpeg;
using test_support::ScratchDir;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Runs bitmaps, raw buffers and mask files through a TOpenALPR bound to a fake engine, then
// compares the engine's call log with lines built here. The log carries sizes, region and a hash
// of the bytes that arrived, so wrong packing or a wrong row order changes the line. Patterned
// supplies pixels with marked padding, Packed strips that padding, and MaskLine turns the rest
// into the expected text. Answers are set on the fake before a recognition call, and its counts of
// answers given and freed show whether each one went back.
constexpr const char* kOnePlate =
    R"({"data_type":"alpr_results","processing_time_ms":7.5,"results":[{"plate":"AB123","confidence":91.5,)"
    R"("matches_template":0,"plate_index":0,"region":"","region_confidence":0,"processing_time_ms":1,)"
    R"("coordinates":[{"x":1,"y":2},{"x":3,"y":2},{"x":3,"y":4},{"x":1,"y":4}],"candidates":[]}]})";

// Pixel bytes row * 16 + column, padding 0xEE.
Bitmap Patterned(int32_t width, int32_t height, PixelFormat format, int seed = 0) {
  Bitmap bitmap(width, height, format);
  // Counts the bytes of a row that hold pixels: 5 pixels at 24 bits use 15. Whatever the stride
  // has beyond that is padding.
  const size_t used = static_cast<size_t>(width) * static_cast<size_t>(StorageBitsPerPixel(format)) / 8;
  for (int32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < bitmap.Stride(); ++i) {
      // With seed 100, byte 2 of row 1 is 100 + 16 + 2 = 118. The padding value differs from the
      // pixels near it, so a copy that takes whole strides gives another hash.
      bitmap.Row(y)[i] = i < used ? static_cast<uint8_t>(seed + y * 16 + static_cast<int>(i)) : 0xEE;
    }
  }
  return bitmap;
}

// Joins the first row_bytes of each row from row 0 down. The caller has to pass width times bytes
// per pixel, because the format is not consulted here.
std::string Packed(const Bitmap& bitmap, size_t row_bytes) {
  std::string bytes;
  for (int32_t y = 0; y < bitmap.Height(); ++y) bytes.append(reinterpret_cast<const char*>(bitmap.Row(y)), row_bytes);
  return bytes;
}

// Writes two lower-case digits per byte, so a byte of 100 becomes 64. The unsigned loop variable
// matters: a negative char would be widened to int and print as more than two digits.
std::string Hex2(const std::string& bytes) {
  std::string out;
  char text[3];
  for (unsigned char c : bytes) {
    std::snprintf(text, sizeof text, "%02x", c);
    out += text;
  }
  return out;
}

// Gives the exact log line for a mask. The "first" part is the first pixel only, bpp bytes long,
// and the hash covers all the pixels.
std::string MaskLine(int bpp, int width, int height, const std::string& pixels) {
  return "set_mask bpp=" + std::to_string(bpp) + " w=" + std::to_string(width) + " h=" + std::to_string(height) +
         " first=" + Hex2(pixels.substr(0, pixels.empty() ? 0 : static_cast<size_t>(bpp))) + " fnv=" + Fnv8(pixels);
}

// Keeps log order, so a comparison with ElementsAre checks the number and the sequence of calls at
// once. The prefix also filters out what SetUp logged, and a short one such as "recognize" covers
// both the raw and the encoded call.
std::vector<std::string> LinesStartingWith(const FakeEngineHandle& fake, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : fake.LogLines()) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

class OpenALPRBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_THROW(alpr_.Initialize("eu", "no_such.conf", "runtime_data")); }

  // Must stay declared before alpr_: members are destroyed in reverse order, so the binding makes
  // its last engine calls while the fake is still there.
  FakeEngineHandle fake_;
  TOpenALPR alpr_{FAKE_ALPR_PATH};
};

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct MaskCase {
  const char* name;
  PixelFormat format;
  int32_t width;
  int32_t height;
  int bytes_per_pixel;
};

class MaskFormatTest : public OpenALPRBitmapTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskFormatTest, HandsThePackedPixelsToTheEngine) {
  const MaskCase& c = GetParam();
  const Bitmap mask = Patterned(c.width, c.height, c.format);
  alpr_.SetMask(&mask);
  // For the 5x3 case at 3 bytes this is 15 bytes a row and 45 in all.
  const std::string pixels = Packed(mask, static_cast<size_t>(c.width * c.bytes_per_pixel));
  EXPECT_THAT(LinesStartingWith(fake_, "set_mask"),
              ElementsAre(MaskLine(c.bytes_per_pixel, c.width, c.height, pixels)));
}

INSTANTIATE_TEST_SUITE_P(Formats, MaskFormatTest,
                         ::testing::Values(MaskCase{"bits24_5x3", PixelFormat::k24Bit, 5, 3, 3},
                                           MaskCase{"bits32_2x2", PixelFormat::k32Bit, 2, 2, 4},
                                           MaskCase{"bits8_3x3", PixelFormat::k8Bit, 3, 3, 1},
                                           MaskCase{"bits16_3x1", PixelFormat::k16Bit, 3, 1, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

struct RefusedCase {
  const char* name;
  PixelFormat format;
  int32_t size;
};

class RefusedMaskTest : public OpenALPRBitmapTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedMaskTest, RaisesAndKeepsThePreviousMask) {
  const RefusedCase& c = GetParam();
  const Bitmap first = Patterned(2, 2, PixelFormat::k24Bit);
  alpr_.SetMask(&first);
  const Bitmap refused(c.size, c.size, c.format);
  try {
    alpr_.SetMask(&refused);
    // Reached only if no exception came. One that is not a runtime_error gets past the catch below
    // and fails the test too.
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unsupported bitmap format");
  }
  // The one line belongs to the first mask, so the refused bitmap never got as far as the engine.
  EXPECT_EQ(LinesStartingWith(fake_, "set_mask").size(), 1u);
  // The engine still reads the first mask's pixels here (ASan would see them freed).
  const unsigned char pixel[3] = {1, 2, 3};
  alpr_.RecognizeBuffer(pixel, 1, 1, 3);
  EXPECT_THAT(LinesStartingWith(fake_, "recognize_raw"), ElementsAre(StartsWith("recognize_raw bpp=3 w=1 h=1")));
}

// The bits1_empty row fixes the order of the checks: a 0x0 bitmap in a refused format raises,
// whereas a 0x0 bitmap in 24 bits is ignored without an error.
INSTANTIATE_TEST_SUITE_P(Formats, RefusedMaskTest,
                         ::testing::Values(RefusedCase{"bits1", PixelFormat::k1Bit, 4},
                                           RefusedCase{"bits4", PixelFormat::k4Bit, 4},
                                           RefusedCase{"bits15", PixelFormat::k15Bit, 4},
                                           RefusedCase{"device", PixelFormat::kDevice, 4},
                                           RefusedCase{"custom", PixelFormat::kCustom, 4},
                                           RefusedCase{"bits1_empty", PixelFormat::k1Bit, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(OpenALPRBitmapTest, NullOrEmptyMaskChangesNothing) {
  // The cast names the bitmap overload, since SetMask also takes a file path.
  alpr_.SetMask(static_cast<const Bitmap*>(nullptr));
  const Bitmap empty(0, 0, PixelFormat::k24Bit);
  alpr_.SetMask(&empty);
  // A width of 5 with no rows counts as empty as well, so both dimensions have to be above zero
  // for a mask to be set.
  const Bitmap no_rows(5, 0, PixelFormat::k8Bit);
  alpr_.SetMask(&no_rows);
  EXPECT_THAT(LinesStartingWith(fake_, "set_mask"), IsEmpty());
}

TEST_F(OpenALPRBitmapTest, SecondMaskReplacesTheFirstBeforeTheEngineIsTold) {
  const Bitmap first = Patterned(2, 2, PixelFormat::k24Bit, 0);
  const Bitmap second = Patterned(3, 1, PixelFormat::k8Bit, 100);
  alpr_.SetMask(&first);
  alpr_.SetMask(&second);
  EXPECT_THAT(LinesStartingWith(fake_, "set_mask"),
              ElementsAre(MaskLine(3, 2, 2, Packed(first, 6)), MaskLine(1, 3, 1, Packed(second, 3))));
}

TEST_F(OpenALPRBitmapTest, MaskOutlivesTheEngineInstance) {
  {
    TOpenALPR other(FAKE_ALPR_PATH);
    other.Initialize("eu", "no_such.conf", "runtime_data");
    // Declared after the binding and so destroyed before it. At cleanup the caller's bitmap is
    // already gone, and the binding has to have pixels of its own for the engine to read.
    const Bitmap mask = Patterned(4, 4, PixelFormat::k32Bit);
    other.SetMask(&mask);
  }  // the engine reads the mask again at cleanup; ASan sees freed pixels
  const std::vector<std::string> lines = fake_.LogLines();
  // Stops the test before size() - 2 could wrap around on a short log.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], StartsWith("set_mask bpp=4 w=4 h=4"));
  // The fixture's own instance is still alive at this point, so this cleanup can only come from
  // the inner binding.
  EXPECT_EQ(lines.back(), "cleanup");
}

TEST_F(OpenALPRBitmapTest, MaskFromFiles) {
  ScratchDir dir;
  BmpFile bmp;
  bmp.width = 3;
  bmp.height = 2;
  bmp.bits = 8;
  bmp.palette = {{0, 0, 0}, {255, 255, 255}};
  // The second row given here is the top of the picture, so the mask starts with 0, 1, 0. Its
  // bytes are the palette indices themselves, not the 255 that index 1 stands for in the palette.
  bmp.rows = {{1, 0, 1}, {0, 1, 0}};  // bottom row first
  alpr_.SetMask(dir.Write("mask.BMP", MakeBmp(bmp)));
  alpr_.SetMask(dir.Write("grey.jpg", MakeGreyJpeg(4, 2, 200)));
  const Bitmap colour = Patterned(6, 5, PixelFormat::k24Bit);
  const std::vector<unsigned char> jpeg = EncodeJpeg(&colour);
  alpr_.SetMask(dir.Write("colour.jpeg", std::string(jpeg.begin(), jpeg.end())));
  // JPEG is lossy, so the two JPEG masks are compared by size only: one byte per pixel for grey,
  // three for colour. The BMP pixels must match exactly.
  EXPECT_THAT(LinesStartingWith(fake_, "set_mask"),
              ElementsAre(MaskLine(1, 3, 2, std::string("\x00\x01\x00\x01\x00\x01", 6)),
                          StartsWith("set_mask bpp=1 w=4 h=2"), StartsWith("set_mask bpp=3 w=6 h=5")));
}

TEST_F(OpenALPRBitmapTest, MaskFileErrorsReachTheCallerAndKeepTheMask) {
  ScratchDir dir;
  const Bitmap first = Patterned(2, 2, PixelFormat::k24Bit);
  alpr_.SetMask(&first);
  EXPECT_THROW(alpr_.SetMask(dir.Path("missing.bmp")), std::runtime_error);
  EXPECT_THROW(alpr_.SetMask(dir.Write("mask.gif", "GIF89a")), std::runtime_error);
  EXPECT_THROW(alpr_.SetMask(dir.Write("broken.jpg", "\xFF\xD8\xFF")), std::runtime_error);
  BmpFile one_bit;
  one_bit.width = 8;
  one_bit.height = 1;
  one_bit.bits = 1;
  one_bit.palette = {{0, 0, 0}, {1, 1, 1}};
  one_bit.rows = {{0xFF}};
  try {
    // The file is read without trouble and then refused for its format, with the same message as a
    // 1-bit bitmap passed directly.
    alpr_.SetMask(dir.Write("one_bit.bmp", MakeBmp(one_bit)));
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unsupported bitmap format");
  }
  EXPECT_THAT(LinesStartingWith(fake_, "set_mask"), ElementsAre(MaskLine(3, 2, 2, Packed(first, 6))));
}

TEST(OpenALPRBitmapWithoutEngineTest, EverythingIsQuietWithoutAnInstance) {
  FakeEngineHandle fake;
  TOpenALPR alpr(FAKE_ALPR_PATH);
  // This format raises once an instance exists. Without one, SetMask returns before it looks at
  // the format, and likewise before it opens the missing file below.
  const Bitmap refused(2, 2, PixelFormat::k1Bit);
  EXPECT_NO_THROW(alpr.SetMask(&refused));
  EXPECT_NO_THROW(alpr.SetMask(std::string("/no/such/file.bmp")));
  const unsigned char pixel[3] = {};
  EXPECT_TRUE(alpr.RecognizeBuffer(pixel, 1, 1, 3)->Plates().empty());
  // Null is an error on an initialised binding, yet here it gives an empty result: the test for an
  // instance comes before the test for null.
  const std::unique_ptr<TOpenALPRResult> result = alpr.RecognizeBitmap(nullptr);
  EXPECT_TRUE(result->Plates().empty());
  EXPECT_EQ(result->ProcessingTimeMs(), 0.0f);
  EXPECT_THAT(fake.LogLines(), IsEmpty());
}

TEST_F(OpenALPRBitmapTest, BufferGoesToTheEngineUncopiedWithItsArgumentsReordered) {
  fake_.SetAnswer(kOnePlate);
  std::vector<unsigned char> pixels(4 * 2 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 3);
  const std::unique_ptr<TOpenALPRResult> result = alpr_.RecognizeBuffer(pixels.data(), 4, 2, 3);
  // Compares addresses, not contents: the engine reads the caller's own memory, which therefore
  // has to stay valid during the call.
  EXPECT_EQ(fake_.LastData(), pixels.data());
  EXPECT_THAT(LinesStartingWith(fake_, "recognize_raw"),
              ElementsAre("recognize_raw bpp=3 w=4 h=2 roi=0,0,4,2 fnv=" +
                          Fnv8(std::string(pixels.begin(), pixels.end()))));
  ASSERT_EQ(result->Plates().size(), 1u);
  EXPECT_EQ(result->Plates()[0].Plate, "AB123");
  EXPECT_EQ(result->ProcessingTimeMs(), 7.5f);
  EXPECT_EQ(fake_.AnswersFreed(), fake_.AnswersGiven());
}

TEST_F(OpenALPRBitmapTest, BufferWithARegionPassesItUnchanged) {
  const unsigned char pixels[2 * 2] = {};
  // The region starts left of the 2x2 picture and reaches far beyond it, and no value is clamped
  // on the way.
  const TAlprCRegionOfInterest roi = TAlprCRegionOfInterest::CreateROI(-5, 1, 100, 7);
  alpr_.RecognizeBuffer(pixels, 2, 2, 1, &roi);
  EXPECT_THAT(LinesStartingWith(fake_, "recognize_raw"), ElementsAre(StartsWith("recognize_raw bpp=1 w=2 h=2 roi=-5,1,100,7 ")));
}

TEST_F(OpenALPRBitmapTest, NullBufferGivesAnEmptyResultWithoutAnEngineCall) {
  fake_.SetAnswer(kOnePlate);
  const std::unique_ptr<TOpenALPRResult> result = alpr_.RecognizeBuffer(nullptr, 640, 480, 3);
  EXPECT_TRUE(result->Plates().empty());
  EXPECT_THAT(LinesStartingWith(fake_, "recognize"), IsEmpty());
}

TEST_F(OpenALPRBitmapTest, NullAnswerGivesAnEmptyResult) {
  fake_.SetAnswer(nullptr);
  const unsigned char pixel[1] = {};
  const std::unique_ptr<TOpenALPRResult> result = alpr_.RecognizeBuffer(pixel, 1, 1, 1);
  EXPECT_TRUE(result->Plates().empty());
  // No answer was handed out, so there is nothing to give back; a free call on null would raise
  // this count or show as a mismatch.
  EXPECT_EQ(fake_.AnswersFreed(), 0);
}

TEST_F(OpenALPRBitmapTest, BitmapIsSubmittedAsItsJpegWithTheWholeBitmapAsRegion) {
  fake_.SetAnswer(kOnePlate);
  const Bitmap bitmap = Patterned(8, 6, PixelFormat::k24Bit);
  const std::unique_ptr<TOpenALPRResult> result = alpr_.RecognizeBitmap(&bitmap);
  // Encodes the same bitmap a second time, so the comparison relies on EncodeJpeg giving identical
  // bytes for identical input.
  const std::vector<unsigned char> jpeg = EncodeJpeg(&bitmap);
  EXPECT_THAT(LinesStartingWith(fake_, "recognize_encoded"),
              ElementsAre("recognize_encoded len=" + std::to_string(jpeg.size()) +
                          " roi=0,0,8,6 fnv=" + Fnv8(std::string(jpeg.begin(), jpeg.end()))));
  ASSERT_EQ(result->Plates().size(), 1u);
  EXPECT_EQ(fake_.AnswersFreed(), fake_.AnswersGiven());
}

TEST_F(OpenALPRBitmapTest, BitmapWithARegionAndAnEmptyBitmap) {
  const Bitmap bitmap = Patterned(8, 6, PixelFormat::k8Bit);
  const TAlprCRegionOfInterest roi = TAlprCRegionOfInterest::CreateROI(2, 3, 4, 5);
  alpr_.RecognizeBitmap(&bitmap, &roi);
  const Bitmap empty(0, 0, PixelFormat::k24Bit);
  // Unlike an empty mask, an empty bitmap is still submitted, with length 0 and the region
  // 0,0,0,0.
  alpr_.RecognizeBitmap(&empty);
  EXPECT_THAT(LinesStartingWith(fake_, "recognize_encoded"),
              ElementsAre(HasSubstr(" roi=2,3,4,5 "), StartsWith("recognize_encoded len=0 roi=0,0,0,0 ")));
}

// A null bitmap raises, while a null raw buffer gives an empty result; in both cases the engine is
// not called.
TEST_F(OpenALPRBitmapTest, NullBitmapIsAnError) {
  EXPECT_THROW(alpr_.RecognizeBitmap(nullptr), std::invalid_argument);
  EXPECT_THAT(LinesStartingWith(fake_, "recognize"), IsEmpty());
}

}  // namespace
}  // namespace pelorin
