// The built engine library libopenalpr.so with real recognition, through
// its C interface: what it exports, when it is loaded, and that its answers
// are complete and consistent for synthetic and real pictures.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <rapidjson/document.h>

#include "pelorin/engine_client.h"
#include "tests/support/read_text.h"

// Tesseract 5.3 keeps a few rows of some single-line layouts for good
// (tesseract::make_single_row): the OCR library's leak, not the engine's.
// Anything else that leaks still fails the sanitizer build.
extern "C" const char* __lsan_default_suppressions() { return "leak:tesseract::make_single_row\n"; }

namespace {

using pelorin::test_support::ReadText;

namespace fs = std::filesystem;
using Engine = pelorin::EngineInstance;
using pelorin::EngineLibrary;

const std::string kConfig = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
const std::string kRuntime = std::string(ALPR_SAMPLE_DIR) + "/runtime_data";

class EngineLibraryTest : public testing::Test {
 protected:
  // Loaded once for all tests of this suite; each test makes its own instances on it, so settings
  // do not carry over from one test to the next.
  static const EngineLibrary& Library() {
    static EngineLibrary library(ALPR_REAL_ENGINE);
    return library;
  }
};

struct Plate {
  std::string text;
  double confidence;
  std::vector<cv::Point> corners;
  std::vector<double> candidate_confidences;
  // Equal means the same text at the same corners. Confidences are left out, so a test that cares
  // about them must compare them itself.
  bool operator==(const Plate& other) const { return text == other.text && corners == other.corners; }
};

// Reads an answer, checking what every answer must satisfy: all members of
// the right types, corners inside the picture, at most top-N candidates led
// by the plate's own reading, and plates sorted by confidence.
std::vector<Plate> Check(const pelorin::EngineResponse& answer, cv::Size size, int topn) {
  // Filled in the answer's order, so front() is the most confident plate once the order check at
  // the end has passed. The expectations do not stop the function, and callers get whatever could
  // be read.
  std::vector<Plate> plates;
  EXPECT_FALSE(answer.is_null());
  std::string text = answer.text();
  rapidjson::Document document;
  document.Parse(text.c_str());
  if (document.HasParseError() || !document.IsObject()) {
    ADD_FAILURE() << "not a JSON object: " << text;
    return plates;
  }
  EXPECT_STREQ(document["data_type"].GetString(), "alpr_results");
  // The answer must give the size of the whole picture, even where the caller passed a region of
  // another size.
  EXPECT_EQ(document["img_width"].GetInt(), size.width);
  EXPECT_EQ(document["img_height"].GetInt(), size.height);
  EXPECT_TRUE(document["processing_time_ms"].IsNumber());
  for (const auto& result : document["results"].GetArray()) {
    Plate plate;
    EXPECT_TRUE(result["plate"].IsString()) << text;
    // A result without text cannot be read further, so it is left out after its failure is
    // recorded.
    if (!result["plate"].IsString()) continue;
    plate.text = result["plate"].GetString();
    plate.confidence = result["confidence"].GetDouble();
    EXPECT_TRUE(result["matches_template"].IsInt());
    EXPECT_TRUE(result["plate_index"].IsInt());
    EXPECT_TRUE(result["region"].IsString());
    EXPECT_TRUE(result["region_confidence"].IsNumber());
    EXPECT_TRUE(result["processing_time_ms"].IsNumber());
    // Shows that the limit set on the instance, or the default of 10, reached this answer.
    EXPECT_EQ(result["requested_topn"].GetInt(), topn);
    EXPECT_EQ(result["coordinates"].Size(), 4u);
    for (const auto& point : result["coordinates"].GetArray()) {
      cv::Point corner(point["x"].GetInt(), point["y"].GetInt());
      // contains leaves out the right and bottom edges: in a picture 160 wide, x may be 0 to 159.
      EXPECT_TRUE(cv::Rect(cv::Point(), size).contains(corner)) << corner << " outside " << size;
      plate.corners.push_back(corner);
    }
    const auto& candidates = result["candidates"];
    EXPECT_GE(candidates.Size(), 1u);
    EXPECT_LE(candidates.Size(), static_cast<unsigned>(topn));
    // The best candidate is the plate's reading.
    if (candidates.Size() > 0) {
      EXPECT_STREQ(candidates[0]["plate"].GetString(), plate.text.c_str());
      // Compared exactly, since both numbers come from the same answer and should be written
      // alike.
      EXPECT_EQ(candidates[0]["confidence"].GetDouble(), plate.confidence);
    }
    for (const auto& candidate : candidates.GetArray()) {
      EXPECT_TRUE(candidate["plate"].IsString());
      plate.candidate_confidences.push_back(candidate["confidence"].GetDouble());
    }
    plates.push_back(plate);
  }
  // Equal confidences may stand in either order. Starting at 1 leaves nothing to compare for no
  // plate or a single one.
  for (size_t i = 1; i < plates.size(); ++i) EXPECT_GE(plates[i - 1].confidence, plates[i].confidence);
  return plates;
}

// A few real photographs of each country, or none without the shared data.
std::vector<fs::path> RealPhotos(const std::string& country, size_t count) {
  std::vector<fs::path> photos;
  fs::path folder = fs::path(ALPR_SHARED_DATA) / country;
  // With an error code, a folder that is missing or cannot be examined gives false instead of an
  // exception, and the caller gets an empty list.
  std::error_code error;
  if (!fs::is_directory(folder, error)) return photos;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  // A directory is listed in no fixed order; sorting makes each run pick the same photographs.
  std::sort(photos.begin(), photos.end());
  // Only ever shortens the list: resizing a shorter one would add empty paths.
  if (photos.size() > count) photos.resize(count);
  return photos;
}

TEST_F(EngineLibraryTest, ExportsExactlyTheTwelveEntryPoints) {
  // Lists the dynamic symbols that the library itself defines, leaving out those it imports. The
  // quotes allow for spaces in the path.
  std::string command = std::string("nm -D --defined-only '") + ALPR_REAL_ENGINE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol is printed as address, type and name; a line with fewer fields is passed
    // over.
    if (fields >> address >> type >> name) exported.insert(name);
  }
  // If nm fails, the set is empty or cut short, so the test stops here with the command instead of
  // reporting missing names.
  ASSERT_EQ(pclose(pipe), 0) << command;
  std::set<std::string> expected = {"openalpr_init", "openalpr_is_loaded", "openalpr_set_country",
                                    "openalpr_set_prewarp", "openalpr_set_mask", "openalpr_set_detect_region",
                                    "openalpr_set_topn", "openalpr_set_default_region",
                                    "openalpr_recognize_rawimage", "openalpr_recognize_encodedimage",
                                    "openalpr_free_response_string", "openalpr_cleanup"};
  // Comparing whole sets catches an extra symbol as well as a missing one.
  EXPECT_EQ(exported, expected);
}

