// Rendered plates moving through a video, read by the real pipeline with
// the work of earlier frames reused (motion gating and tracking, on by
// default) and without: what each frame reports.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "recognizer/pipeline.h"

namespace pelorin::recognizer {
namespace {

const std::string kRuntimeDir = ALPR_RUNTIME_SOURCE;
const cv::Size kFrame(640, 480);
const cv::Size kPlate(230, 70);
// Readings at least this sure are listed by the video window.
constexpr float kSure = 90;

// A street: a gradient with a few dark shapes, larger than the frame so that
// the camera can shake over it.
cv::Mat Street() {
  cv::Mat street(kFrame.height + 40, kFrame.width + 40, CV_8UC3);
  for (int y = 0; y < street.rows; ++y) street.row(y).setTo(cv::Scalar(60 + y / 8, 70 + y / 8, 80 + y / 8));
  for (int i = 0; i < 6; ++i) {
    cv::rectangle(street, {30 + 110 * i, 30 + 20 * (i % 3), 60, 90}, cv::Scalar(30 + 10 * i, 35, 40), cv::FILLED);
  }
  return street;
}

// Draws a light plate with dark characters at `at` (street pixels), `size`
// pixels, clipped to the street; mud over half of its fifth character makes
// it read with doubt.
void DrawPlate(cv::Mat& street, const std::string& text, cv::Point at, bool muddy, cv::Size size = kPlate) {
  cv::Mat plate(kPlate, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::rectangle(plate, {0, 0, kPlate.width, kPlate.height}, cv::Scalar(40, 40, 40), 3);
  cv::putText(plate, text, {14, 52}, cv::FONT_HERSHEY_SIMPLEX, 1.45, cv::Scalar(20, 20, 20), 4, cv::LINE_AA);
  if (muddy) cv::rectangle(plate, {134, 30, 30, 25}, cv::Scalar(150, 160, 170), cv::FILLED);
  if (size != kPlate) cv::resize(cv::Mat(plate), plate, size, 0, 0, cv::INTER_AREA);
  const cv::Rect target = cv::Rect(at, size) & cv::Rect(0, 0, street.cols, street.rows);
  if (target.empty()) return;
  plate(target - at).copyTo(street(target));
}

struct Shown {
  std::string text;
  cv::Point at;  // frame pixels, top left of the plate
  bool muddy = false;
};

// One frame: the plates drawn on the street (each `size` pixels), seen from
// `camera` (the street's pixel at the frame's top left), blurred and noisy
// as a camera's.
cv::Mat Frame(const std::vector<Shown>& plates, cv::Point camera, cv::RNG& rng, cv::Size size = kPlate) {
  cv::Mat street = Street();
  for (const Shown& p : plates) DrawPlate(street, p.text, p.at + camera, p.muddy, size);
  cv::Mat frame = street(cv::Rect(camera, kFrame)).clone();
  cv::GaussianBlur(frame, frame, {3, 3}, 0);
  cv::Mat noise(frame.size(), CV_16SC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 2);
  cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
  return frame;
}

// Whether a reading's bounds lie on the plate shown at `at` (its part in
// view).
bool Inside(const cv::Rect& plate, cv::Point at) {
  const cv::Rect expected = cv::Rect(at, kPlate) & cv::Rect(cv::Point(), kFrame);
  return (plate & expected).area() > 0.6 * plate.area() && (plate & expected).area() > 0.3 * expected.area();
}

bool WhollyInView(const Shown& s) {
  return (cv::Rect(s.at, kPlate) & cv::Rect(cv::Point(), kFrame)) == cv::Rect(s.at, kPlate);
}

std::unique_ptr<Pipeline> MakePipeline(bool reuse) {
  Settings settings = {{"ocr_engine", "cnn"}};
  settings["video_motion_gating"] = reuse ? "1" : "0";
  settings["video_tracking"] = reuse ? "1" : "0";
  return Pipeline::Create(settings, kRuntimeDir, "us");
}

class VideoReuseTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kRuntimeDir + "/ocr/plate_ocr.conf")) GTEST_SKIP() << "no plate network";
  }
};

// A movie: per frame the plates shown and where the camera is.
struct Movie {
  const char* name;
  std::vector<std::vector<Shown>> plates;
  std::vector<cv::Point> camera;
};

