// The engine's C boundary, driven through the twelve entry points of a built
// engine library whose recognition is a stand-in that finds the pure-white
// box of a picture and echoes what reached it (fake_pipeline.cc).
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <rapidjson/document.h>

#include "pelorin/engine_client.h"

namespace {

namespace fs = std::filesystem;
using Engine = pelorin::EngineInstance;
using pelorin::EngineLibrary;

const std::string kConfig = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
const std::string kRuntime = std::string(ALPR_SAMPLE_DIR) + "/runtime_data";
const cv::Rect kBox(100, 50, 60, 30);

const EngineLibrary& Library() {
  static EngineLibrary library(ALPR_WHITEBOX_ENGINE);
  return library;
}

// A grey 320x240 picture with a pure-white box, in 1, 3 or 4 bytes per pixel.
cv::Mat Picture(int channels = 3, cv::Rect box = kBox, cv::Size size = {320, 240}) {
  cv::Mat picture(size, CV_8UC(channels), cv::Scalar::all(100));
  picture(box).setTo(cv::Scalar::all(255));
  return picture;
}

struct Parsed {
  rapidjson::Document document;
  const rapidjson::Value& results() const { return document["results"]; }
  std::vector<cv::Point> Corners(rapidjson::SizeType plate = 0) const {
    std::vector<cv::Point> corners;
    for (const auto& point : results()[plate]["coordinates"].GetArray()) {
      corners.emplace_back(point["x"].GetInt(), point["y"].GetInt());
    }
    return corners;
  }
  std::string Region(rapidjson::SizeType plate = 0) const { return results()[plate]["region"].GetString(); }
};

// Every answer must be a complete one, whatever the input.
std::unique_ptr<Parsed> Parse(const pelorin::EngineResponse& answer) {
  auto parsed = std::make_unique<Parsed>();
  EXPECT_FALSE(answer.is_null());
  std::string text = answer.text();
  parsed->document.Parse(text.c_str());
  EXPECT_FALSE(parsed->document.HasParseError()) << text;
  EXPECT_TRUE(parsed->document.IsObject()) << text;
  if (!parsed->document.IsObject()) parsed->document.Parse(R"({"results":[]})");
  const auto& document = parsed->document;
  EXPECT_TRUE(document.HasMember("data_type") && document["data_type"] == "alpr_results") << text;
  for (const char* key : {"version", "epoch_time", "img_width", "img_height", "processing_time_ms"}) {
    EXPECT_TRUE(document.HasMember(key) && document[key].IsNumber()) << key << " in " << text;
  }
  EXPECT_TRUE(document.HasMember("regions_of_interest") && document["regions_of_interest"].IsArray()) << text;
  EXPECT_TRUE(document.HasMember("results") && document["results"].IsArray()) << text;
  return parsed;
}

std::vector<cv::Point> BoxCorners(cv::Rect box) {
  return {box.tl(), {box.x + box.width - 1, box.y}, {box.x + box.width - 1, box.y + box.height - 1},
          {box.x, box.y + box.height - 1}};
}

TEST(EngineBoundaryTest, FindsThePlateAndReportsEveryMember) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  ASSERT_TRUE(engine.IsLoaded());
  cv::Mat picture = Picture();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
  const auto& document = parsed->document;
  EXPECT_EQ(document["version"].GetInt(), 2);
  EXPECT_EQ(document["img_width"].GetInt(), 320);
  EXPECT_EQ(document["img_height"].GetInt(), 240);
  EXPECT_GT(document["epoch_time"].GetInt64(), 1600000000000);
  ASSERT_EQ(parsed->results().Size(), 1u);
  const auto& result = parsed->results()[0];
  for (const char* key : {"plate", "confidence", "matches_template", "plate_index", "region", "region_confidence",
                          "processing_time_ms", "requested_topn", "coordinates", "candidates"}) {
    EXPECT_TRUE(result.HasMember(key)) << key;
  }
  EXPECT_STREQ(result["plate"].GetString(), "FAKE0");
  EXPECT_EQ(result["requested_topn"].GetInt(), 10);
  EXPECT_EQ(result["candidates"].Size(), 10u);
  EXPECT_EQ(parsed->Corners(), BoxCorners(kBox));
  // The shipped limits reach the pipeline.
  EXPECT_EQ(parsed->Region(), "320x240x3||0|1280x720");
}