TEST_F(EngineLibraryTest, LoadedOnlyWithConfigurationDataAndAKnownCountry) {
  // Only a name: nothing creates this folder, so both the configuration and the data path below
  // lead nowhere.
  const std::string missing = (fs::temp_directory_path() / "alpr_no_such_dir").string();
  struct Row {
    const char* name;
    std::string country, config, runtime;
    bool loaded;
  };
  for (const Row& row : {Row{"us", "us", kConfig, kRuntime, true}, Row{"eu", "eu", kConfig, kRuntime, true},
                         Row{"br", "br", kConfig, kRuntime, true},
                         Row{"unknown country", "xx", kConfig, kRuntime, false},
                         Row{"missing config", "us", missing + "/openalpr.conf", kRuntime, false},
                         Row{"missing data", "us", kConfig, missing, false},
                         // Empty paths: the configuration and data beside the
                         // library (the build tree mirrors the installed layout).
                         Row{"installed configuration and data", "us", "", "", true},
                         Row{"installed data", "us", kConfig, "", true},
                         Row{"installed data, unknown country", "xx", "", "", false}}) {
    Engine engine(Library(), row.country, row.config, row.runtime);
    // An instance must come back even when loading fails; the failure is told only by IsLoaded.
    // The name says which row broke.
    ASSERT_TRUE(engine.has_instance()) << row.name;
    EXPECT_EQ(engine.IsLoaded(), row.loaded) << row.name;
  }
}

