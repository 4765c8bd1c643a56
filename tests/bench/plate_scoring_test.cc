// How the benchmarks judge readings: miss classes, character differences,
// confident reports, and the video's list against its plates.
#include "bench/plate_scoring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/video_truth.h"

namespace pelorin::bench {
// Failure messages show "B->8" rather than raw bytes.
void PrintTo(const CharEdit& edit, std::ostream* os) { *os << EditText(edit); }
}  // namespace pelorin::bench

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace pelorin::bench;

constexpr char kGap = CharEdit::kGap;

TEST(NormalizeTest, KeepsLettersAndDigitsInUpperCase) {
  EXPECT_EQ(Normalize("xs-nb-23"), "XSNB23");
  EXPECT_EQ(Normalize("1 CMV 331\r"), "1CMV331");
  EXPECT_EQ(Normalize("--"), "");
}

struct OverlapCase {
  const char* name;
  Box a;
  Box b;
  double expected;
};

TEST(IntersectionOverUnionTest, Table) {
  const OverlapCase cases[] = {
      {"Same", {10, 10, 40, 20}, {10, 10, 40, 20}, 1.0},
      {"HalfShifted", {0, 0, 40, 20}, {20, 0, 40, 20}, 1.0 / 3},
      {"Inside", {0, 0, 40, 40}, {10, 10, 20, 20}, 0.25},
      {"Disjoint", {0, 0, 10, 10}, {50, 50, 10, 10}, 0.0},
      {"TouchingEdges", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.0},
      {"BothEmpty", {5, 5, 0, 0}, {5, 5, 0, 0}, 0.0},
      {"NegativeSizeIsEmpty", {0, 0, -10, 10}, {0, 0, 10, 10}, 0.0},
      {"FarCornersDoNotOverflow", {INT_MAX - 10, INT_MAX - 10, 10, 10}, {INT_MAX - 10, INT_MAX - 10, 10, 10}, 1.0},
  };
  for (const OverlapCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(row.a, row.b), row.expected);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(row.b, row.a), row.expected);
  }
}

struct DifferenceCase {
  const char* name;
  const char* truth;
  const char* read;
  std::vector<CharEdit> expected;
};

TEST(DifferencesTest, Table) {
  const DifferenceCase cases[] = {
      {"Same", "AB12CD", "AB12CD", {}},
      {"OneLookAlike", "AB12CD", "A812CD", {{'B', '8'}}},
      {"SubstitutionRatherThanDropAndAdd", "AB", "AC", {{'B', 'C'}}},
      {"Dropped", "I7859AM", "7859AM", {{'I', kGap}}},
      {"DroppedInside", "ABC", "AC", {{'B', kGap}}},
      {"Added", "7859AM", "17859AM", {{kGap, '1'}}},
      {"SwappedNeighbours", "28RBN4", "2R8N4", {{'8', kGap}, {'B', '8'}}},
      {"NothingRead", "AB1", "", {{'A', kGap}, {'B', kGap}, {'1', kGap}}},
      {"NothingToRead", "", "XY", {{kGap, 'X'}, {kGap, 'Y'}}},
      {"AllDifferent", "AB", "CD", {{'A', 'C'}, {'B', 'D'}}},
  };
  for (const DifferenceCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(Differences(row.truth, row.read), ElementsAreArray(row.expected));
    EXPECT_EQ(EditDistance(row.truth, row.read), static_cast<int>(row.expected.size()));
  }
}

TEST(DifferencesTest, EditTextMarksGaps) {
  EXPECT_EQ(EditText({'O', '0'}), "O->0");
  EXPECT_EQ(EditText({'I', kGap}), "I->_");
  EXPECT_EQ(EditText({kGap, '1'}), "_->1");
}

const Box kPlateBox{100, 100, 100, 40};
const Box kOnPlate{105, 102, 100, 40};      // overlaps the plate well
const Box kSlightlyOnPlate{110, 104, 100, 40};  // overlaps it less
const Box kBeside{170, 100, 100, 40};       // overlaps it, but not by enough
const Box kElsewhere{400, 300, 100, 40};