struct PixelCase {
  const char* name;
  int bytes_per_pixel;
  const char* seen;  // what the pipeline got, or nullptr for no plates
};

class BytesPerPixelTest : public testing::TestWithParam<PixelCase> {};

TEST_P(BytesPerPixelTest, GreyBgrAndBgrxAreReadOthersGiveNoPlates) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  const PixelCase& c = GetParam();
  std::vector<unsigned char> pixels(320 * 240 * 8, 100);
  if (c.bytes_per_pixel >= 1 && c.bytes_per_pixel <= 4) {
    cv::Mat picture = Picture(c.bytes_per_pixel);
    std::copy(picture.datastart, picture.dataend, pixels.begin());
  }
  auto parsed = Parse(engine.RecognizeRaw(pixels.data(), c.bytes_per_pixel, 320, 240));
  if (c.seen == nullptr) {
    EXPECT_EQ(parsed->results().Size(), 0u);
    EXPECT_EQ(parsed->document["img_width"].GetInt(), 0);
    return;
  }
  ASSERT_EQ(parsed->results().Size(), 1u);
  EXPECT_EQ(parsed->Region().substr(0, parsed->Region().find('|')), c.seen);
  EXPECT_EQ(parsed->Corners(), BoxCorners(kBox));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BytesPerPixelTest,
                         testing::Values(PixelCase{"Grey", 1, "320x240x1"}, PixelCase{"Bgr", 3, "320x240x3"},
                                         PixelCase{"BgrxBecomesBgr", 4, "320x240x3"},
                                         PixelCase{"TwoBytes", 2, nullptr}, PixelCase{"Zero", 0, nullptr},
                                         PixelCase{"Five", 5, nullptr}, PixelCase{"Negative", -3, nullptr}),
                         [](const testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

struct BadRawCase {
  const char* name;
  bool null_pixels;
  int width;
  int height;
};

class BadRawInputTest : public testing::TestWithParam<BadRawCase> {};

TEST_P(BadRawInputTest, GivesAnAnswerWithoutPlates) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  cv::Mat picture = Picture();
  const BadRawCase& c = GetParam();
  auto parsed = Parse(engine.RecognizeRaw(c.null_pixels ? nullptr : picture.data, 3, c.width, c.height));
  EXPECT_EQ(parsed->results().Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadRawInputTest,
                         testing::Values(BadRawCase{"NullPixels", true, 320, 240}, BadRawCase{"ZeroWidth", false, 0, 240},
                                         BadRawCase{"ZeroHeight", false, 320, 0},
                                         BadRawCase{"NegativeWidth", false, -320, 240},
                                         BadRawCase{"NegativeHeight", false, 320, -1},
                                         BadRawCase{"RowBeyondInt", false, INT_MAX, 1}),
                         [](const testing::TestParamInfo<BadRawCase>& info) { return info.param.name; });

struct RoiCase {
  const char* name;
  TAlprCRegionOfInterest roi;
  cv::Rect clipped;  // empty: the region lies outside and nothing is searched
  bool plate;
};

class RegionOfInterestTest : public testing::TestWithParam<RoiCase> {};

TEST_P(RegionOfInterestTest, IsClippedAndCornersStayInPicturePixels) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  cv::Mat picture = Picture();
  const RoiCase& c = GetParam();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows, c.roi));
  const auto& listed = parsed->document["regions_of_interest"];
  if (c.clipped.empty()) {
    EXPECT_EQ(listed.Size(), 0u);
  } else {
    ASSERT_EQ(listed.Size(), 1u);
    EXPECT_EQ(cv::Rect(listed[0]["x"].GetInt(), listed[0]["y"].GetInt(), listed[0]["width"].GetInt(),
                       listed[0]["height"].GetInt()),
              c.clipped);
  }
  ASSERT_EQ(parsed->results().Size(), c.plate ? 1u : 0u);
  if (c.plate) {
    EXPECT_EQ(parsed->Corners(), BoxCorners(kBox & c.clipped));
    // Only the searched part of the picture reached recognition.
    char seen[32];
    std::snprintf(seen, sizeof seen, "%dx%dx3|", c.clipped.width, c.clipped.height);
    EXPECT_EQ(parsed->Region().rfind(seen, 0), 0u) << parsed->Region();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, RegionOfInterestTest,
    testing::Values(RoiCase{"Whole", {0, 0, 320, 240}, {0, 0, 320, 240}, true},
                    RoiCase{"Inside", {80, 40, 200, 100}, {80, 40, 200, 100}, true},
                    RoiCase{"CutsThePlate", {130, 0, 190, 240}, {130, 0, 190, 240}, true},
                    RoiCase{"BeyondTheRightEdge", {80, 40, 1280, 720}, {80, 40, 240, 200}, true},
                    RoiCase{"StartsLeftOfThePicture", {-50, -50, 300, 200}, {0, 0, 250, 150}, true},
                    RoiCase{"LargestValues", {0, 0, INT_MAX, INT_MAX}, {0, 0, 320, 240}, true},
                    RoiCase{"OverflowingEnd", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {}, false},
                    RoiCase{"MissesThePlate", {0, 0, 90, 240}, {0, 0, 90, 240}, false},
                    RoiCase{"RightOfThePicture", {400, 0, 100, 100}, {}, false},
                    RoiCase{"Above", {0, -200, 320, 100}, {}, false},
                    RoiCase{"ZeroSize", {100, 50, 0, 0}, {}, false},
                    RoiCase{"NegativeSize", {200, 100, -100, -50}, {}, false}),
    [](const testing::TestParamInfo<RoiCase>& info) { return info.param.name; });