TEST_F(EngineLibraryTest, NotLoadedInstanceAnswersWithoutPlates) {
  Engine engine(Library(), "xx", kConfig, kRuntime);
  cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(200, 200, 200));
  // Check still demands the picture's size and every top-level member, so an unloaded instance
  // must answer in full and just find nothing.
  std::vector<Plate> plates = Check(engine.RecognizeRaw(picture.data, 3, 160, 120), {160, 120}, 10);
  EXPECT_TRUE(plates.empty());
}

TEST_F(EngineLibraryTest, SyntheticPicturesInEveryLayoutGiveCompleteAnswers) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  ASSERT_TRUE(engine.IsLoaded());
  // Differs from the 10 that the other tests expect, so Check can tell that the setting took
  // effect.
  engine.SetTopN(5);
  cv::Mat scene(360, 480, CV_8UC3);
  cv::randu(scene, 0, 255);
  // Blurring turns the noise into soft texture, a background less plain than one flat colour.
  cv::GaussianBlur(scene, scene, {7, 7}, 0);
  cv::rectangle(scene, {150, 150, 180, 60}, cv::Scalar(255, 255, 255), cv::FILLED);
  cv::putText(scene, "7ABC123", {160, 195}, cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(20, 20, 20), 3);
  cv::Mat grey, bgrx;
  cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(scene, bgrx, cv::COLOR_BGR2BGRA);
  // The same scene with one, three and four bytes per pixel; channels() is passed on as that
  // count.
  for (const cv::Mat* picture : {&grey, &scene, &bgrx}) {
    // The plates are not looked at: this test is about the form of the answers, not about what is
    // read.
    Check(engine.RecognizeRaw(picture->data, picture->channels(), picture->cols, picture->rows), scene.size(), 5);
  }
  // Too small for a plate in at least one direction, down to a single pixel, yet each must get a
  // regular answer.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 200), cv::Size(2000, 2)}) {
    cv::Mat tiny(size, CV_8UC3, cv::Scalar(255, 255, 255));
    Check(engine.RecognizeRaw(tiny.data, 3, size.width, size.height), size, 5);
  }
}

TEST_F(EngineLibraryTest, RealPhotosGiveCompleteAnswers) {
  std::vector<fs::path> photos = RealPhotos("us", 3);
  std::vector<fs::path> eu = RealPhotos("eu", 3);
  // Photographs of one country are enough to run; the empty list of the other then only loads its
  // engine.
  if (photos.empty() && eu.empty()) GTEST_SKIP() << "no shared data at " << ALPR_SHARED_DATA;
  for (const auto& [country, list] : {std::pair{"us", photos}, std::pair{"eu", eu}}) {
    Engine engine(Library(), country, kConfig, kRuntime);
    ASSERT_TRUE(engine.IsLoaded());
    for (const fs::path& photo : list) {
      std::string bytes = ReadText(photo);
      // Encoded pictures are decoded to grey, as OpenCV reads them in grey.
      cv::Mat decoded = cv::imread(photo.string(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
      // Names the photograph in the failures reported from inside Check, which knows nothing of
      // files.
      SCOPED_TRACE(photo.string());
      // The region is the same for every photograph, whatever its size, but the answer must still
      // give the size of the decoded picture.
      Check(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, 1280, 720}), decoded.size(), 10);
      // The same pixels handed over raw read the same.
      std::vector<Plate> encoded =
          Check(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, decoded.cols, decoded.rows}),
                decoded.size(), 10);
      std::vector<Plate> raw = Check(engine.RecognizeRaw(decoded.data, 1, decoded.cols, decoded.rows), decoded.size(), 10);
      // Compares text, corners and order, so the engine's own decoding must lead to the same
      // plates as OpenCV's grey pixels.
      EXPECT_EQ(raw, encoded);
    }
  }
}