Movie Entering() {
  Movie m{"entering", {}, {}};
  for (int x = -220; x <= 300; x += 26) m.plates.push_back({{"7ABC123", {x, 260}}});
  return m;
}

Movie Leaving() {
  Movie m{"leaving", {}, {}};
  for (int x = 300; x <= 700; x += 26) m.plates.push_back({{"7ABC123", {x, 260}}});
  return m;
}

Movie Crossing() {
  Movie m{"crossing", {}, {}};
  for (int i = 0; i < 16; ++i) {
    m.plates.push_back({{"4XYZ567", {20 + 24 * i, 120 + 4 * i}}, {"6KLM890", {390 - 24 * i, 300 - 4 * i}}});
  }
  return m;
}

Movie Still() {
  Movie m{"still", {}, {}};
  for (int i = 0; i < 30; ++i) m.plates.push_back({{"7ABC123", {300, 260}}});
  return m;
}

Movie Shaking() {
  Movie m{"shaking", {}, {}};
  cv::RNG rng(9);
  for (int i = 0; i < 24; ++i) {
    m.plates.push_back({{"7ABC123", {200, 260}}});
    m.camera.emplace_back(20 + rng.uniform(-3, 4), 20 + rng.uniform(-3, 4));
  }
  return m;
}

// Each frame's readings, after the first: every plate wholly in view is
// reported, with its text, where it is; nothing else is reported.
TEST_F(VideoReuseTest, MovingPlatesAreReportedWhereTheyAreInEveryFrame) {
  for (const Movie& movie : {Entering(), Leaving(), Crossing(), Still(), Shaking()}) {
    for (bool reuse : {true, false}) {
      SCOPED_TRACE(std::string(movie.name) + (reuse ? " with reuse" : " without"));
      std::unique_ptr<Pipeline> pipeline = MakePipeline(reuse);
      ASSERT_NE(pipeline, nullptr);
      cv::RNG rng(1);
      int misses = 0, wholly_shown = 0;
      for (size_t i = 0; i < movie.plates.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const cv::Point camera = movie.camera.empty() ? cv::Point(20, 20) : movie.camera[i];
        RecognizeOptions options;
        options.frame = i == 0 ? FrameKind::kFirstFrame : FrameKind::kNextFrame;
        const std::vector<PlateReading> plates =
            pipeline->Recognize(Frame(movie.plates[i], camera, rng), cv::Mat(), options);
        for (const PlateReading& plate : plates) {
          const std::string& text = plate.candidates.at(0).text;
          // Never a plate where there is none, nor a sure reading of a text
          // that is not there; a plate cut off by the frame's edge, or read
          // unsurely, may read as anything.
          const bool sure = plate.candidates.at(0).confidence >= kSure;
          const auto shown = std::find_if(movie.plates[i].begin(), movie.plates[i].end(), [&](const Shown& s) {
            return s.text == text || ((!WhollyInView(s) || !sure) && Inside(plate.Bounds(), s.at));
          });
          ASSERT_NE(shown, movie.plates[i].end()) << "reported " << text << " at " << plate.Bounds();
          EXPECT_TRUE(Inside(plate.Bounds(), shown->at)) << text << " at " << plate.Bounds() << ", shown at "
                                                           << shown->at;
        }
        for (const Shown& s : movie.plates[i]) {
          if (!WhollyInView(s)) continue;
          ++wholly_shown;
          const bool reported = std::any_of(plates.begin(), plates.end(), [&](const PlateReading& p) {
            return p.candidates.at(0).text == s.text;
          });
          misses += reported ? 0 : 1;
        }
        if (std::all_of(movie.plates[i].begin(), movie.plates[i].end(), [](const Shown& s) {
              return (cv::Rect(s.at, kPlate) & cv::Rect(cv::Point(), kFrame)).empty();
            })) {
          EXPECT_TRUE(plates.empty()) << "all plates gone";
        }
      }
      // A plate whole in view may go unread for a frame as it comes in.
      EXPECT_GT(wholly_shown, 0);
      EXPECT_LE(misses, 1) << "of " << wholly_shown;
    }
  }
}