struct EncodedCase {
  const char* name;
  const char* extension;
};

class EncodedImageTest : public testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedImageTest, DecodesAndFindsThePlate) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(GetParam().extension, Picture(), bytes));
  auto parsed = Parse(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, 1280, 720}));
  EXPECT_EQ(parsed->document["img_width"].GetInt(), 320);
  ASSERT_EQ(parsed->results().Size(), 1u);
  EXPECT_EQ(parsed->Corners(), BoxCorners(kBox));
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedImageTest,
                         testing::Values(EncodedCase{"Png", ".png"}, EncodedCase{"Bmp", ".bmp"}),
                         [](const testing::TestParamInfo<EncodedCase>& info) { return info.param.name; });

// Recognition reads brightness only, so encoded pictures, colour or grey,
// JPEG or PNG, are decoded straight to grey; only a plate's region is judged
// from its colours, so with region detection on colour files stay colour.
TEST(EncodedImageTest, PicturesAreDecodedToGreyUnlessRegionsAreJudged) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  for (bool detect_region : {false, true}) {
    engine.SetDetectRegion(detect_region);
    for (const char* format : {".jpg", ".png", ".bmp"}) {
      for (int channels : {1, 3}) {
        SCOPED_TRACE(std::string(format) + " with " + std::to_string(channels) + " channels, regions " +
                     (detect_region ? "on" : "off"));
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(format, channels == 1 ? Picture(1) : Picture(), bytes));
        auto parsed = Parse(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, 320, 240}));
        EXPECT_EQ(parsed->document["img_width"].GetInt(), 320);
        EXPECT_EQ(parsed->document["img_height"].GetInt(), 240);
        ASSERT_EQ(parsed->results().Size(), 1u);
        const int seen = detect_region ? channels : 1;
        EXPECT_EQ(parsed->Region().substr(0, 10), "320x240x" + std::to_string(seen) + "|");
      }
    }
  }
}

constexpr int64_t kOwnLength = INT64_MIN;

struct BadEncodedCase {
  const char* name;
  std::vector<unsigned char> (*bytes)();
  int64_t length;  // kOwnLength: the bytes' own length
};