// The region is told only when asked for, and then either told with a
// confidence or left empty with confidence 0: a state code for US plates (from
// their look), the country's for a Brazilian plate (from its layout).
TEST_F(EngineLibraryTest, RegionsAreToldOnlyWhenAskedAndNeverGuessed) {
  cv::Mat br_scene(360, 480, CV_8UC3, cv::Scalar(90, 110, 100));
  cv::rectangle(br_scene, {120, 150, 240, 78}, cv::Scalar(200, 200, 200), cv::FILLED);
  cv::putText(br_scene, "ABC1234", {134, 210}, cv::FONT_HERSHEY_SIMPLEX, 1.3, cv::Scalar(20, 20, 20), 3);
  struct Row {
    const char* country;
    cv::Mat picture;
  };
  // The rendered Brazilian plate is always there, so the test has something to read even without
  // the shared photographs.
  std::vector<Row> rows = {{"br", br_scene}};
  for (const fs::path& photo : RealPhotos("us", 3)) rows.push_back({"us", cv::imread(photo.string(), cv::IMREAD_COLOR)});
  // The checks in the loop pass when no plate is found, so this flag demands that the rendered one
  // was read and told at least once.
  bool br_told = false;
  for (const Row& row : rows) {
    Engine engine(Library(), row.country, kConfig, kRuntime);
    ASSERT_TRUE(engine.IsLoaded());
    // Off first and then on, with the same instance, so the switch must take effect between two
    // pictures.
    for (bool detect_region : {false, true}) {
      engine.SetDetectRegion(detect_region);
      const cv::Mat& picture = row.picture;
      rapidjson::Document document;
      // Parse copies the strings into the document, so it stays valid after the temporary answer
      // and its text are gone at the end of this line.
      document.Parse(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows).text().c_str());
      ASSERT_TRUE(document.IsObject());
      for (const auto& result : document["results"].GetArray()) {
        const std::string region = result["region"].GetString();
        const double confidence = result["region_confidence"].GetDouble();
        SCOPED_TRACE(std::string(row.country) + " " + result["plate"].GetString() + " region " + region);
        // Covers both ways to an empty region: it was not asked for, or it was asked for and could
        // not be told. Either way the confidence must be exactly 0.
        if (!detect_region || region.empty()) {
          EXPECT_EQ(region, "");
          EXPECT_EQ(confidence, 0.0);
          continue;
        }
        EXPECT_GT(confidence, 0.0);
        EXPECT_LE(confidence, 100.0);
        // Stops the test here, because the next line reads the first two characters.
        ASSERT_EQ(region.size(), 2u);
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(region[0])) && std::islower(static_cast<unsigned char>(region[1])));
        if (std::string(row.country) == "br") {
          EXPECT_EQ(region, "br");
          br_told = br_told || std::string(result["plate"].GetString()) == "ABC1234";
        }
      }
    }
  }
  EXPECT_TRUE(br_told) << "the rendered Brazilian plate reads and is told as br";
}

// The console program recognises the sample image as shipped; its plate must
// read right, through the same call and default region the binding uses.
TEST_F(EngineLibraryTest, SampleImageReadsItsPlate) {
  Engine engine(Library(), "us", kConfig, kRuntime);
  ASSERT_TRUE(engine.IsLoaded());
  const fs::path image = fs::path(ALPR_SAMPLE_DIR) / "image.jpg";
  std::string bytes = ReadText(image);
  ASSERT_FALSE(bytes.empty()) << image;
  // Decoded here only to learn the size that the answer must give.
  cv::Mat decoded = cv::imread(image.string(), cv::IMREAD_COLOR);
  std::vector<Plate> plates =
      Check(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, 1280, 720}), decoded.size(), 10);
  ASSERT_FALSE(plates.empty());
  EXPECT_EQ(plates.front().text, "7ABC123");
  // The plate lies at about x 354..604, y 424..553 in the picture.
  cv::Rect bounds = cv::boundingRect(plates.front().corners);
  // The & gives the overlap with the known place, 250 x 129 pixels, and more than half of the
  // found box must lie in it. A box of 240 x 120 has 28800 pixels and needs over 14400 inside, so
  // one sprawling over the scene fails.
  EXPECT_GT((bounds & cv::Rect(354, 424, 250, 129)).area(), bounds.area() / 2);
}