// A still scene costs nothing after its first reading: each frame reports
// exactly the frame before's plate (the reading carried, not read again),
// but at the reread interval.
TEST_F(VideoReuseTest, StillSceneCarriesItsReadingUntilTheInterval) {
  std::unique_ptr<Pipeline> pipeline = Pipeline::Create(
      {{"video_motion_gating", "1"}, {"video_tracking", "1"}, {"video_reread_interval", "10"}}, kRuntimeDir, "us");
  ASSERT_NE(pipeline, nullptr);
  cv::RNG rng(2);
  std::vector<PlateReading> before;
  int same = 0;
  std::string read_at;
  constexpr int kFrames = 25;
  for (int i = 0; i < kFrames; ++i) {
    RecognizeOptions options;
    options.frame = i == 0 ? FrameKind::kFirstFrame : FrameKind::kNextFrame;
    std::vector<PlateReading> plates = pipeline->Recognize(Frame({{"4XYZ567", {300, 260}}}, {20, 20}, rng),
                                                           cv::Mat(), options);
    ASSERT_EQ(plates.size(), 1u) << "frame " << i;
    ASSERT_EQ(plates[0].candidates.at(0).text, "4XYZ567");
    // Only a plate read surely is carried (one in doubt is read every frame).
    if (i == 0) ASSERT_GE(plates[0].candidates[0].confidence, kSure);
    if (i > 0 && plates[0].corners == before[0].corners && plates[0].candidates.size() == before[0].candidates.size() &&
        std::equal(plates[0].candidates.begin(), plates[0].candidates.end(), before[0].candidates.begin(),
                   [](const Candidate& a, const Candidate& b) {
                     return a.text == b.text && a.confidence == b.confidence;
                   })) {
      ++same;
    } else {
      read_at += " " + std::to_string(i);

    }
    before = plates;
  }
  // Read at once, then every tenth frame; carried in between.
  EXPECT_GE(same, kFrames - 5) << "new readings at frames" << read_at;
  EXPECT_LT(same, kFrames - 2) << "read again at the interval";
}

// A picture that does not change reports the plates of the frame before
// where they were, the doubtful ones too (reading a plate's window again is
// no whole search: what it misses there has not gone), past the reread
// interval; identical frames and frames apart only by sensor noise. A plate
// that then leaves is no longer reported.
TEST_F(VideoReuseTest, UnchangedFramesReportThePlatesOfTheFrameBefore) {
  constexpr int kInterval = 12;
  const std::vector<Shown> scene = {{"7ABC123", {40, 60}}, {"4XYZ567", {330, 300}, true}};
  for (bool noisy : {false, true}) {
    SCOPED_TRACE(noisy ? "sensor noise" : "identical frames");
    std::unique_ptr<Pipeline> pipeline =
        Pipeline::Create({{"ocr_engine", "cnn"}, {"video_motion_gating", "1"}, {"video_tracking", "1"},
                          {"video_reread_interval", std::to_string(kInterval)}},
                         kRuntimeDir, "us");
    ASSERT_NE(pipeline, nullptr);
    cv::RNG noise(5);
    std::vector<PlateReading> before;
    for (int i = 0; i < kInterval + 4; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      cv::RNG same(5);
      RecognizeOptions options;
      options.frame = i == 0 ? FrameKind::kFirstFrame : FrameKind::kNextFrame;
      const std::vector<PlateReading> plates =
          pipeline->Recognize(Frame(scene, {20, 20}, noisy ? noise : same), cv::Mat(), options);
      if (i == 0) {
        ASSERT_EQ(plates.size(), 2u);
        ASSERT_TRUE(std::any_of(plates.begin(), plates.end(), [](const PlateReading& p) {
          return p.candidates.at(0).confidence < kSure;
        })) << "no plate read with doubt";
      } else {
        ASSERT_EQ(plates.size(), before.size());
        for (const PlateReading& was : before) {
          const auto now = std::find_if(plates.begin(), plates.end(), [&](const PlateReading& p) {
            return IntersectionOverUnion(p.Bounds(), was.Bounds()) > 0.5f;
          });
          ASSERT_NE(now, plates.end()) << was.candidates.at(0).text << " at " << was.Bounds() << " lost";
          EXPECT_EQ(now->corners, was.corners);
          EXPECT_EQ(now->candidates.at(0).text, was.candidates.at(0).text);
        }
      }
      before = plates;
    }
    // The doubtful plate leaves: the motion where it was removes it at once.
    for (int i = 0; i < 3; ++i) {
      const std::vector<PlateReading> plates =
          pipeline->Recognize(Frame({scene[0]}, {20, 20}, noise), cv::Mat(), {10, FrameKind::kNextFrame});
      ASSERT_EQ(plates.size(), 1u) << "after it left, frame " << i;
      EXPECT_TRUE(Inside(plates[0].Bounds(), scene[0].at)) << plates[0].Bounds();
    }
  }
}