std::vector<unsigned char> ValidPng() {
  std::vector<unsigned char> bytes;
  cv::imencode(".png", Picture(), bytes);
  return bytes;
}
std::vector<unsigned char> TruncatedPng() {
  std::vector<unsigned char> bytes = ValidPng();
  bytes.resize(bytes.size() / 2);
  return bytes;
}
std::vector<unsigned char> GiantPng() {
  std::vector<unsigned char> bytes = ValidPng();
  // IHDR claims 65535 x 65535 pixels.
  bytes[18] = bytes[19] = bytes[22] = bytes[23] = 0xFF;
  return bytes;
}
std::vector<unsigned char> TruncatedJpeg() {
  std::vector<unsigned char> bytes;
  cv::imencode(".jpg", Picture(), bytes);
  bytes.resize(bytes.size() - 200);
  return bytes;
}
std::vector<unsigned char> TruncatedBmp() {
  std::vector<unsigned char> bytes;
  cv::imencode(".bmp", Picture(), bytes);
  bytes.resize(bytes.size() - 1000);
  return bytes;
}
std::vector<unsigned char> RunLengthBmp() {
  std::vector<unsigned char> bytes;
  cv::imencode(".bmp", Picture(1), bytes);
  bytes[30] = 1;  // 8-bit run-length compression: not taken
  return bytes;
}
std::vector<unsigned char> CorruptJpeg() {
  std::vector<unsigned char> bytes;
  cv::imencode(".jpg", Picture(), bytes);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  return bytes;
}
std::vector<unsigned char> Text() {
  std::string text = "not an image at all";
  return {text.begin(), text.end()};
}
std::vector<unsigned char> Tiff() {
  std::vector<unsigned char> bytes;
  cv::imencode(".tiff", Picture(), bytes);
  return bytes;
}

class BadEncodedInputTest : public testing::TestWithParam<BadEncodedCase> {};

TEST_P(BadEncodedInputTest, GivesAnAnswerWithoutPlates) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  std::vector<unsigned char> bytes = GetParam().bytes();
  int64_t length = GetParam().length == kOwnLength ? static_cast<int64_t>(bytes.size()) : GetParam().length;
  auto parsed = Parse(engine.RecognizeEncoded(bytes.empty() ? nullptr : bytes.data(), length, {0, 0, 320, 240}));
  EXPECT_EQ(parsed->results().Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadEncodedInputTest,
    testing::Values(BadEncodedCase{"NullBytes", [] { return std::vector<unsigned char>(); }, 100},
                    BadEncodedCase{"ZeroLength", ValidPng, 0}, BadEncodedCase{"NegativeLength", ValidPng, -5},
                    // The length is refused before a byte is read past the buffer.
                    BadEncodedCase{"LengthBeyondInt", ValidPng, int64_t{INT_MAX} + 1},
                    BadEncodedCase{"NotAnImage", Text, kOwnLength}, BadEncodedCase{"TruncatedPng", TruncatedPng, kOwnLength},
                    BadEncodedCase{"PngClaimingGiantSize", GiantPng, kOwnLength},
                    BadEncodedCase{"TruncatedBmp", TruncatedBmp, kOwnLength},
                    BadEncodedCase{"RunLengthBmp", RunLengthBmp, kOwnLength},
                    BadEncodedCase{"UnsupportedFormat", Tiff, kOwnLength}),
    [](const testing::TestParamInfo<BadEncodedCase>& info) { return info.param.name; });

// Broken files are common; the engine answers them without a word on the
// caller's console (the decoders' own habit is to print).
TEST(EncodedImageTest, BrokenFilesPrintNothing) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  for (auto make : {TruncatedPng, TruncatedJpeg, CorruptJpeg, TruncatedBmp, RunLengthBmp, GiantPng, Text}) {
    std::vector<unsigned char> bytes = make();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    pelorin::EngineResponse answer = engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, 320, 240});
    std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    Parse(answer);
  }
}

TEST(EncodedImageTest, TruncatedJpegDoesNotCrash) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  std::vector<unsigned char> bytes = TruncatedJpeg();
  auto parsed = Parse(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, 320, 240}));
  EXPECT_LE(parsed->results().Size(), 1u);
}

