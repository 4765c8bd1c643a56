/*
 * Checks the edit distance between two texts and how plate readings are carried from one picture
 * to the next. The tests on memory build readings by hand and pass them to PlateMemory::Blend in
 * picture order; Blend rewrites the vector in place. The order of calls matters: the first call
 * fills the memory, and later ones are blended with it, replace it or start afresh. Expected
 * confidences are either the value as read or the mean of two frames, and the inputs are chosen so
 * that the two differ.
 */
#include "recognizer/read/plate_memory.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::recognizer {
namespace {

PlateReading Plate(cv::Rect box, std::vector<std::pair<std::string, float>> readings) {
  PlateReading plate;
  plate.corners = {box.tl(), cv::Point(box.br().x, box.y), box.br(), cv::Point(box.x, box.br().y)};
  for (auto& [text, confidence] : readings) plate.candidates.push_back({text, confidence, true});
  return plate;
}

// A frame of a scene: a gradient, lightened by `light` grey levels.
cv::Mat Frame(int light = 0, cv::Size size = {640, 480}) {
  cv::Mat frame(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    // With light 0 the levels run from 0 at the left to 639 * 200 / 640 = 199 at the right. Adding
    // 6 clips nothing, while adding 60 would reach 259 and is held at 255.
    for (int x = 0; x < size.width; ++x) frame.at<uchar>(y, x) = cv::saturate_cast<uchar>(x * 200 / size.width + light);
  }
  return frame;
}

const cv::Mat kFrame = Frame();
const cv::Rect kHere(100, 200, 80, 20);

TEST(TextEditsTest, CountsInsertionsDeletionsAndReplacements) {
  // Shifted text costs little: 62PBVT becomes 2PBVT1 by dropping the 6 and adding the 1, although
  // no position holds the same character. Reversed order gets no discount, so ABCD to DCBA costs
  // 4.
  struct Row {
    const char* a;
    const char* b;
    int edits;
  } rows[] = {{"", "", 0},         {"98JJGB", "98JJGB", 0}, {"98JJGB", "98JJG8", 1}, {"I7859AM", "7859AM", 1},
              {"ABC", "", 3},      {"62PBVT", "2PBVT1", 2}, {"ABCD", "DCBA", 4}};
  for (const Row& row : rows) {
    EXPECT_EQ(TextEdits(row.a, row.b), row.edits) << row.a << " / " << row.b;
    EXPECT_EQ(TextEdits(row.b, row.a), row.edits) << row.b << " / " << row.a;
  }
}

// One frame's doubtful reading of a plate seen before does not win.
TEST(PlateMemoryTest, ReadingsOfOnePlateAreAveragedOverFrames) {
  PlateMemory memory;
  std::vector<PlateReading> first = {Plate(kHere, {{"98JJGB", 96}, {"98JJG8", 60}})};
  memory.Blend(&first, kFrame, 10);
  EXPECT_EQ(first[0].candidates[0].text, "98JJGB");
  EXPECT_FLOAT_EQ(first[0].candidates[0].confidence, 96) << "nothing remembered: read as it is";

  // The next frame: the car moved a little, the light changed a little.
  std::vector<PlateReading> second = {Plate(kHere + cv::Point(3, 1), {{"98JJG8", 85}, {"98JJGB", 70}})};
  memory.Blend(&second, Frame(6), 10);
  ASSERT_EQ(second[0].candidates.size(), 2u);
  EXPECT_EQ(second[0].candidates[0].text, "98JJGB");
  // The averages are 83 for 98JJGB and 72.5 for 98JJG8, which turns round the order this frame
  // alone would give, 85 before 70.
  EXPECT_FLOAT_EQ(second[0].candidates[0].confidence, (70 + 96) / 2.0f);
  EXPECT_FLOAT_EQ(second[0].candidates[1].confidence, (85 + 60) / 2.0f);
}

// Cars of one fleet pass a fixed camera one after another: plates one
// character apart at the same place. A plain reading is never overruled by
// the plate before, nor made less sure; it becomes what is remembered.
TEST(PlateMemoryTest, APlainReadingIsReportedAsReadAndReplacesThePlateBefore) {
  struct Row {
    const char* before;
    float before_confidence;
    const char* now;
    float now_confidence;
  } rows[] = {
      {"7ABC123", 99.96f, "7ABC128", 99.97f},
      {"7ABC128", 99.97f, "7ABC123", 99.96f},
      {"7ABC123", 99.96f, "7ABC128", 95.0f},
      {"7ABC123", 60.0f, "7ABC128", 95.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.before) + " then " + row.now);
    PlateMemory memory;
    std::vector<PlateReading> first = {Plate(kHere, {{row.before, row.before_confidence}, {row.now, 20}})};
    memory.Blend(&first, kFrame, 10);
    std::vector<PlateReading> next = {Plate(kHere, {{row.now, row.now_confidence}, {row.before, 5}})};
    memory.Blend(&next, kFrame, 10);
    ASSERT_EQ(next[0].candidates.size(), 2u);
    EXPECT_EQ(next[0].candidates[0].text, row.now);
    // The text alone would not reveal a blend: in the first row averaging would still put 7ABC128
    // first, but at (99.97 + 20) / 2 = 59.985, and would lift the other text from 5 to 52.48.
    EXPECT_FLOAT_EQ(next[0].candidates[0].confidence, row.now_confidence);
    EXPECT_FLOAT_EQ(next[0].candidates[1].confidence, 5);

    // A doubtful frame after it blends with the new plate, not the old one.
    std::vector<PlateReading> doubtful = {Plate(kHere, {{row.before, 70}, {row.now, 60}})};
    memory.Blend(&doubtful, kFrame, 10);
    EXPECT_EQ(doubtful[0].candidates[0].text, row.now);
    // In the first row the new plate gives (60 + 99.97) / 2 = 79.985 for 7ABC128. Had the old
    // plate been kept, 7ABC123 would lead with (70 + 99.96) / 2 = 84.98.
    EXPECT_FLOAT_EQ(doubtful[0].candidates[0].confidence, (60 + row.now_confidence) / 2);
  }
}