Reading Read(std::string best, Box bounds, std::vector<std::string> more_candidates = {}, float confidence = 95) {
  Reading reading;
  reading.best = best;
  reading.confidence = confidence;
  reading.bounds = bounds;
  reading.candidates.push_back(std::move(best));
  for (std::string& candidate : more_candidates) reading.candidates.push_back(std::move(candidate));
  return reading;
}

// Candidates "X1".."X<n>" below the best, then the given one.
std::vector<std::string> AfterOthers(int others, const std::string& candidate) {
  std::vector<std::string> candidates;
  for (int i = 1; i <= others; ++i) candidates.push_back("X" + std::to_string(i));
  candidates.push_back(candidate);
  return candidates;
}

struct ClassifyCase {
  const char* name;
  std::optional<Box> truth_box;
  std::vector<Reading> readings;
  Outcome outcome;
  int reading;
  int rank;
  std::vector<CharEdit> edits;
};

TEST(ClassifyTest, Table) {
  const std::string truth = "AB123CD";
  const ClassifyCase cases[] = {
      {"NothingRead", kPlateBox, {}, Outcome::kNotDetected, -1, -1, {}},
      {"ReadOnThePlate", kPlateBox, {Read("ab-123-cd", kOnPlate)}, Outcome::kRead, 0, -1, {}},
      {"ReadAnywhereCountsByText", kPlateBox, {Read("ZZ", kOnPlate), Read("AB123CD", kElsewhere)}, Outcome::kRead, 1,
       -1, {}},
      {"ReadBeatsOutranked", kPlateBox, {Read("AB128CD", kOnPlate, {"AB123CD"}), Read("AB123CD", kElsewhere)},
       Outcome::kRead, 1, -1, {}},
      {"SecondCandidate", kPlateBox, {Read("AB128CD", kOnPlate, {"AB123CD"})}, Outcome::kOutranked, 0, 1, {}},
      {"TenthCandidateStillCounts", kPlateBox, {Read("AB128CD", kOnPlate, AfterOthers(8, truth))}, Outcome::kOutranked,
       0, 9, {}},
      {"EleventhCandidateIsMisread", kPlateBox, {Read("AB128CD", kOnPlate, AfterOthers(9, truth))}, Outcome::kMisread,
       0, -1, {{'3', '8'}}},
      {"OutrankedByTextAlone", kPlateBox, {Read("QQ", kElsewhere, {"AB123CD"})}, Outcome::kOutranked, 0, 1, {}},
      {"HighestRankOfTwoReadings", kPlateBox,
       {Read("AB128CD", kOnPlate, AfterOthers(3, truth)), Read("AB12CD", kElsewhere, {"AB123CD"})},
       Outcome::kOutranked, 1, 1, {}},
      {"MisreadOnThePlate", kPlateBox, {Read("A8123C0", kOnPlate)}, Outcome::kMisread, 0, -1,
       {{'B', '8'}, {'D', '0'}}},
      {"MisreadByTheReadingMostOnThePlate", kPlateBox, {Read("XB123CD", kSlightlyOnPlate), Read("AB12CD", kOnPlate)},
       Outcome::kMisread, 1, -1, {{'3', kGap}}},
      {"TooLittleOverlapIsNotDetected", kPlateBox, {Read("AB128CD", kBeside)}, Outcome::kNotDetected, -1, -1, {}},
      {"ReadingElsewhereIsNotDetected", kPlateBox, {Read("AB128CD", kElsewhere)}, Outcome::kNotDetected, -1, -1, {}},
      {"NoBoxNearTextIsMisread", std::nullopt, {Read("ZZ999", kElsewhere), Read("AB12CO", kElsewhere)},
       Outcome::kMisread, 1, -1, {{'3', kGap}, {'D', 'O'}}},
      {"NoBoxFarTextIsNotDetected", std::nullopt, {Read("AB1XXX", kPlateBox)}, Outcome::kNotDetected, -1, -1, {}},
  };
  for (const ClassifyCase& row : cases) {
    SCOPED_TRACE(row.name);
    const Verdict verdict = Classify(Truth{row.truth_box, truth}, row.readings);
    EXPECT_EQ(OutcomeName(verdict.outcome), std::string(OutcomeName(row.outcome)));
    EXPECT_EQ(verdict.reading, row.reading);
    EXPECT_EQ(verdict.rank, row.rank);
    EXPECT_THAT(verdict.edits, ElementsAreArray(row.edits));
  }
}