TEST(TopNTest, CandidatesFollowTheSetting) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  cv::Mat picture = Picture();
  struct Row {
    int topn;
    unsigned expected;
  };
  for (Row row : {Row{3, 3}, Row{1, 1}, Row{0, 1}, Row{-4, 1}, Row{25, 25}, Row{INT_MAX, 100}}) {
    engine.SetTopN(row.topn);
    auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
    ASSERT_EQ(parsed->results().Size(), 1u);
    EXPECT_EQ(parsed->results()[0]["candidates"].Size(), row.expected) << row.topn;
    EXPECT_EQ(parsed->results()[0]["requested_topn"].GetInt(), static_cast<int>(row.expected)) << row.topn;
  }
}

TEST(OptionsTest, DefaultRegionAndDetectRegionReachRecognition) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  engine.SetDefaultRegion("md");
  engine.SetDetectRegion(true);
  cv::Mat picture = Picture();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
  ASSERT_EQ(parsed->results().Size(), 1u);
  EXPECT_EQ(parsed->Region(), "320x240x3|md|1|1280x720");
}

cv::Mat Mask(cv::Size size, cv::Rect bright, int channels = 1) {
  cv::Mat mask(size, CV_8UC(channels), cv::Scalar::all(0));
  mask(bright).setTo(cv::Scalar::all(255));
  return mask;
}

struct MaskCase {
  const char* name;
  cv::Size size;
  cv::Rect bright;
  int channels;
  bool plate;
};

class MaskTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, PlatesAreSearchedOnlyWhereTheMaskIsBright) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  const MaskCase& c = GetParam();
  cv::Mat mask = Mask(c.size, c.bright, c.channels);
  engine.SetMask(mask.data, c.channels, mask.cols, mask.rows);
  cv::Mat picture = Picture();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
  EXPECT_EQ(parsed->results().Size(), c.plate ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskTest,
    testing::Values(MaskCase{"CoversThePlate", {320, 240}, {80, 40, 120, 60}, 1, true},
                    MaskCase{"ElsewhereOnly", {320, 240}, {0, 150, 320, 90}, 1, false},
                    MaskCase{"AllDark", {320, 240}, {0, 0, 0, 0}, 1, false},
                    MaskCase{"HalfSizeScaledUp", {160, 120}, {40, 20, 60, 30}, 1, true},
                    MaskCase{"HalfSizeElsewhere", {160, 120}, {0, 75, 160, 45}, 1, false},
                    MaskCase{"BgrMask", {320, 240}, {0, 0, 320, 120}, 3, true},
                    MaskCase{"BgrxMaskElsewhere", {320, 240}, {0, 150, 320, 90}, 4, false},
                    MaskCase{"PackedSixteenBit", {320, 240}, {0, 150, 320, 90}, 2, false}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(MaskTest, TheCallersBufferNeedNotOutliveTheCall) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  {
    std::vector<unsigned char> pixels(320 * 240, 0);
    engine.SetMask(pixels.data(), 1, 320, 240);
  }  // freed: the sanitizer build sees any later read
  cv::Mat picture = Picture();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
  EXPECT_EQ(parsed->results().Size(), 0u);
}

TEST(MaskTest, InvalidMaskKeepsTheOneBefore) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  cv::Mat dark = Mask({320, 240}, {0, 0, 0, 0});
  engine.SetMask(dark.data, 1, 320, 240);
  cv::Mat white = Mask({320, 240}, {0, 0, 320, 240});
  engine.SetMask(nullptr, 1, 320, 240);
  engine.SetMask(white.data, 7, 320, 240);
  engine.SetMask(white.data, 1, 0, 240);
  engine.SetMask(white.data, 1, 320, -240);
  cv::Mat picture = Picture();
  EXPECT_EQ(Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows))->results().Size(), 0u);
  // A valid one replaces it.
  engine.SetMask(white.data, 1, 320, 240);
  EXPECT_EQ(Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows))->results().Size(), 1u);
}

