/*
 * Runs the whole plate reader from picture to text, with both reader engines and several
 * countries. Scenes are drawn with OpenCV, so the expected text and place are known; some tests
 * add photographs from the shared data. Pipeline::Create builds a pipeline for one country from
 * settings and the runtime folder, and Recognize is then called on it with a picture, an optional
 * mask and options. The tests vary those inputs, break the data folder, or compare repeated runs
 * on several threads and with different OpenCV thread counts.
 */
#include "recognizer/pipeline.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

const std::string kRuntimeDir =
    std::string(ALPR_RUNTIME_SOURCE);

// A light plate with dark characters on a darker, uneven street scene.
cv::Mat DrawScene(const std::string& text, cv::Point plate_origin, double angle_degrees = 0) {
  cv::Mat scene(480, 640, CV_8UC3);
  for (int y = 0; y < scene.rows; ++y) {
    scene.row(y).setTo(cv::Scalar(60 + y / 8, 70 + y / 8, 80 + y / 8));
  }
  cv::rectangle(scene, {40, 40, 200, 120}, cv::Scalar(30, 30, 30), cv::FILLED);
  const cv::Size plate_size(230, 70);
  cv::Mat plate(plate_size, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::rectangle(plate, {0, 0, plate_size.width, plate_size.height}, cv::Scalar(40, 40, 40), 3);
  cv::putText(plate, text, {14, 52}, cv::FONT_HERSHEY_SIMPLEX, 1.45, cv::Scalar(20, 20, 20), 4, cv::LINE_AA);
  cv::Mat rotation = cv::getRotationMatrix2D({plate_size.width / 2.0f, plate_size.height / 2.0f}, angle_degrees, 1.0);
  // The target is 60 pixels larger each way to hold the turned plate, which at 10 degrees needs
  // about 239 by 109 of the 290 by 130. It must lie inside the scene, so the origin can be at most
  // (350, 350), or taking the region throws.
  cv::Rect target(plate_origin, cv::Size(plate_size.width + 60, plate_size.height + 60));
  cv::Mat region = scene(target);
  // Moves the plate by half of the extra 60, which centres it in the target. An origin of (300,
  // 260) thus puts a level plate at (330, 290).
  rotation.at<double>(0, 2) += 30;
  rotation.at<double>(1, 2) += 30;
  // The region shares the scene's pixels and already has the right size and type, so the plate is
  // drawn straight into the scene. The transparent border leaves the pixels around the plate as
  // they were.
  cv::warpAffine(plate, region, rotation, region.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
  cv::GaussianBlur(scene, scene, {3, 3}, 0);
  return scene;
}

// Two plates side by side: left at the lower left, right beside it.
cv::Mat DrawTwoPlates(const std::string& left, const std::string& right) {
  cv::Mat scene = DrawScene(left, {10, 270});
  // The left plate's region ends at column 300 and the right one's starts at 320, so the copy cuts
  // neither. Both scenes have the same background in each row, which leaves no seam.
  const cv::Rect right_half(320, 270, 320, 130);
  DrawScene(right, {320, 270})(right_half).copyTo(scene(right_half));
  return scene;
}

// Every case runs with each reader the engine offers.
class PipelineTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string engine = GetParam();
    if (engine == "cnn" && !fs::exists(kRuntimeDir + "/ocr/plate_ocr.conf")) {
      GTEST_SKIP() << "no plate network in " << kRuntimeDir;
    }
    pipeline_ = Pipeline::Create({{"ocr_engine", engine}}, kRuntimeDir, "us");
    ASSERT_NE(pipeline_, nullptr);
    us_ = pipeline_.get();
  }

  std::unique_ptr<Pipeline> pipeline_;
  Pipeline* us_ = nullptr;
};