// The plate's edge left the picture: a plain reading one character short is
// the remembered plate seen in part.
TEST(PlateMemoryTest, APlainReadingWithACharacterLessIsBlended) {
  PlateMemory memory;
  std::vector<PlateReading> first = {Plate(kHere, {{"I7859AM", 99}})};
  memory.Blend(&first, kFrame, 10);
  // The texts are one edit apart, as in the test above, but here their lengths differ, so even a
  // reading of 99 is blended. The full text ends at 64.5.
  std::vector<PlateReading> next = {Plate(kHere, {{"7859AM", 99}, {"I7859AM", 30}})};
  memory.Blend(&next, kFrame, 10);
  ASSERT_EQ(next[0].candidates.size(), 2u);
  EXPECT_EQ(next[0].candidates[0].text, "I7859AM");
  EXPECT_FLOAT_EQ(next[0].candidates[0].confidence, (30 + 99) / 2.0f);
}

TEST(PlateMemoryTest, ForgetStartsAfresh) {
  PlateMemory memory;
  std::vector<PlateReading> first = {Plate(kHere, {{"98JJGB", 96}})};
  memory.Blend(&first, kFrame, 10);
  memory.Forget();
  // The same reading comes out as 98JJGB in APlateMissedForLongIsForgotten, where the plate is
  // still remembered, so the result here depends on Forget.
  std::vector<PlateReading> next = {Plate(kHere, {{"98JJG8", 80}})};
  memory.Blend(&next, kFrame, 10);
  ASSERT_EQ(next[0].candidates.size(), 1u);
  EXPECT_EQ(next[0].candidates[0].text, "98JJG8");
  EXPECT_FLOAT_EQ(next[0].candidates[0].confidence, 80);
}