struct JudgeCase {
  const char* name;
  Reading reading;
  Report expected;
};

TEST(JudgeTest, Table) {
  const std::vector<Truth> truths = {{kPlateBox, "AB123CD"}, {std::nullopt, "XY99ZZ"}};
  const JudgeCase cases[] = {
      {"TextOfTheBoxedPlate", Read("AB-123-CD", kOnPlate), Report::kCorrect},
      {"TextOfAnAnnotatedPlateElsewhere", Read("XY99ZZ", kPlateBox), Report::kCorrect},
      {"OtherTextOnTheBox", Read("AB128CD", kOnPlate), Report::kWrong},
      {"NearTextOfAPlateWithoutBox", Read("XY99Z2", kElsewhere), Report::kWrong},
      {"NearTextTouchingTheBox", Read("AB128CD", kBeside), Report::kWrong},
      {"SwappedLettersTouchingTheBox", Read("BA123CD", kBeside), Report::kWrong},
      {"FarTextTouchingTheBox", Read("QQ1111", kBeside), Report::kUnmatched},
      {"NearTextApartFromTheBox", Read("AB128CD", kElsewhere), Report::kUnmatched},
      {"FarTextElsewhere", Read("QQ1111", kElsewhere), Report::kUnmatched},
  };
  for (const JudgeCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int>(Judge(row.reading, truths)), static_cast<int>(row.expected));
  }
}

TEST(ReportTallyTest, PrecisionBothWays) {
  ReportTally tally;
  EXPECT_EQ(tally.Strict(), 0.0);
  EXPECT_EQ(tally.OnAnnotated(), 0.0);
  for (Report report : {Report::kCorrect, Report::kCorrect, Report::kCorrect, Report::kWrong, Report::kUnmatched}) {
    tally.Add(report);
  }
  EXPECT_EQ(tally.reports, 5);
  EXPECT_EQ(tally.correct, 3);
  EXPECT_EQ(tally.wrong, 1);
  EXPECT_EQ(tally.unmatched, 1);
  EXPECT_DOUBLE_EQ(tally.Strict(), 0.6);
  EXPECT_DOUBLE_EQ(tally.OnAnnotated(), 0.75);
}

TEST(ReportTallyTest, OnlyUnmatchedReportsGiveNoAnnotatedPrecision) {
  ReportTally tally;
  tally.Add(Report::kUnmatched);
  EXPECT_EQ(tally.Strict(), 0.0);
  EXPECT_EQ(tally.OnAnnotated(), 0.0);
}

TEST(ConfusionTallyTest, MostFrequentFirstTiesInCharacterOrder) {
  ConfusionTally tally;
  tally.Add({{'O', '0'}, {'B', '8'}});
  tally.Add({{'O', '0'}, {'1', kGap}});
  tally.Add({{'O', '0'}, {'1', kGap}});
  tally.Add({});
  const auto frequent = tally.MostFrequent();
  ASSERT_EQ(frequent.size(), 3u);
  EXPECT_EQ(EditText(frequent[0].first), "O->0");
  EXPECT_EQ(frequent[0].second, 3);
  EXPECT_EQ(EditText(frequent[1].first), "1->_");
  EXPECT_EQ(frequent[1].second, 2);
  EXPECT_EQ(EditText(frequent[2].first), "B->8");
  EXPECT_EQ(frequent[2].second, 1);
}