// One plate gives way to another in the same spot between two frames (the
// next car of a queue at a gate, or unrelated pictures passed as frames),
// the new one of another size: from that frame on, only the new plate is
// reported, where it is, whether the plate before was read surely (carried)
// or with doubt (read again in its window).
TEST_F(VideoReuseTest, APlateReplacedInItsPlaceIsReportedAsTheNewOne) {
  struct Case {
    const char* name;
    Shown first, then;
    cv::Size then_size;
  };
  const Case cases[] = {
      {"sure, then a smaller plate", {"4XYZ567", {200, 200}}, {"7ABC123", {230, 215}}, {170, 52}},
      {"doubtful, then a smaller plate", {"7ABC123", {200, 200}, true}, {"4XYZ567", {230, 215}}, {170, 52}},
      {"sure, then a plate of its size", {"4XYZ567", {200, 200}}, {"6KLM890", {200, 200}}, kPlate},
      {"doubtful, then a larger plate", {"7ABC123", {230, 215}, true}, {"6KLM890", {200, 200}}, kPlate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Pipeline> pipeline = MakePipeline(true);
    ASSERT_NE(pipeline, nullptr);
    cv::RNG rng(3);
    const cv::Rect then_box(c.then.at, c.then_size);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const bool swapped = i >= 3;
      RecognizeOptions options;
      options.frame = i == 0 ? FrameKind::kFirstFrame : FrameKind::kNextFrame;
      const cv::Mat frame = swapped ? Frame({c.then}, {20, 20}, rng, c.then_size) : Frame({c.first}, {20, 20}, rng);
      const std::vector<PlateReading> plates = pipeline->Recognize(frame, cv::Mat(), options);
      if (!swapped) {
        ASSERT_EQ(plates.size(), 1u);
        EXPECT_EQ(plates[0].candidates.at(0).confidence < kSure, c.first.muddy) << "read as sure as meant";
        continue;
      }
      ASSERT_EQ(plates.size(), 1u);
      EXPECT_EQ(plates[0].candidates.at(0).text, c.then.text);
      EXPECT_GT(IntersectionOverUnion(plates[0].Bounds(), then_box), 0.6f)
          << plates[0].Bounds() << ", shown at " << then_box;
    }
  }
}

// Photographs never use the frames before: with reuse on, a sequence of
// stills reads exactly as with reuse off.
TEST_F(VideoReuseTest, StillsReadAsWithoutReuse) {
  std::unique_ptr<Pipeline> with = MakePipeline(true), without = MakePipeline(false);
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  const Movie movie = Crossing();
  for (size_t i = 0; i < movie.plates.size(); i += 3) {
    cv::RNG a(static_cast<uint64_t>(i) + 1), b(static_cast<uint64_t>(i) + 1);
    const std::vector<PlateReading> read_with = with->Recognize(Frame(movie.plates[i], {20, 20}, a), cv::Mat(), {});
    const std::vector<PlateReading> read_without =
        without->Recognize(Frame(movie.plates[i], {20, 20}, b), cv::Mat(), {});
    ASSERT_EQ(read_with.size(), read_without.size()) << "picture " << i;
    for (size_t k = 0; k < read_with.size(); ++k) {
      EXPECT_EQ(read_with[k].corners, read_without[k].corners);
      ASSERT_EQ(read_with[k].candidates.size(), read_without[k].candidates.size());
      for (size_t c = 0; c < read_with[k].candidates.size(); ++c) {
        EXPECT_EQ(read_with[k].candidates[c].text, read_without[k].candidates[c].text);
        EXPECT_EQ(read_with[k].candidates[c].confidence, read_without[k].candidates[c].confidence);
      }
    }
  }
}

}  // namespace
}  // namespace pelorin::recognizer
