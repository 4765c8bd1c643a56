// The binding (TOpenALPR) over the real engine library: every way of
// submitting the sample picture, and a mask, read back through ParseJSON
// field by field as the engine answers the same call through its C
// interface.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <rapidjson/document.h>

#include "pelorin/bitmap.h"
#include "pelorin/engine_client.h"
#include "engine/jpeg_encoder.h"
#include "pelorin/openalpr.h"
#include "engine/picture_loader.h"

// Tesseract's own leak (see engine_library_test.cc); anything else still fails.
extern "C" const char* __lsan_default_suppressions() { return "leak:tesseract::make_single_row\n"; }

namespace {

namespace fs = std::filesystem;
using Engine = pelorin::EngineInstance;
using pelorin::EngineLibrary;

const std::string kConfig = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
const std::string kRuntime = std::string(ALPR_SAMPLE_DIR) + "/runtime_data";
const std::string kImage = std::string(ALPR_SAMPLE_DIR) + "/image.jpg";

// Every field of the binding's result against the engine's own answer.
void ExpectSameAsAnswer(const TOpenALPRResult& result, const pelorin::EngineResponse& answer) {
  rapidjson::Document document;
  document.Parse(answer.text().c_str());
  // This also covers text that does not parse, which leaves the document null. Looking up
  // "results" in anything but an object would trip an assertion inside rapidjson.
  ASSERT_TRUE(document.IsObject()) << answer.text();
  const auto& results = document["results"];
  // The loop uses one index for both lists, so a difference in length has to end the comparison
  // here. ASSERT leaves just this helper; the calling test goes on.
  ASSERT_EQ(result.Plates().size(), results.Size()) << answer.text();
  for (rapidjson::SizeType i = 0; i < results.Size(); ++i) {
    SCOPED_TRACE("plate " + std::to_string(i));
    const TOpenALPRPlate& plate = result.Plates()[i];
    const auto& expected = results[i];
    EXPECT_EQ(plate.Plate, expected["plate"].GetString());
    // The binding keeps a float while the JSON number is read as a double, so the double is
    // narrowed first and the two may differ by a few units in the last place.
    EXPECT_FLOAT_EQ(plate.Confidence, static_cast<float>(expected["confidence"].GetDouble()));
    EXPECT_EQ(plate.MatchesTemplate, expected["matches_template"].GetInt() != 0);
    EXPECT_EQ(plate.PlateIndex, expected["plate_index"].GetInt());
    EXPECT_EQ(plate.Region, expected["region"].GetString());
    EXPECT_FLOAT_EQ(plate.RegionConfidence, static_cast<float>(expected["region_confidence"].GetDouble()));
    const auto& corners = expected["coordinates"];
    // The loop below reads indexes 0 to 3 on both sides, so the answer must hold exactly four
    // corners.
    ASSERT_EQ(corners.Size(), 4u);
    for (rapidjson::SizeType c = 0; c < 4; ++c) {
      EXPECT_EQ(plate.Coordinates[c].X, corners[c]["x"].GetInt()) << "corner " << c;
      EXPECT_EQ(plate.Coordinates[c].Y, corners[c]["y"].GetInt()) << "corner " << c;
    }
    const auto& candidates = expected["candidates"];
    ASSERT_EQ(plate.Candidates().size(), candidates.Size());
    for (rapidjson::SizeType c = 0; c < candidates.Size(); ++c) {
      const TOpenALPRPlateCandidate& candidate = plate.Candidates()[c];
      EXPECT_EQ(candidate.Plate(), candidates[c]["plate"].GetString()) << "candidate " << c;
      EXPECT_FLOAT_EQ(candidate.Confidence(), static_cast<float>(candidates[c]["confidence"].GetDouble()))
          << "candidate " << c;
      EXPECT_EQ(candidate.MatchesTemplate(), candidates[c]["matches_template"].GetInt() != 0) << "candidate " << c;
    }
  }
}

// Holds two engines made from the same library file, country, configuration and runtime data:
// alpr_ is the binding under test and engine_ gives the answer to compare with. An option set on
// one has to be set on the other too, or the answers may differ for reasons that have nothing to
// do with the binding. A failed ASSERT in SetUp keeps the test body from running.
class BindingRealEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<EngineLibrary>(ALPR_REAL_ENGINE);
    engine_ = std::make_unique<Engine>(*library_, "us", kConfig, kRuntime);
    ASSERT_TRUE(engine_->IsLoaded());
    alpr_ = std::make_unique<TOpenALPR>(ALPR_REAL_ENGINE);
    ASSERT_TRUE(alpr_->Initialize("us", kConfig, kRuntime));
    // Options that make every field of an answer carry something.
    engine_->SetTopN(4);
    engine_->SetDetectRegion(true);
    alpr_->SetTopN(4);
    alpr_->SetDetectRegion(true);
    // The file is read as raw bytes, so engine_ gets the encoded picture just as it lies on disk.
    // A file that cannot be opened leaves the vector empty, which the ASSERT catches.
    std::ifstream file(kImage, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes_.empty()) << kImage;
    bitmap_ = pelorin::LoadPicture(kImage);
  }

  // engine_ is built from *library_, and members are destroyed in reverse order, so library_ must
  // stay declared before engine_ to outlive it.
  std::unique_ptr<EngineLibrary> library_;
  std::unique_ptr<Engine> engine_;  // the engine asked directly, for the answer expected
  std::unique_ptr<TOpenALPR> alpr_;
  std::vector<unsigned char> bytes_;
  pelorin::Bitmap bitmap_;
};