struct CsvCase {
  const char* name;
  const char* text;
  std::set<std::string> expected;
};

TEST(ReadVideoPlatesTest, Table) {
  const CsvCase cases[] = {
      {"Empty", "", {}},
      {"HeaderOnly", "plate,first_frame,last_frame\n", {}},
      {"Rows", "plate,first_frame\n23GSX6,0,35\n72VGX6,36,71\n", {"23GSX6", "72VGX6"}},
      {"SamePlateTwiceCountsOnce", "plate\nI7859AM,612,647\nI7859AM,684,719\n", {"I7859AM"}},
      {"NormalisedAndWindowsLineEnds", "plate\r\n23-gsx-6,0\r\n72VGX6\r\n", {"23GSX6", "72VGX6"}},
      {"RowsWithoutPlateSkipped", "plate\n\n,5,6\n23GSX6,0\n", {"23GSX6"}},
      {"NoFinalLineBreak", "plate\n23GSX6,0", {"23GSX6"}},
  };
  for (const CsvCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::istringstream csv(row.text);
    EXPECT_EQ(ReadVideoPlates(csv), row.expected);
  }
}

TEST(ScoreListTest, TruthFoundOnceWrongEntriesInListOrder) {
  const std::set<std::string> truth = {"23GSX6", "72VGX6", "I7859AM"};
  const ListScore score = ScoreList({"72VGX6", "7859AM", "72vgx6", "62PBV1", "23-GSX-6"}, truth);
  EXPECT_EQ(score.truth_listed, 2);
  EXPECT_EQ(score.truth_total, 3);
  EXPECT_THAT(score.wrong, ElementsAre("7859AM", "62PBV1"));
}

TEST(ScoreListTest, EmptyList) {
  const ListScore score = ScoreList({}, {"23GSX6"});
  EXPECT_EQ(score.truth_listed, 0);
  EXPECT_EQ(score.truth_total, 1);
  EXPECT_THAT(score.wrong, IsEmpty());
}

struct HalvesCase {
  const char* name;
  std::vector<std::vector<std::string>> texts;  // plates annotated per photo, name order
  std::vector<std::string> expected;
};

TEST(PhotoHalvesTest, Table) {
  const HalvesCase cases[] = {
      {"Empty", {}, {}},
      {"DistinctPlatesAlternate", {{"A"}, {"B"}, {"C"}, {"D"}}, {"even", "odd", "even", "odd"}},
      // Every fourth training group is kept for calibration.
      {"FourthTrainingGroupCalib",
       {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"F"}, {"G"}, {"H"}},
       {"even", "odd", "even", "odd", "even", "odd", "calib", "odd"}},
      // A plate seen at an even and an odd position goes whole to the training side.
      {"SharedPlateJoinsEvenSide", {{"A"}, {"A"}, {"C"}, {"D"}}, {"even", "even", "even", "odd"}},
      {"SharedPlateOddThenEven", {{"A"}, {"B"}, {"C"}, {"D"}, {"B"}}, {"even", "even", "even", "odd", "even"}},
      {"BothOddStayOdd", {{"A"}, {"B"}, {"C"}, {"B"}}, {"even", "odd", "even", "odd"}},
      // Two plates in one photo join the groups of both.
      {"TwoPlatesBridgeGroups", {{"A"}, {"B"}, {"C"}, {"B", "D"}, {"E"}, {"D"}},
       {"even", "odd", "even", "odd", "even", "odd"}},
      {"TwoPlatesBridgeToEven", {{"A"}, {"B", "C"}, {"C"}, {"D"}}, {"even", "even", "even", "odd"}},
      {"PhotoWithoutPlates", {{}, {}, {"A"}}, {"even", "odd", "even"}},
  };
  for (const HalvesCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PhotoHalves(row.texts), row.expected);
  }
}

}  // namespace
