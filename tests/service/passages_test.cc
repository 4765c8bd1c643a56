// Frames in, passages out: one per plate going by, however many frames it
// is seen in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/passages.h"

namespace pelorin::service {
namespace {

PlateSighting Seen(const std::string& plate, double confidence, Box box, std::vector<Reading> candidates = {}) {
  if (candidates.empty()) candidates = {{plate, confidence}};
  return PlateSighting{plate, confidence, "eu", candidates, box};
}

constexpr Box kLeft{100, 300, 120, 30};
constexpr Box kRight{400, 300, 120, 30};

TEST(PassageTracker, OnePassagePerPlateGoingBy) {
  PassageTracker tracker({.gap_ms = 500, .min_confidence = 80});
  EXPECT_TRUE(tracker.Update({Seen("AB123CD", 85, kLeft)}, 1000).empty());
  // The same car, read better a frame later, a bit further along.
  EXPECT_TRUE(tracker.Update({Seen("AB123CD", 94, Box{110, 302, 120, 30})}, 1040).empty());
  // A frame with a misread that overlaps the car: still the same passage.
  EXPECT_TRUE(tracker.Update({Seen("A8123CD", 70, Box{118, 304, 120, 30})}, 1080).empty());
  EXPECT_TRUE(tracker.Update({}, 1500).empty()) << "not gone for longer than the gap yet";
  const std::vector<Passage> ended = tracker.Update({}, 1581);
  ASSERT_EQ(ended.size(), 1u);
  const Passage& passage = ended[0];
  EXPECT_EQ(passage.plate, "AB123CD") << "the surest reading";
  EXPECT_DOUBLE_EQ(passage.confidence, 94);
  EXPECT_EQ(passage.box, (Box{110, 302, 120, 30})) << "the box of the surest frame";
  EXPECT_EQ(passage.first_seen_ms, 1000);
  EXPECT_EQ(passage.last_seen_ms, 1080);
  EXPECT_EQ(passage.best_frame_ms, 1040);
  EXPECT_EQ(passage.frames, 3);
  EXPECT_EQ(tracker.open(), 0u);
}

TEST(PassageTracker, TellsPassagesApart) {
  struct Case {
    const char* what;
    std::vector<std::vector<PlateSighting>> frames;  // 40 ms apart
    std::vector<std::string> plates;                 // published, in order
  };
  const std::vector<Case> cases = {
      {"two cars side by side", {{Seen("AB123CD", 90, kLeft), Seen("XY987ZT", 92, kRight)}}, {"AB123CD", "XY987ZT"}},
      {"one text listed among the other's candidates, elsewhere",
       {{Seen("AB123CD", 90, kLeft)}, {Seen("AB128CD", 91, kRight, {{"AB128CD", 91}, {"AB123CD", 60}})}},
       {"AB128CD"}},
      {"two similar plates in one frame stay two",
       {{Seen("AB123CD", 90, kLeft), Seen("AB123CD", 88, kRight)}, {Seen("AB123CD", 90, kLeft)}},
       {"AB123CD", "AB123CD"}},
      {"two cars in one spot, one after the other",
       {{Seen("72VGX6", 95, kLeft)}, {Seen("72VGX6", 96, kLeft)}, {Seen("14NJK9", 93, kLeft)}, {Seen("14NJK9", 97, kLeft)}},
       {"72VGX6", "14NJK9"}},
      {"a misreading a character short, in the same spot, is the same car",
       {{Seen("30890MK", 95, kLeft)}, {Seen("30890M", 85, kLeft)}, {Seen("3O89OMK", 70, kLeft)}},
       {"30890MK"}},
      {"a passage never sure enough is not published", {{Seen("QQ111QQ", 60, kLeft)}, {Seen("QQ111QQ", 75, kLeft)}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PassageTracker tracker({.gap_ms = 200, .min_confidence = 80});
    std::vector<Passage> published;
    int64_t now = 0;
    for (const auto& frame : c.frames) {
      for (Passage& p : tracker.Update(frame, now)) published.push_back(std::move(p));
      now += 40;
    }
    for (Passage& p : tracker.Update({}, now + 1000)) published.push_back(std::move(p));
    std::vector<std::string> plates;
    for (const Passage& p : published) plates.push_back(p.plate);
    EXPECT_EQ(plates, c.plates);
  }
}

TEST(PassageTracker, TheSamePlateAfterAGapIsANewPassage) {
  PassageTracker tracker({.gap_ms = 300, .min_confidence = 80});
  tracker.Update({Seen("AB123CD", 90, kLeft)}, 0);
  const std::vector<Passage> first = tracker.Update({Seen("AB123CD", 90, kLeft)}, 1000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].last_seen_ms, 0);
  const std::vector<Passage> second = tracker.Flush();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].first_seen_ms, 1000);
}

TEST(PassageTracker, EventFieldsCarryWhatAPassageIs) {
  Passage passage;
  passage.plate = "AB123CD";
  passage.confidence = 93.456;
  passage.region = "eu";
  passage.candidates = {{"AB123CD", 93.456}, {"A8123CD", 71}};
  passage.box = {10, 20, 30, 40};
  passage.first_seen_ms = 5;
  passage.last_seen_ms = 9;
  passage.best_frame_ms = 7;
  passage.frames = 3;
  const auto fields = PassageFields("gate", "w1", passage);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"camera", "gate"},
      {"plate", "AB123CD"},
      {"confidence", "93.46"},
      {"candidates", R"([{"plate":"AB123CD","confidence":93.456},{"plate":"A8123CD","confidence":71.0}])"},
      {"region", "eu"},
      {"first_seen_ms", "5"},
      {"last_seen_ms", "9"},
      {"best_frame_ms", "7"},
      {"box", R"({"x":10,"y":20,"width":30,"height":40})"},
      {"frames", "3"},
      {"worker", "w1"}};
  EXPECT_EQ(fields, expected);
}

}  // namespace
}  // namespace pelorin::service