TEST(MaskTest, WorksTogetherWithTheRegionOfInterest) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  cv::Mat mask = Mask({320, 240}, {90, 40, 100, 60});
  engine.SetMask(mask.data, 1, 320, 240);
  cv::Mat picture = Picture();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows, {80, 30, 200, 100}));
  ASSERT_EQ(parsed->results().Size(), 1u);
  EXPECT_EQ(parsed->Corners(), BoxCorners(kBox));
  EXPECT_EQ(parsed->Region().substr(0, 10), "200x100x3|");
}

struct PrewarpCase {
  const char* name;
  const char* prewarp;
  int tolerance;  // pixels; corners come back through the inverse warp
};

class PrewarpTest : public testing::TestWithParam<PrewarpCase> {};

TEST_P(PrewarpTest, CornersAreReportedInSubmittedPixels) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  engine.SetPrewarp(GetParam().prewarp);
  cv::Mat picture = Picture();
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
  ASSERT_EQ(parsed->results().Size(), 1u);
  std::vector<cv::Point> corners = parsed->Corners();
  std::vector<cv::Point> expected = BoxCorners(kBox);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners[i].x, expected[i].x, GetParam().tolerance) << i;
    EXPECT_NEAR(corners[i].y, expected[i].y, GetParam().tolerance) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Prewarps, PrewarpTest,
                         testing::Values(PrewarpCase{"Off", "", 0}, PrewarpCase{"Malformed", "planar,1,2", 0},
                                         PrewarpCase{"Neutral", "planar,320,240,0,0,0,1,500,0,0", 0},
                                         PrewarpCase{"Pan", "planar,320,240,0,0,0,1,500,30,-20", 1},
                                         PrewarpCase{"Stretch", "planar,320,240,0,0,0,1.5,500,0,0", 2},
                                         PrewarpCase{"OtherCalibrationSize", "planar,640,480,0,0,0,1,1000,40,20", 1}),
                         [](const testing::TestParamInfo<PrewarpCase>& info) { return info.param.name; });

TEST(PrewarpTest, WarpedPictureReachesRecognition) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  // Pan by 30 px: the white box the stand-in sees moved; mapped back, it fits.
  engine.SetPrewarp("planar,320,240,0,0,0,1,500,30,0");
  cv::Mat picture = Picture(4);
  auto parsed = Parse(engine.RecognizeRaw(picture.data, 4, picture.cols, picture.rows));
  ASSERT_EQ(parsed->results().Size(), 1u);
  EXPECT_EQ(parsed->Region().substr(0, 10), "320x240x3|");
  // The warped region outside the picture is not searched: a mask came along.
  EXPECT_EQ(parsed->results()[0]["region_confidence"].GetDouble(), 1.0);
  engine.SetPrewarp("");
  parsed = Parse(engine.RecognizeRaw(picture.data, 4, picture.cols, picture.rows));
  EXPECT_EQ(parsed->results()[0]["region_confidence"].GetDouble(), 0.0);
}

TEST(LoadingTest, CountryConfigurationAndDataDecide) {
  const std::string missing = (fs::temp_directory_path() / "alpr_no_such_dir").string();
  struct Row {
    const char* name;
    std::string country, config, runtime;
    bool loaded;
  };
  for (const Row& row : {Row{"us", "us", kConfig, kRuntime, true}, Row{"eu", "eu", kConfig, kRuntime, true},
                         Row{"unknown country", "xx", kConfig, kRuntime, false},
                         Row{"empty country", "", kConfig, kRuntime, false},
                         Row{"missing config", "us", missing + "/openalpr.conf", kRuntime, false},
                         Row{"missing data", "us", kConfig, missing, false},
                         Row{"config given as data", "us", kConfig, kConfig, false},
                         Row{"folder given as config", "us", kRuntime, kRuntime, false}}) {
    Engine engine(Library(), row.country, row.config, row.runtime);
    ASSERT_TRUE(engine.has_instance()) << row.name;
    EXPECT_EQ(engine.IsLoaded(), row.loaded) << row.name;
    if (!row.loaded) {
      cv::Mat picture = Picture();
      auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
      EXPECT_EQ(parsed->results().Size(), 0u) << row.name;
      EXPECT_EQ(parsed->document["img_width"].GetInt(), 320) << row.name;
    }
  }
}