// A street scene with a rendered plate at one fixed place, as a gate camera sees
// one car after another.
cv::Mat GateScene(const std::string& text) {
  cv::Mat scene(360, 480, CV_8UC3);
  // The fixed seed draws the same background on every call, so two scenes differ only in their
  // text.
  cv::RNG rng(7);
  rng.fill(scene, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(scene, scene, {7, 7}, 0);
  cv::rectangle(scene, {150, 150, 180, 60}, cv::Scalar(255, 255, 255), cv::FILLED);
  cv::putText(scene, text, {160, 195}, cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(20, 20, 20), 3);
  return scene;
}

// Plates one character apart at the same place, read one after the other by
// one instance, read as each does alone: whether handed over as files or as
// raw pictures in quick succession.
TEST_F(EngineLibraryTest, APhotoReadsAsAloneAfterAnotherPlateAtTheSamePlace) {
  // Both orders are tried, so an engine that keeps favouring one of the two texts fails in one of
  // them.
  const std::vector<std::pair<std::string, std::string>> orders = {{"7ABC123", "7ABC128"}, {"7ABC128", "7ABC123"}};
  for (const bool raw : {false, true}) {
    for (const auto& [first, second] : orders) {
      SCOPED_TRACE(std::string(raw ? "raw " : "encoded ") + first + " then " + second);
      // Hands the scene over in the way the outer loop has chosen. PNG loses nothing, so both ways
      // carry the same pixels.
      auto read = [&](const Engine& engine, const cv::Mat& scene) {
        std::vector<unsigned char> png;
        cv::imencode(".png", scene, png);
        return raw ? Check(engine.RecognizeRaw(scene.data, 3, scene.cols, scene.rows), scene.size(), 10)
                   : Check(engine.RecognizeEncoded(png.data(), static_cast<int64_t>(png.size()), {0, 0, scene.cols, scene.rows}),
                           scene.size(), 10);
      };
      const cv::Mat before = GateScene(first), now = GateScene(second);
      // Sees only the second scene, so its reading cannot depend on an earlier picture and serves
      // as the measure.
      Engine alone_engine(Library(), "us", kConfig, kRuntime);
      std::vector<Plate> alone = read(alone_engine, now);
      ASSERT_FALSE(alone.empty());
      // Without this, a plate that is hard to read in itself would look like a trace of the first
      // one.
      ASSERT_EQ(alone.front().text, second) << "the rendered plate reads plainly alone";

      // A new instance, so that the first plate is all it has seen before the second.
      Engine engine(Library(), "us", kConfig, kRuntime);
      ASSERT_EQ(read(engine, before).front().text, first);
      std::vector<Plate> after = read(engine, now);
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after.front().text, second);
      // Plate's comparison leaves confidence out, so it is checked here: an earlier plate must not
      // raise or lower it either.
      EXPECT_DOUBLE_EQ(after.front().confidence, alone.front().confidence);
    }
  }
}

// Threads sharing one instance wait for each other and read as one thread
// alone would: raw frames on one, files on the other.
TEST_F(EngineLibraryTest, TwoThreadsOnOneInstanceReadAsOneAlone) {
  const cv::Mat raw_scene = GateScene("7ABC123");
  std::vector<unsigned char> png;
  cv::imencode(".png", GateScene("4XYZ789"), png);
  auto raw = [&](const Engine& engine) {
    return Check(engine.RecognizeRaw(raw_scene.data, 3, raw_scene.cols, raw_scene.rows), raw_scene.size(), 10);
  };
  auto encoded = [&](const Engine& engine) {
    // 480 x 360 is the size GateScene draws, so the region covers the whole picture.
    return Check(engine.RecognizeEncoded(png.data(), static_cast<int64_t>(png.size()), {0, 0, 480, 360}), {480, 360}, 10);
  };
  std::vector<Plate> alone_raw, alone_encoded;
  {
    // This instance is gone before the shared one is made, so the readings to compare with come
    // from a single thread and an instance of their own.
    Engine engine(Library(), "us", kConfig, kRuntime);
    alone_raw = raw(engine);
    alone_encoded = encoded(engine);
  }
  // Two empty lists would compare equal, so the readings alone must hold plates for the later
  // comparison to mean anything.
  ASSERT_FALSE(alone_raw.empty());
  ASSERT_FALSE(alone_encoded.empty());
  Engine shared(Library(), "us", kConfig, kRuntime);
  // Each thread appends to its own list, so no lock is needed here; the lists are read only after
  // both joins.
  std::vector<std::vector<Plate>> raw_answers, encoded_answers;
  std::thread a([&] {
    // Several readings each give the two threads a chance to meet inside the engine.
    for (int i = 0; i < 4; ++i) raw_answers.push_back(raw(shared));
  });
  std::thread b([&] {
    for (int i = 0; i < 4; ++i) encoded_answers.push_back(encoded(shared));
  });
  a.join();
  b.join();
  // The two scenes carry different plates, so an answer that reached the wrong thread would show
  // the other text.
  for (const auto& plates : raw_answers) EXPECT_EQ(plates, alone_raw);
  for (const auto& plates : encoded_answers) EXPECT_EQ(plates, alone_encoded);
}