// The last argument names each case after its reader, as in
// Readers/PipelineTest.TopNLimitsCandidates/cnn. Such names may hold letters, digits and
// underscores, so a new reader's name has to keep to these.
INSTANTIATE_TEST_SUITE_P(Readers, PipelineTest, testing::Values("tesseract", "cnn"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The right and bottom edges count as outside: an area of {290, 250, 310, 150} takes x from 290 to
// 599 and y from 250 to 399.
bool Inside(const std::array<cv::Point, 4>& corners, cv::Rect area) {
  for (const cv::Point& p : corners) {
    if (!area.contains(p)) return false;
  }
  return true;
}

TEST_P(PipelineTest, RenderedPlateIsFoundAndRead) {
  struct Row {
    const char* name;
    double angle;
    bool grey;
  } rows[] = {{"LevelColour", 0, false}, {"LevelGrey", 0, true}, {"TurnedLeft", 10, false}, {"TurnedRight", -10, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cv::Mat scene = DrawScene("7ABC123", {300, 260}, row.angle);
    if (row.grey) cv::cvtColor(scene, scene, cv::COLOR_BGR2GRAY);
    std::vector<PlateReading> plates = us_->Recognize(scene, cv::Mat(), RecognizeOptions{});
    ASSERT_EQ(plates.size(), 1u);
    const PlateReading& plate = plates[0];
    ASSERT_FALSE(plate.candidates.empty());
    EXPECT_EQ(plate.candidates[0].text, "7ABC123");
    EXPECT_TRUE(plate.candidates[0].matches_template);
    EXPECT_GT(plate.candidates[0].confidence, 50);
    EXPECT_LE(plate.candidates[0].confidence, 100);
    EXPECT_TRUE(Inside(plate.corners, {290, 250, 310, 150}));
    // Clockwise from the top left.
    EXPECT_LT(plate.corners[0].x, plate.corners[1].x);
    EXPECT_LT(plate.corners[1].y, plate.corners[2].y);
    EXPECT_GT(plate.corners[2].x, plate.corners[3].x);
    EXPECT_GT(plate.corners[3].y, plate.corners[0].y);
    EXPECT_LE(static_cast<int>(plate.candidates.size()), RecognizeOptions{}.top_n);
  }
}

TEST_P(PipelineTest, TwoPlatesAreBothReadOnce) {
  cv::Mat scene = DrawTwoPlates("4XYZ567", "6KLM890");
  std::vector<PlateReading> plates = us_->Recognize(scene, cv::Mat(), RecognizeOptions{});
  std::vector<std::string> texts;
  for (const PlateReading& p : plates) texts.push_back(p.candidates.at(0).text);
  // The plates come out surest first, and which of the two that is may depend on the reader, so
  // the texts are sorted before comparing. A plate reported twice would add an entry and fail too.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"4XYZ567", "6KLM890"}));
  for (size_t i = 1; i < plates.size(); ++i) {
    EXPECT_GE(plates[i - 1].candidates[0].confidence, plates[i].candidates[0].confidence) << "sorted best first";
  }
}

// A state's name reads as cleanly as a plate, but is none: the plate beside
// it is still read.
TEST_P(PipelineTest, StateNamesAreNoPlates) {
  for (const char* word : {"TEXAS", "OHIO"}) {
    SCOPED_TRACE(word);
    // The word is drawn on the same plate shape as the number, so its looks do not set it apart.
    cv::Mat scene = DrawTwoPlates("4XYZ567", word);
    std::vector<PlateReading> plates = us_->Recognize(scene, cv::Mat(), RecognizeOptions{});
    ASSERT_EQ(plates.size(), 1u);
    EXPECT_EQ(plates[0].candidates.at(0).text, "4XYZ567");
    for (const Candidate& c : plates[0].candidates) EXPECT_NE(c.text, word);
  }
}

TEST_P(PipelineTest, MaskHidesWhatItExcludes) {
  cv::Mat scene = DrawScene("7ABC123", {300, 260});
  cv::Mat hide_plate(scene.size(), CV_8UC1, cv::Scalar(255));
  // Zero hides. The rectangle covers columns 280 to 619 and rows 240 to 409, more than the whole
  // region the plate is drawn in, so no edge of it shows.
  hide_plate(cv::Rect(280, 240, 340, 170)).setTo(0);
  EXPECT_TRUE(us_->Recognize(scene, hide_plate, RecognizeOptions{}).empty());
  // The inverted mask shows just that rectangle. Reading the same scene through it proves that the
  // empty result came from the mask and not from the drawing.
  cv::Mat show_plate = 255 - hide_plate;
  std::vector<PlateReading> plates = us_->Recognize(scene, show_plate, RecognizeOptions{});
  ASSERT_EQ(plates.size(), 1u);
  EXPECT_EQ(plates[0].candidates.at(0).text, "7ABC123");
}

TEST_P(PipelineTest, TopNLimitsCandidates) {
  cv::Mat scene = DrawScene("7ABC123", {300, 260});
  RecognizeOptions options;
  options.top_n = 1;
  std::vector<PlateReading> plates = us_->Recognize(scene, cv::Mat(), options);
  ASSERT_EQ(plates.size(), 1u);
  EXPECT_EQ(plates[0].candidates.size(), 1u);
}

// The region is reported only when asked for. Without a look to judge, a
// text tells its region only when the layouts of exactly one region fit it;
// US plates share layouts between states, so their state needs colour.
TEST_P(PipelineTest, RegionReportedOnlyWhenAskedAndOnlyWhenTold) {
  struct Row {
    const char* country;
    const char* text;
    bool grey;
    const char* region;  // when asked; "?" any state or none, as the look says
  };
  // The ABC1234 layout tells a different region in each country's data: br in the first row, pl
  // under eu. AB123CD fits more than one region and so must give none.
  for (const Row& row : {Row{"br", "ABC1234", false, "br"}, Row{"br", "ABC1D23", true, "br"},
                         Row{"eu", "AB123CD", false, ""},  // Italian and French layouts alike
                         Row{"eu", "ABC1234", false, "pl"}, Row{"us", "7ABC123", true, ""},
                         Row{"us", "7ABC123", false, "?"}}) {
    SCOPED_TRACE(std::string(row.country) + " " + row.text + (row.grey ? " grey" : " colour"));
    std::unique_ptr<Pipeline> pipeline = Pipeline::Create({{"ocr_engine", GetParam()}}, kRuntimeDir, row.country);
    ASSERT_NE(pipeline, nullptr);
    cv::Mat scene = DrawScene(row.text, {300, 260});
    if (row.grey) cv::cvtColor(scene, scene, cv::COLOR_BGR2GRAY);
    RecognizeOptions options;
    std::vector<PlateReading> plates = pipeline->Recognize(scene, cv::Mat(), options);
    ASSERT_EQ(plates.size(), 1u);
    ASSERT_EQ(plates[0].candidates.at(0).text, row.text);
    EXPECT_EQ(plates[0].region, "");
    EXPECT_EQ(plates[0].region_confidence, 0);
    options.detect_region = true;
    plates = pipeline->Recognize(scene, cv::Mat(), options);
    ASSERT_EQ(plates.size(), 1u);
    const PlateReading& plate = plates[0];
    if (std::string(row.region) == "?") {
      EXPECT_TRUE(plate.region.empty() || plate.region.size() == 2u) << plate.region;
    } else {
      EXPECT_EQ(plate.region, row.region);
    }
    // Region and confidence go together: an empty region has confidence 0, a named one more than
    // 0.
    if (plate.region.empty()) {
      EXPECT_EQ(plate.region_confidence, 0);
    } else {
      EXPECT_GT(plate.region_confidence, 0);
      EXPECT_LE(plate.region_confidence, 100);
    }
  }
}

TEST_P(PipelineTest, DetectionOnReducedPictureReportsFullSizeCorners) {
  cv::Mat scene = DrawScene("7ABC123", {300, 260});
  cv::Mat big;
  // The picture becomes 1280 by 960, so the limits of 640 by 480 below make detection work at half
  // size.
  cv::resize(scene, big, {}, 2.0, 2.0, cv::INTER_LINEAR);
  RecognizeOptions options;
  options.max_detection_width = 640;
  options.max_detection_height = 480;
  std::vector<PlateReading> plates = us_->Recognize(big, cv::Mat(), options);
  ASSERT_EQ(plates.size(), 1u);
  EXPECT_EQ(plates[0].candidates.at(0).text, "7ABC123");
  // This is twice the area used for the scene at its own size. Corners left in reduced coordinates
  // would have y below 480 and fall outside, because the area starts at 500.
  EXPECT_TRUE(Inside(plates[0].corners, {580, 500, 620, 300}));
}

TEST_P(PipelineTest, UnusablePicturesGiveNoPlates) {
  cv::Mat scene = DrawScene("7ABC123", {300, 260});
  cv::Mat wrong_mask(10, 10, CV_8UC1, cv::Scalar(255));
  cv::Mat float_picture;
  scene.convertTo(float_picture, CV_32FC3);
  cv::Mat four_channels;
  cv::cvtColor(scene, four_channels, cv::COLOR_BGR2BGRA);
  // The last three rows hold a scene with a readable plate, so their empty result comes from the
  // pixel format or the mask and not from the content. In the noise row the upper bound of randu
  // is exclusive, so 256 takes in every grey level.
  struct Row {
    const char* name;
    cv::Mat picture;
    cv::Mat mask;
  } rows[] = {
      {"Empty", cv::Mat(), cv::Mat()},
      {"OnePixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255)), cv::Mat()},
      {"ThinStrip", cv::Mat(3, 640, CV_8UC1, cv::Scalar(0)), cv::Mat()},
      {"Flat", cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), cv::Mat()},
      {"Noise", [] { cv::Mat m(240, 320, CV_8UC1); cv::randu(m, 0, 256); return m; }(), cv::Mat()},
      {"FloatPixels", float_picture, cv::Mat()},
      {"FourChannels", four_channels, cv::Mat()},
      {"MaskOfOtherSize", scene, wrong_mask},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(us_->Recognize(row.picture, row.mask, RecognizeOptions{}).empty()) << row.name;
  }
}

TEST_P(PipelineTest, PictureIsNotWritten) {
  cv::Mat scene = DrawScene("7ABC123", {300, 260});
  cv::Mat before = scene.clone();
  // The view shares the scene's memory, so a write inside it, or past its edge into the 10 pixel
  // margin, would show when the whole scene is compared with the copy.
  us_->Recognize(scene(cv::Rect(10, 10, 620, 460)), cv::Mat(), RecognizeOptions{});
  EXPECT_EQ(cv::norm(scene, before, cv::NORM_INF), 0);
}

// Two engine instances on two threads share nothing: each reads exactly as
// one alone does.
TEST_P(PipelineTest, TwoPipelinesOnTwoThreadsReadAsAlone) {
  const cv::Mat scenes[2] = {DrawScene("4XYZ567", {300, 260}), DrawScene("6KLM890", {20, 300}, 8)};
  // Joins the texts and confidences of all plates into one string, so that a single comparison
  // covers them; to_string keeps six decimals.
  auto read = [](Pipeline& pipeline, const cv::Mat& scene) {
    std::vector<PlateReading> plates = pipeline.Recognize(scene, cv::Mat(), RecognizeOptions{});
    std::string all;
    for (const PlateReading& p : plates) {
      for (const Candidate& c : p.candidates) all += c.text + " " + std::to_string(c.confidence) + ";";
    }
    return all;
  };
  std::string alone[2];
  for (int i = 0; i < 2; ++i) {
    alone[i] = read(*us_, scenes[i]);
    // Two empty strings would compare equal below and prove nothing.
    ASSERT_FALSE(alone[i].empty()) << "scene " << i << " shows a plate";
  }
  std::string together[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // The index is copied because the loop moves on while the thread runs; the rest is shared by
    // reference. Each thread writes just its own element of together, so no lock is needed.
    threads.emplace_back([&, i] {
      std::unique_ptr<Pipeline> own = Pipeline::Create({{"ocr_engine", GetParam()}}, kRuntimeDir, "us");
      // A null pipeline runs no round and leaves the string empty, which then differs from the
      // reading alone and fails the test.
      for (int round = 0; round < 3 && own; ++round) {
        std::string text = read(*own, scenes[i]);
        // Once a round differs the marker stays, because the next text cannot equal it. Texts A,
        // B, A thus end as the marker, and a last round that agrees with the first does not hide
        // the change.
        together[i] = round == 0 || together[i] == text ? text : "changed between rounds";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(together[0], alone[0]);
  EXPECT_EQ(together[1], alone[1]);
}

TEST(PipelineCreateTest, UnknownCountryGivesNull) {
  // An unknown country or a missing data folder is answered with null, while a missing reader
  // throws, as the next test shows. Callers have to handle both.
  EXPECT_EQ(Pipeline::Create({}, kRuntimeDir, "zz"), nullptr);
  EXPECT_EQ(Pipeline::Create({}, "/nonexistent", "us"), nullptr);
}

TEST(PipelineCreateTest, MissingOcrDataThrows) {
  EXPECT_THROW(Pipeline::Create({{"ocr_engine", "tesseract"}, {"ocr_tessdata_dir", "/nonexistent"}}, kRuntimeDir, "us"),
               std::exception);
  // A data folder with the country but without the network.
  const fs::path dir = fs::temp_directory_path() /
                       ("pipeline_create_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                        std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  fs::create_directories(dir / "countries");
  // Copies the files directly in the folder but no subfolders, since the recursive option is not
  // given. The parent is created first because copy makes just the last level.
  fs::copy(kRuntimeDir + "/countries/us", dir / "countries" / "us");
  EXPECT_THROW(Pipeline::Create({{"ocr_engine", "cnn"}}, dir.string(), "us"), std::exception);
  EXPECT_NE(Pipeline::Create({}, dir.string(), "us"), nullptr) << "without the network, Tesseract reads";
  fs::remove_all(dir);
}

// A country's own reader (countries/<code>/ocr) is the one it loads: a broken
// one fails that country alone, and the others keep the shared reader.
TEST(PipelineCreateTest, CountryReadsWithItsOwnReaderWhenItHasOne) {
  const fs::path dir = fs::temp_directory_path() /
                       ("pipeline_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                        std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  fs::create_directories(dir);
  fs::copy(kRuntimeDir, dir, fs::copy_options::recursive);
  fs::create_directories(dir / "countries" / "eu" / "ocr");
  // The conf exists but names a model that does not, so the country's own reader is chosen and
  // then fails. Quietly falling back to the shared reader would fail the check below.
  std::ofstream(dir / "countries" / "eu" / "ocr" / "plate_ocr.conf") << "model = missing.onnx\n";
  EXPECT_THROW(Pipeline::Create({{"ocr_engine", "cnn"}}, dir.string(), "eu"), std::exception);
  EXPECT_NE(Pipeline::Create({{"ocr_engine", "cnn"}}, dir.string(), "us"), nullptr);
  fs::remove_all(dir);
}

// A Brazilian car: the grey series shows its characters under a line naming
// the state and city, with a dash; Mercosur plates are white under a blue
// band reading BRASIL, and have no dash.
cv::Mat DrawBrazilianScene(const std::string& shown, bool mercosur) {
  cv::Mat scene(480, 640, CV_8UC3);
  for (int y = 0; y < scene.rows; ++y) scene.row(y).setTo(cv::Scalar(90 + y / 10, 80 + y / 10, 70 + y / 10));
  const cv::Size plate_size(300, 96);
  cv::Mat plate(plate_size, CV_8UC3, mercosur ? cv::Scalar(240, 240, 240) : cv::Scalar(170, 172, 170));
  const cv::Scalar ink(25, 25, 25);
  if (mercosur) {
    cv::rectangle(plate, {0, 0, plate_size.width, 22}, cv::Scalar(150, 70, 10), cv::FILLED);
    cv::putText(plate, "BRASIL", {112, 17}, cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  } else {
    cv::putText(plate, "SP - SAO PAULO", {80, 17}, cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1, cv::LINE_AA);
  }
  cv::rectangle(plate, {0, 0, plate_size.width, plate_size.height}, ink, 3);
  cv::putText(plate, shown, {14, 80}, cv::FONT_HERSHEY_SIMPLEX, 1.6, ink, 5, cv::LINE_AA);
  // The region has the plate's size and type, so copyTo writes into the scene instead of
  // allocating a new matrix. The plate covers columns 170 to 469 and rows 250 to 345.
  plate.copyTo(scene(cv::Rect({170, 250}, plate_size)));
  cv::GaussianBlur(scene, scene, {3, 3}, 0);
  return scene;
}

TEST(PipelineBrazilTest, RenderedPlatesOfBothSeriesRead) {
  if (!fs::exists(kRuntimeDir + "/ocr/plate_ocr.conf")) GTEST_SKIP() << "no plate network in " << kRuntimeDir;
  std::unique_ptr<Pipeline> pipeline = Pipeline::Create({}, kRuntimeDir, "br");
  ASSERT_NE(pipeline, nullptr);
  // The dash drawn in AYO-9034 has to be missing from the text read. In QSO1B80 the letters Q, S,
  // O and B stand next to the digits 1, 8 and 0, so taking one lookalike for another gives a wrong
  // text.
  struct Row {
    const char* name;
    const char* shown;
    const char* text;
    bool mercosur;
  } rows[] = {{"GreySeries", "AYO-9034", "AYO9034", false},
              {"Mercosur", "BRA2E19", "BRA2E19", true},
              {"MercosurLettersLikeDigits", "QSO1B80", "QSO1B80", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<PlateReading> plates = pipeline->Recognize(DrawBrazilianScene(row.shown, row.mercosur), cv::Mat(),
                                                           RecognizeOptions{});
    // Exactly one plate: neither the city line nor the BRASIL band may be reported as a plate of
    // its own.
    ASSERT_EQ(plates.size(), 1u);
    ASSERT_FALSE(plates[0].candidates.empty());
    EXPECT_EQ(plates[0].candidates[0].text, row.text);
    EXPECT_TRUE(plates[0].candidates[0].matches_template);
    EXPECT_TRUE(Inside(plates[0].corners, {150, 230, 340, 140}));
  }
}

// Real photographs the pipeline must read, skipped without the data. They
// come from the half of the data the plate network never trained on.
// A host that holds OpenCV to one thread gets the engine's side work done on
// the calling thread; what it reads must not change.
TEST(PipelineThreadsTest, OneOpenCvThreadReadsAsMany) {
  std::vector<cv::Mat> pictures = {DrawScene("4XYZ567", {300, 260}), DrawScene("6KLM890", {20, 300}, 8)};
  // Real photos too, where the side search finds plates the finder misses.
  const fs::path us = fs::path(ALPR_SHARED_DATA) / "us";
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop instead of an exception, so the two
  // drawn scenes are still compared without the data.
  for (const fs::directory_entry& entry : fs::directory_iterator(us, ec)) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting is what picks the same 40 files each time. The min
  // below keeps resize from padding a shorter list with empty paths.
  std::sort(files.begin(), files.end());
  files.resize(std::min<size_t>(files.size(), 40));
  for (const fs::path& file : files) pictures.push_back(cv::imread(file.string(), cv::IMREAD_COLOR));
  std::unique_ptr<Pipeline> pipeline = Pipeline::Create({}, kRuntimeDir, "us");
  ASSERT_NE(pipeline, nullptr);
  RecognizeOptions options;
  options.top_n = 10;
  // Corners are included, so a box that moves by one pixel counts as a change even if its text
  // stays. The -- line ends each picture and keeps the plates of neighbouring pictures apart.
  auto read_all = [&] {
    std::string all;
    for (const cv::Mat& picture : pictures) {
      for (const PlateReading& p : pipeline->Recognize(picture, cv::Mat(), options)) {
        for (const cv::Point& corner : p.corners) all += std::to_string(corner.x) + "," + std::to_string(corner.y) + " ";
        for (const Candidate& c : p.candidates) all += c.text + " " + std::to_string(c.confidence) + ";";
        all += "\n";
      }
      all += "--\n";
    }
    return all;
  };
  // The thread count belongs to the whole process, so it is saved here and put back before the
  // checks; otherwise later tests would run on one thread.
  const int threads = cv::getNumThreads();
  const std::string many = read_all();
  cv::setNumThreads(1);
  const std::string one = read_all();
  cv::setNumThreads(threads);
  EXPECT_NE(many.find("4XYZ567"), std::string::npos);
  EXPECT_EQ(one, many);
}

TEST(PipelinePhotoTest, ReadsRealPlates) {
  const fs::path data = ALPR_SHARED_DATA;
  if (!fs::exists(data / "us")) GTEST_SKIP() << "no shared data at " << data;
  struct Row {
    const char* country;
    const char* file;
  } rows[] = {{"us", "ucsd_cars053"}, {"us", "openalpr_us1"}, {"eu", "openalpr_test_015"}, {"eu", "openalpr_test_062"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::unique_ptr<Pipeline> pipeline = Pipeline::Create({}, kRuntimeDir, row.country);
    ASSERT_NE(pipeline, nullptr);
    const fs::path base = data / row.country / row.file;
    cv::Mat picture = cv::imread(base.string() + ".jpg", cv::IMREAD_COLOR);
    std::ifstream truth(base.string() + ".txt");
    std::string x, y, w, h, text;
    ASSERT_TRUE(truth >> x >> y >> w >> h >> text);
    // imread returns an empty matrix when it cannot read a file, so this tells a bad file from a
    // plate that was not found.
    ASSERT_FALSE(picture.empty());
    std::vector<PlateReading> plates = pipeline->Recognize(picture, cv::Mat(), RecognizeOptions{});
    // Other plates in the photograph are allowed; it is enough that one of them has the expected
    // text as its first candidate.
    bool read = false;
    for (const PlateReading& p : plates) read = read || p.candidates.at(0).text == text;
    EXPECT_TRUE(read) << "expected " << text;
  }
}

}  // namespace
}  // namespace pelorin::recognizer