TEST(LoadingTest, BrokenCountryDataLeavesTheInstanceNotLoaded) {
  fs::path config = fs::temp_directory_path() / ("alpr_boundary_" + std::to_string(::getpid()) + ".conf");
  std::ofstream(config) << "fake_fail_on_create = 1\n";
  Engine engine(Library(), "us", config.string(), kRuntime);
  fs::remove(config);
  ASSERT_TRUE(engine.has_instance());
  EXPECT_FALSE(engine.IsLoaded());
}

TEST(LoadingTest, SetCountrySwitchesAndUnknownUnloads) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  ASSERT_TRUE(engine.IsLoaded());
  engine.SetCountry("zz");
  EXPECT_FALSE(engine.IsLoaded());
  cv::Mat picture = Picture();
  EXPECT_EQ(Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows))->results().Size(), 0u);
  engine.SetCountry("eu");
  EXPECT_TRUE(engine.IsLoaded());
  EXPECT_EQ(Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows))->results().Size(), 1u);
}

TEST(NullInstanceTest, EveryEntryPointIsSafe) {
  const pelorin::EngineEntryPoints& api = Library().entry_points();
  unsigned char pixel[4] = {0, 0, 0, 0};
  EXPECT_FALSE(api.is_loaded(nullptr));
  api.set_country(nullptr, "us");
  api.set_prewarp(nullptr, "");
  api.set_mask(nullptr, pixel, 1, 1, 1);
  api.set_detect_region(nullptr, true);
  api.set_topn(nullptr, 5);
  api.set_default_region(nullptr, "md");
  pelorin::EngineResponse raw(Library(), api.recognize_rawimage(nullptr, pixel, 1, 1, 1, {0, 0, 1, 1}));
  EXPECT_EQ(Parse(raw)->results().Size(), 0u);
  pelorin::EngineResponse encoded(Library(), api.recognize_encodedimage(nullptr, pixel, 4, {0, 0, 1, 1}));
  EXPECT_EQ(Parse(encoded)->results().Size(), 0u);
  api.free_response_string(nullptr);
  api.cleanup(nullptr);
}

TEST(NullInstanceTest, NullTextsAreReadAsEmpty) {
  const pelorin::EngineEntryPoints& api = Library().entry_points();
  void* instance = api.init(nullptr, nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(api.is_loaded(instance));
  api.set_country(instance, nullptr);
  api.set_prewarp(instance, nullptr);
  api.set_default_region(instance, nullptr);
  api.cleanup(instance);
}

// Only raw pictures that follow the instance's previous raw picture closely
// are frames of one video, whose readings the pipeline may blend; a photograph
// or a pause starts afresh.
TEST(FrameKindTest, OnlyRawPicturesInQuickSuccessionContinueAVideo) {
  struct Step {
    char call;  // 'r' raw, 'e' encoded, 'b' a raw picture of no valid layout, 'p' a pause of 120 ms
    const char* kind;  // what the pipeline was told, for 'r' and 'e'
  };
  struct Row {
    const char* name;
    int gap_ms;
    std::vector<Step> steps;
  } rows[] = {
      {"frames in a row", 60000, {{'r', "first"}, {'r', "next"}, {'r', "next"}}},
      {"photographs", 60000, {{'e', "still"}, {'e', "still"}, {'r', "first"}, {'e', "still"}, {'r', "first"}}},
      {"a bad frame breaks the video", 60000, {{'r', "first"}, {'b', ""}, {'r', "first"}}},
      {"a pause", 50, {{'r', "first"}, {'p', ""}, {'r', "first"}}},
      {"no gap allowed", 0, {{'r', "first"}, {'r', "first"}}},
  };
  cv::Mat picture = Picture();
  std::vector<unsigned char> png;
  cv::imencode(".png", picture, png);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path config = fs::temp_directory_path() / ("alpr_frames_" + std::to_string(::getpid()) + ".conf");
    std::ofstream(config) << "fake_report_frame = 1\nvideo_frame_gap_ms = " << row.gap_ms << "\n";
    Engine engine(Library(), "us", config.string(), kRuntime);
    fs::remove(config);
    ASSERT_TRUE(engine.IsLoaded());
    for (const Step& step : row.steps) {
      if (step.call == 'p') {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        continue;
      }
      if (step.call == 'b') {
        Parse(engine.RecognizeRaw(picture.data, 2, picture.cols, picture.rows));
        continue;
      }
      auto parsed = step.call == 'r' ? Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows))
                                     : Parse(engine.RecognizeEncoded(png.data(), static_cast<int64_t>(png.size()),
                                                            {0, 0, picture.cols, picture.rows}));
      ASSERT_EQ(parsed->results().Size(), 1u);
      const std::string region = parsed->Region();
      EXPECT_EQ(region.substr(region.rfind('|') + 1), step.kind);
    }
  }
}