TEST_F(BindingRealEngineTest, EveryWayOfSubmittingReadsBackAsTheEngineAnswers) {
  const TAlprCRegionOfInterest whole{0, 0, bitmap_.Width(), bitmap_.Height()};
  // IMREAD_COLOR gives three bytes per pixel whatever the file holds, which matches the 3 passed
  // with these pixels below.
  const cv::Mat pixels = cv::imread(kImage, cv::IMREAD_COLOR);
  ASSERT_EQ(pixels.cols, bitmap_.Width());

  std::unique_ptr<TOpenALPRResult> file = alpr_->RecognizeFile(kImage);
  // Two empty answers would agree with each other, so the known plate and more than one candidate
  // are required before anything is compared.
  ASSERT_FALSE(file->Plates().empty());
  EXPECT_EQ(file->Plates()[0].Plate, "7ABC123");
  EXPECT_GT(file->Plates()[0].Candidates().size(), 1u);
  {
    SCOPED_TRACE("RecognizeFile");
    ExpectSameAsAnswer(*file, engine_->RecognizeEncoded(bytes_.data(), static_cast<int64_t>(bytes_.size()), whole));
  }
  {
    SCOPED_TRACE("RecognizeBuffer");
    // The same four values go in a different order: RecognizeBuffer takes the bytes per pixel
    // last, while RecognizeRaw takes them right after the data.
    std::unique_ptr<TOpenALPRResult> buffer = alpr_->RecognizeBuffer(pixels.data, pixels.cols, pixels.rows, 3);
    ASSERT_FALSE(buffer->Plates().empty());
    ExpectSameAsAnswer(*buffer, engine_->RecognizeRaw(pixels.data, 3, pixels.cols, pixels.rows));
  }
  {
    SCOPED_TRACE("RecognizeBitmap");
    std::unique_ptr<TOpenALPRResult> bitmap = alpr_->RecognizeBitmap(&bitmap_);
    ASSERT_FALSE(bitmap->Plates().empty());
    // The answer expected for a bitmap is the one for its JPEG at kBitmapJpegQuality. JPEG loses
    // detail, so pixels sent raw or encoded at another quality could give other confidences.
    const std::vector<unsigned char> jpeg = pelorin::EncodeJpeg(&bitmap_, pelorin::kBitmapJpegQuality);
    ExpectSameAsAnswer(*bitmap, engine_->RecognizeEncoded(jpeg.data(), static_cast<int64_t>(jpeg.size()), whole));
  }
}

TEST_F(BindingRealEngineTest, MasksReachTheEngineAsGiven) {
  // The process id in the name keeps test runs at the same time from writing each other's mask.
  const fs::path mask_file = fs::temp_directory_path() / ("alpr_mask_" + std::to_string(::getpid()) + ".bmp");
  // The plate lies at about x 354..604, y 424..553 of the sample.
  struct Row {
    const char* name;
    // The part of the mask set to 255, while the rest stays 0. The split at y 400 lies above the
    // plate's top edge at 424, so the lower part holds the whole plate and the upper part none of
    // it.
    cv::Rect bright;
    bool plate;
  } rows[] = {
      {"the plate's half of the picture", {0, 400, bitmap_.Width(), bitmap_.Height() - 400}, true},
      {"the other half", {0, 0, bitmap_.Width(), 400}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cv::Mat mask(bitmap_.Height(), bitmap_.Width(), CV_8UC1, cv::Scalar(0));
    mask(row.bright).setTo(255);
    // BMP keeps the pixels exactly, so the file the binding reads and the pixels given to engine_
    // are the same mask. A lossy format would blur the edge between 0 and 255.
    ASSERT_TRUE(cv::imwrite(mask_file.string(), mask));
    alpr_->SetMask(mask_file.string());
    engine_->SetMask(mask.data, 1, mask.cols, mask.rows);
    const TAlprCRegionOfInterest whole{0, 0, bitmap_.Width(), bitmap_.Height()};
    std::unique_ptr<TOpenALPRResult> masked = alpr_->RecognizeFile(kImage);
    // The emptiness test comes first because index 0 is not valid in an empty list. In the second
    // row other readings are allowed, as long as the known plate is not the first one.
    EXPECT_EQ(!masked->Plates().empty() && masked->Plates()[0].Plate == "7ABC123", row.plate);
    ExpectSameAsAnswer(*masked, engine_->RecognizeEncoded(bytes_.data(), static_cast<int64_t>(bytes_.size()), whole));
  }
  fs::remove(mask_file);
}

}  // namespace