// Several instances at once, on rendered pictures (no data needed), read as
// each does alone.
TEST_F(EngineLibraryTest, InstancesOnThreeThreadsReadAsOneAlone) {
  const std::vector<cv::Mat> scenes = {GateScene("7ABC123"), GateScene("7ABC128"), GateScene("4XYZ789")};
  // Every call makes and destroys an instance of its own, so in the threads below loading and
  // cleanup overlap as well as recognition.
  auto read = [&](const cv::Mat& scene) {
    Engine engine(Library(), "us", kConfig, kRuntime);
    std::vector<unsigned char> png;
    cv::imencode(".png", scene, png);
    return Check(engine.RecognizeEncoded(png.data(), static_cast<int64_t>(png.size()), {0, 0, scene.cols, scene.rows}),
                 scene.size(), 10);
  };
  std::vector<std::vector<Plate>> alone;
  for (const cv::Mat& scene : scenes) alone.push_back(read(scene));
  // Given its full size before any thread starts: each thread then touches only its own slot, and
  // the outer vector never moves.
  std::vector<std::vector<std::vector<Plate>>> together(scenes.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scenes.size(); ++i) {
    // The index is captured by value because the loop changes it while the thread runs; everything
    // else is shared by reference and outlives the joins.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 2; ++round) together[i].push_back(read(scenes[i]));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < scenes.size(); ++i) {
    ASSERT_FALSE(alone[i].empty()) << i;
    for (const auto& plates : together[i]) EXPECT_EQ(plates, alone[i]) << i;
  }
}

TEST_F(EngineLibraryTest, TwoInstancesOnTwoThreadsReadAsOneAlone) {
  std::vector<fs::path> photos = RealPhotos("us", 2);
  // Two different photographs are needed, one for each thread, so a single one is not enough.
  if (photos.size() < 2) GTEST_SKIP() << "no shared data at " << ALPR_SHARED_DATA;
  std::vector<cv::Mat> pictures;
  for (const fs::path& photo : photos) pictures.push_back(cv::imread(photo.string(), cv::IMREAD_COLOR));
  // One instance reads the same picture for all rounds, so later rounds also show whether a
  // reading changes when it is repeated.
  auto read = [&](const cv::Mat& picture, int rounds, std::vector<std::vector<Plate>>* out) {
    Engine engine(Library(), "us", kConfig, kRuntime);
    for (int i = 0; i < rounds; ++i) {
      out->push_back(Check(engine.RecognizeRaw(picture.data, 3, picture.cols, picture.rows), picture.size(), 10));
    }
  };
  std::vector<std::vector<Plate>> alone_a, alone_b, together_a, together_b;
  // Runs before any thread exists and leaves exactly one answer, which the comparisons below take
  // as element 0.
  read(pictures[0], 1, &alone_a);
  read(pictures[1], 1, &alone_b);
  // std::thread copies its arguments, so the picture goes in as a reference wrapper and the result
  // list as a pointer. Both must outlive the join.
  std::thread a(read, std::cref(pictures[0]), 3, &together_a);
  std::thread b(read, std::cref(pictures[1]), 3, &together_b);
  a.join();
  b.join();
  for (const auto& plates : together_a) EXPECT_EQ(plates, alone_a[0]);
  for (const auto& plates : together_b) EXPECT_EQ(plates, alone_b[0]);
}

}  // namespace