TEST(PlateMemoryTest, OtherPlatesPlacesAndPictureSizesStartAfresh) {
  // Where the text stays the same, a blend would show as (80 + 96) / 2 = 88 instead of 80. The
  // last row is 60 levels lighter, against the 6 that still passed as the same scene above.
  struct Row {
    const char* name;
    cv::Rect box;
    cv::Mat frame;
    std::string text;
  } rows[] = {
      {"another plate at the same place", kHere, kFrame, "25XVLX"},
      {"the same text elsewhere", kHere + cv::Point(300, 0), kFrame, "98JJGB"},
      {"a picture of another size", kHere, Frame(0, {800, 600}), "98JJGB"},
      {"another scene of the same size", kHere, Frame(60), "98JJGB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlateMemory memory;
    std::vector<PlateReading> first = {Plate(kHere, {{"98JJGB", 96}})};
    memory.Blend(&first, kFrame, 10);
    std::vector<PlateReading> next = {Plate(row.box, {{row.text, 80}})};
    memory.Blend(&next, row.frame, 10);
    ASSERT_EQ(next[0].candidates.size(), 1u);
    EXPECT_EQ(next[0].candidates[0].text, row.text);
    EXPECT_FLOAT_EQ(next[0].candidates[0].confidence, 80);
  }
}

TEST(PlateMemoryTest, APlateMissedForLongIsForgotten) {
  PlateMemory memory;  // forgets after two pictures without it
  std::vector<PlateReading> seen = {Plate(kHere, {{"98JJGB", 96}})};
  memory.Blend(&seen, kFrame, 10);
  // An empty vector still counts as a picture: it is how the memory learns that the plate was
  // missed.
  std::vector<PlateReading> none;
  memory.Blend(&none, kFrame, 10);
  memory.Blend(&none, kFrame, 10);
  std::vector<PlateReading> back = {Plate(kHere, {{"98JJG8", 80}})};
  memory.Blend(&back, kFrame, 10);
  EXPECT_EQ(back[0].candidates[0].text, "98JJGB") << "two pictures missed: still remembered";

  for (int i = 0; i < 3; ++i) memory.Blend(&none, kFrame, 10);
  std::vector<PlateReading> later = {Plate(kHere, {{"98JJG8", 80}})};
  memory.Blend(&later, kFrame, 10);
  EXPECT_EQ(later[0].candidates[0].text, "98JJG8");
  EXPECT_FLOAT_EQ(later[0].candidates[0].confidence, 80);
}

TEST(PlateMemoryTest, KeepsTopNAndSortsPlatesBySureness) {
  PlateMemory memory;
  // The surer plate is passed second, so the result has to be reordered, and the cap of 2 cuts the
  // third text, AB1Z3.
  std::vector<PlateReading> first = {Plate(kHere, {{"AB123", 95}, {"A8123", 40}, {"AB1Z3", 30}}),
                                     Plate(kHere + cv::Point(0, 100), {{"XY987", 99}})};
  memory.Blend(&first, kFrame, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].candidates[0].text, "XY987");
  EXPECT_EQ(first[1].candidates.size(), 2u);

  // The same two plates; the first is now read worse than the second. A
  // plain reading is reported as read.
  std::vector<PlateReading> second = {Plate(kHere + cv::Point(0, 100), {{"XY987", 50}}),
                                      Plate(kHere, {{"AB123", 97}, {"A8123", 20}, {"AB1Z3", 10}})};
  memory.Blend(&second, kFrame, 2);
  EXPECT_EQ(second[0].candidates[0].text, "AB123");
  EXPECT_FLOAT_EQ(second[0].candidates[0].confidence, 97);
  EXPECT_EQ(second[0].candidates.size(), 2u);
  EXPECT_FLOAT_EQ(second[1].candidates[0].confidence, (50 + 99) / 2.0f);
}

}  // namespace
}  // namespace pelorin::recognizer