// One instance, several threads: one recognises while the other changes the
// mask, top-N and prewarp. Every answer is whole and made under one state
// of the options (the first, 10 candidates, or one the other thread set),
// never half of one and half of another.
TEST(ThreadsTest, CallsOnOneInstanceFromTwoThreadsAreSerialised) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  ASSERT_TRUE(engine.IsLoaded());
  const cv::Mat picture = Picture(3, kBox);
  const cv::Mat open = Mask({320, 240}, {0, 0, 320, 240});
  const cv::Mat shut = Mask({640, 480}, {0, 0, 10, 10});  // hides the box, at another size
  std::string wrong;  // the first answer that is not whole
  std::thread reader([&] {
    for (int i = 0; i < 200 && wrong.empty(); ++i) {
      pelorin::EngineResponse answer = engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows);
      auto parsed = Parse(answer);
      const auto& results = parsed->results();
      if (results.Size() == 0) continue;  // the shut mask was in force
      const unsigned candidates = results[0]["candidates"].Size();
      if (results.Size() != 1 || parsed->Corners() != BoxCorners(kBox) || (candidates != 10 && candidates != 2 && candidates != 9) ||
          parsed->document["results"][0]["requested_topn"].GetInt() != static_cast<int>(candidates)) {
        wrong = answer.text();
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    const cv::Mat& mask = i % 2 == 0 ? shut : open;
    engine.SetMask(mask.data, 1, mask.cols, mask.rows);
    engine.SetTopN(i % 3 == 0 ? 2 : 9);
    engine.SetPrewarp(i % 5 == 0 ? "planar,320,240,0,0,0,1,500,0,0" : "");
    engine.SetDetectRegion(i % 2 == 0);
    engine.IsLoaded();
  }
  reader.join();
  EXPECT_EQ(wrong, "");
}

TEST(ThreadsTest, TwoInstancesOnTwoThreadsNeverMeet) {
  // Each instance has its own box, mask and top-N; any shared state would
  // show as the other instance's answer.
  auto work = [](cv::Rect box, int topn, cv::Rect bright, bool* ok) {
    Engine engine(Library(), "eu", kConfig, kRuntime);
    engine.SetTopN(topn);
    cv::Mat mask = Mask({320, 240}, bright);
    engine.SetMask(mask.data, 1, 320, 240);
    cv::Mat picture = Picture(3, box);
    *ok = true;
    for (int i = 0; i < 40 && *ok; ++i) {
      auto parsed = Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows));
      *ok = parsed->results().Size() == 1 && parsed->Corners() == BoxCorners(box) &&
            parsed->results()[0]["candidates"].Size() == static_cast<unsigned>(topn);
    }
  };
  bool first = false, second = false;
  std::thread a(work, cv::Rect(10, 10, 50, 20), 2, cv::Rect(0, 0, 160, 120), &first);
  std::thread b(work, cv::Rect(200, 150, 80, 40), 7, cv::Rect(160, 120, 160, 120), &second);
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace
