#include "recognizer/read/candidates.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::recognizer {
namespace {

std::vector<PositionChoices> Sure(const std::string& text, float weight = 0.95f) {
  std::vector<PositionChoices> positions;
  for (char c : text) positions.push_back({{c, weight}});
  return positions;
}

std::vector<RegionPatterns> Regions(const std::string& text) {
  std::vector<RegionPatterns> regions;
  std::string error;
  EXPECT_TRUE(ParseRegionPatterns(text, &regions, &error)) << error;
  return regions;
}

// The confidence of n positions all read with the same weight.
float Confidence(float weight, int n) { return 100.0f * std::pow(weight, std::pow(static_cast<float>(n), 0.75f)); }

std::vector<std::string> Texts(const Readings& r) {
  std::vector<std::string> texts;
  for (const Candidate& c : r.candidates) texts.push_back(c.text);
  return texts;
}

TEST(BuildCandidatesTest, SureReadingIsFirstWithHighConfidence) {
  Readings r = BuildCandidates(Sure("7ABC123"), {}, CandidateOptions{});
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0].text, "7ABC123");
  EXPECT_NEAR(r.candidates[0].confidence, Confidence(0.95f, 7), 0.1f);
  EXPECT_NEAR(r.character_confidence, 95.0f, 0.1f);
  EXPECT_FALSE(r.candidates[0].matches_template);
}

TEST(BuildCandidatesTest, AlternativesRankedByLikelihoodAndLimitedToTopN) {
  std::vector<PositionChoices> positions = Sure("ABC12");
  positions[1] = {{'B', 0.6f}, {'8', 0.3f}};
  positions[3] = {{'1', 0.7f}, {'I', 0.2f}};
  CandidateOptions options;
  options.top_n = 3;
  Readings r = BuildCandidates(positions, {}, options);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"ABC12", "A8C12", "ABCI2"}));
  for (size_t i = 1; i < r.candidates.size(); ++i) {
    EXPECT_LT(r.candidates[i].confidence, r.candidates[i - 1].confidence);
  }
}

TEST(BuildCandidatesTest, UnsureReadingsScoreLower) {
  Readings sure = BuildCandidates(Sure("ABC123", 0.95f), {}, CandidateOptions{});
  Readings unsure = BuildCandidates(Sure("ABC123", 0.5f), {}, CandidateOptions{});
  ASSERT_FALSE(sure.candidates.empty());
  ASSERT_FALSE(unsure.candidates.empty());
  EXPECT_GT(sure.candidates[0].confidence, unsure.candidates[0].confidence + 20);
}

// Above 90 must mean right: a single character read at even odds keeps the
// reading below 90 however sure the others are, at every plate length.
TEST(BuildCandidatesTest, OneUnsureCharacterKeepsTheReadingBelowNinety) {
  for (const std::string text : {"AB12", "7ABC123", "NEILDMND"}) {
    SCOPED_TRACE(text);
    std::vector<PositionChoices> positions = Sure(text, 0.999f);
    positions[1] = {{text[1], 0.6f}, {'X', 0.39f}};
    Readings r = BuildCandidates(positions, {}, CandidateOptions{});
    ASSERT_FALSE(r.candidates.empty());
    EXPECT_EQ(r.candidates[0].text, text);
    EXPECT_LT(r.candidates[0].confidence, 90.0f);
    EXPECT_GT(r.character_confidence, 80.0f) << "still plainly characters";
    EXPECT_GT(BuildCandidates(Sure(text, 0.99f), {}, CandidateOptions{}).candidates.at(0).confidence, 95.0f);
  }
}

TEST(BuildCandidatesTest, FittingLayoutWinsOverSlightlyLikelierReading) {
  std::vector<PositionChoices> positions = Sure("7ABC123");
  positions[0] = {{'L', 0.5f}, {'4', 0.4f}};
  Readings r = BuildCandidates(positions, Regions("ca #@@@###\n"), CandidateOptions{});
  ASSERT_GE(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].text, "4ABC123");
  EXPECT_TRUE(r.candidates[0].matches_template);
  EXPECT_EQ(r.candidates[1].text, "LABC123");
  EXPECT_FALSE(r.candidates[1].matches_template);
  EXPECT_EQ(r.region, "ca");
  EXPECT_GT(r.region_confidence, 0);
}

TEST(BuildCandidatesTest, ConfidenceNeverRisesDownTheList) {
  // The layout lifts a less likely reading to the top: the likelier one
  // below it must not report the higher confidence.
  std::vector<PositionChoices> positions = Sure("7ABC123");
  positions[0] = {{'L', 0.6f}, {'4', 0.13f}};
  CandidateOptions options;
  options.pattern_bonus = 5;
  Readings r = BuildCandidates(positions, Regions("ca #@@@###\n"), options);
  ASSERT_GE(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].text, "4ABC123");
  EXPECT_EQ(r.candidates[1].text, "LABC123");
  for (size_t i = 1; i < r.candidates.size(); ++i) {
    EXPECT_LE(r.candidates[i].confidence, r.candidates[i - 1].confidence) << r.candidates[i].text;
  }
}

TEST(BuildCandidatesTest, ReadingOutsideEveryLayoutIsLessSure) {
  const auto regions = Regions("ca #@@@###\n");
  Readings fits = BuildCandidates(Sure("7ABC123"), regions, CandidateOptions{});
  Readings fits_none = BuildCandidates(Sure("TEXAS"), regions, CandidateOptions{});
  Readings no_layouts = BuildCandidates(Sure("TEXAS"), {}, CandidateOptions{});
  ASSERT_FALSE(fits.candidates.empty());
  ASSERT_FALSE(fits_none.candidates.empty());
  ASSERT_FALSE(no_layouts.candidates.empty());
  EXPECT_NEAR(fits.candidates[0].confidence, Confidence(0.95f, 7), 0.1f);
  EXPECT_NEAR(fits_none.candidates[0].confidence, Confidence(0.95f, 5) * CandidateOptions{}.no_layout_factor, 0.1f);
  EXPECT_NEAR(no_layouts.candidates[0].confidence, Confidence(0.95f, 5), 0.1f) << "no layouts known: nothing to fit";
  EXPECT_EQ(fits_none.region, "");
}

TEST(BuildCandidatesTest, PreferredRegionBeatsOtherRegions) {
  std::vector<PositionChoices> positions = Sure("ABC123");
  positions[3] = {{'1', 0.5f}, {'I', 0.45f}};
  const auto regions = Regions("aa @@@###\nbb @@@@##\n");
  CandidateOptions options;
  options.preferred_region = "bb";
  Readings r = BuildCandidates(positions, regions, options);
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0].text, "ABCI23");
  EXPECT_EQ(r.region, "bb");
  options.preferred_region.clear();
  r = BuildCandidates(positions, regions, options);
  EXPECT_EQ(r.candidates[0].text, "ABC123");
  EXPECT_EQ(r.region, "aa");
}

// How strongly layouts rank: a country where every plate fits one (a large
// bonus) takes the fitting reading even when several of its characters were
// read as look-alikes, which must survive the search to be found at all; a
// weak bonus keeps what was read.
TEST(BuildCandidatesTest, LayoutBonusDecidesBetweenWhatWasReadAndWhatFits) {
  // "BUH9111" read as "8UH91II", each position with an unsure rival that
  // crowds the search.
  std::vector<PositionChoices> positions = {{{'8', 0.7f}, {'6', 0.25f}}, {{'U', 0.7f}, {'V', 0.25f}},
                                            {{'H', 0.7f}, {'M', 0.25f}}, {{'9', 0.7f}, {'8', 0.25f}},
                                            {{'1', 0.7f}, {'7', 0.25f}}, {{'I', 0.7f}, {'L', 0.25f}},
                                            {{'I', 0.7f}, {'L', 0.25f}}};
  const auto regions = Regions("br @@@####\nbr @@@#@##\n");
  struct Row {
    float bonus;
    int beam_width;
    const char* best;
    bool fits;
  };
  for (const Row& row : {Row{1000, 40, "BUH9111", true}, Row{1000, 8, "BUH9111", true},
                         Row{3, 40, "8UH91II", false}}) {
    CandidateOptions options;
    options.pattern_bonus = row.bonus;
    options.beam_width = row.beam_width;
    Readings r = BuildCandidates(positions, regions, options);
    ASSERT_FALSE(r.candidates.empty()) << row.bonus;
    EXPECT_EQ(r.candidates[0].text, row.best) << row.bonus << " " << row.beam_width;
    EXPECT_EQ(r.candidates[0].matches_template, row.fits);
    // However the list is ranked, the characters were read as plainly: the
    // likeliest reading's, which fits no layout.
    EXPECT_NEAR(r.character_confidence, 70.0f * CandidateOptions{}.no_layout_factor, 0.5f);
  }
}

// A character read plainly in a slot of the other kind gives way to its
// look-alike where every plate fits a layout, even when the reader offered
// nothing else; a character with no look-alike stays as read.
TEST(BuildCandidatesTest, LayoutPicksTheLookAlikeOfTheRightKind) {
  struct Row {
    const char* read;
    size_t at;
    const char* best;
  } rows[] = {
      {"AB71234", 2, "ABZ1234"}, {"ABCZ234", 3, "ABC7234"}, {"AB21234", 2, "ABZ1234"}, {"ABCO234", 3, "ABC0234"},
      {"ABCS234", 3, "ABC5234"}, {"A8C1234", 1, "ABC1234"}, {"ABCK234", 3, "ABCK234"},
  };
  const auto regions = Regions("aa @@@####\n");
  CandidateOptions options;
  options.pattern_bonus = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.read);
    std::vector<PositionChoices> positions = Sure(row.read, 0.99f);
    positions[row.at] = {{row.read[row.at], 0.9f}};
    const Readings r = BuildCandidates(positions, regions, options);
    ASSERT_FALSE(r.candidates.empty());
    EXPECT_EQ(r.candidates[0].text, row.best);
  }
}

// "AB1234" or "ABI234": a digit and a letter equally likely at position 3.
std::vector<PositionChoices> DigitOrLetterAtThree() {
  std::vector<PositionChoices> positions = Sure("AB1234");
  positions[2] = {{'1', 0.5f}, {'I', 0.48f}};
  return positions;
}

struct PreferenceRow {
  const char* preferred;  // default region
  const char* best;       // reading ranked first
  const char* region;     // region whose layout it fits
};

void ExpectBestPerPreference(const std::string& patterns, std::initializer_list<PreferenceRow> rows) {
  const auto regions = Regions(patterns);
  for (const PreferenceRow& row : rows) {
    CandidateOptions options;
    options.preferred_region = row.preferred;
    Readings r = BuildCandidates(DigitOrLetterAtThree(), regions, options);
    ASSERT_FALSE(r.candidates.empty()) << row.preferred;
    EXPECT_EQ(r.candidates[0].text, row.best) << "preferred " << row.preferred;
    EXPECT_EQ(r.region, row.region) << "preferred " << row.preferred;
    EXPECT_TRUE(r.candidates[0].matches_template) << "preferred " << row.preferred;
  }
}

// The default region's layouts come first; without one, whichever region's
// layout fits the likelier reading.
TEST(BuildCandidatesTest, DefaultRegionPrefersItsLayouts) {
  ExpectBestPerPreference("dd @@####\nll @@@###\nxx ??????\n",
                          {{"", "AB1234", "dd"}, {"dd", "AB1234", "dd"}, {"ll", "ABI234", "ll"}, {"zz", "AB1234", "dd"}});
}

// A region's earlier layouts rank only for a caller who prefers it: its
// plates of an earlier series then keep their reading, and nobody else's
// misreadings gain a layout.
TEST(BuildCandidatesTest, WhenPreferredLayoutsCountOnlyForTheirRegion) {
  ExpectBestPerPreference("ll @@@###\nll @@#### when-preferred\nkk @@@###\n",
                          {{"", "ABI234", "ll"}, {"ll", "AB1234", "ll"}, {"kk", "ABI234", "kk"}});
}

TEST(BuildCandidatesTest, UnsureExtraCharacterMayBeLeftOut) {
  std::vector<PositionChoices> positions = Sure("ABC1234");
  positions.insert(positions.begin(), PositionChoices{{'I', 0.2f}});
  Readings r = BuildCandidates(positions, Regions("xx @@@####\n"), CandidateOptions{});
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0].text, "ABC1234");
}

// A frame's mark read plainly as a first or last character: the reading
// without it stays among the candidates, well behind, and only the ends
// may be left out so.
TEST(BuildCandidatesTest, SureEndCharacterMayStillBeAFramesMark) {
  Readings r = BuildCandidates(Sure("E2861", 0.97f), Regions("xx ####\nxx @####\n"), CandidateOptions{});
  const std::vector<std::string> texts = Texts(r);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "E2861");
  auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  ASSERT_LT(at("2861"), static_cast<long>(texts.size())) << "first character left out";
  ASSERT_LT(at("E286"), static_cast<long>(texts.size())) << "last character left out";
  EXPECT_EQ(at("E261"), static_cast<long>(texts.size())) << "no sure character inside is left out";
  EXPECT_LT(r.candidates[at("2861")].confidence, 0.5f * r.candidates[0].confidence);

  // A cut with one character too many (a state's name) holds no plate for it.
  CandidateOptions eight;
  eight.max_chars = 8;
  Readings word = BuildCandidates(Sure("CALIFORNI", 0.97f), {}, eight);
  EXPECT_TRUE(word.candidates.empty());
  EXPECT_EQ(word.character_confidence, 0.0f);
  EXPECT_TRUE(word.too_many_characters) << "the cut holds more than a plate's row";
  EXPECT_FALSE(BuildCandidates(Sure("CALIFORN", 0.97f), {}, eight).too_many_characters);

  CandidateOptions off;
  off.end_skip_weight = 0;
  const std::vector<std::string> without = Texts(BuildCandidates(Sure("E2861", 0.97f), {}, off));
  EXPECT_EQ(std::find(without.begin(), without.end(), "2861"), without.end());
}

TEST(BuildCandidatesTest, LengthOutsideTheCountrysRangeGivesNothing) {
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {{"TooShort", "AB1"}, {"TooLong", "ABCDE12345"}, {"Empty", ""}};
  for (const Row& row : rows) {
    Readings r = BuildCandidates(Sure(row.text), {}, CandidateOptions{});
    EXPECT_TRUE(r.candidates.empty()) << row.name;
    EXPECT_TRUE(r.region.empty()) << row.name;
  }
}

// What the country's plates are known to carry decides between readings the
// reader nearly tied: characters its plates seldom carry (O, I) give way to
// their look-alikes unless read plainly, and an earlier series' layout
// (any region's when-preferred ones) counts, less than a current layout.
// Confidences stay the reader's.
TEST(BuildCandidatesTest, WhatPlatesCarryRanksNearTies) {
  // Per position: the reader's choices; "" marks a sure character.
  struct Row {
    const char* name;
    std::vector<PositionChoices> positions;
    std::string rare;
    float rare_factor;
    float earlier_bonus;
    std::vector<std::string> order;  // the first readings, best first
  };
  const auto sure = [](const std::string& text, size_t at, PositionChoices choices) {
    std::vector<PositionChoices> p = Sure(text, 0.99f);
    p[at] = std::move(choices);
    return p;
  };
  const std::vector<Row> rows = {
      {"unsure O gives way to 0", sure("P0W999", 1, {{'O', 0.6f}, {'0', 0.35f}}), "OI", 0.3f, 1, {"P0W999", "POW999"}},
      {"without the rule O stays", sure("P0W999", 1, {{'O', 0.6f}, {'0', 0.35f}}), "", 1, 1, {"POW999", "P0W999"}},
      {"plain O stays", sure("POW999", 1, {{'O', 0.95f}, {'0', 0.04f}}), "OI", 0.3f, 1, {"POW999", "P0W999"}},
      {"unsure I among digits gives way to 1", sure("2470410", 5, {{'I', 0.55f}, {'1', 0.4f}}), "OI", 0.3f, 1,
       {"2470410", "24704I0"}},
      {"a rare character elsewhere ranks nothing", sure("ABI1234", 3, {{'7', 0.6f}, {'1', 0.38f}}), "OI", 0.3f, 1,
       {"ABI7234", "ABI1234"}},
      {"earlier series lifts its reading", sure("197659", 0, {{'1', 0.45f}, {'E', 0.5f}}), "", 1, 3,
       {"197659", "E97659"}},
      {"without the bonus the likelier leads", sure("197659", 0, {{'1', 0.45f}, {'E', 0.5f}}), "", 1, 1,
       {"E97659", "197659"}},
      {"a current layout still beats an earlier one", sure("ABC1234", 2, {{'C', 0.5f}, {'0', 0.45f}}), "", 1, 3,
       {"ABC1234", "AB01234"}},
  };
  // A current layout (three letters, four digits) and an earlier series of
  // six digits.
  const auto regions = Regions("aa @@@####\nbb ###### when-preferred\ncc @@0#### when-preferred\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CandidateOptions options;
    options.rare_symbols = row.rare;
    options.rare_factor = row.rare_factor;
    options.earlier_layout_bonus = row.earlier_bonus;
    const Readings r = BuildCandidates(row.positions, regions, options);
    std::vector<std::string> texts = Texts(r);
    ASSERT_GE(texts.size(), row.order.size());
    texts.resize(row.order.size());
    EXPECT_EQ(texts, row.order);
    // The rules rank; they add no certainty to what was read.
    const Readings plain = BuildCandidates(row.positions, regions, CandidateOptions{});
    ASSERT_FALSE(plain.candidates.empty());
    if (plain.candidates[0].text == r.candidates[0].text) {
      EXPECT_FLOAT_EQ(r.candidates[0].confidence, plain.candidates[0].confidence);
    }
  }
}

TEST(BuildCandidatesTest, NoDuplicateTexts) {
  std::vector<PositionChoices> positions = Sure("ABC123");
  positions[2] = {{'C', 0.4f}, {'G', 0.3f}, {'C', 0.2f}};
  Readings r = BuildCandidates(positions, {}, CandidateOptions{});
  std::vector<std::string> texts = Texts(r);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
}

std::vector<Candidate> List(std::vector<std::pair<std::string, float>> readings) {
  std::vector<Candidate> list;
  for (auto& [text, confidence] : readings) list.push_back({text, confidence, false});
  return list;
}

TEST(FoldReadingsTest, AnotherCutFillsTheListBehindTheBest) {
  struct Row {
    const char* name;
    std::vector<Candidate> list, other;
    size_t top_n;
    std::vector<std::pair<std::string, float>> folded;
  };
  const Row rows[] = {
      {"other readings join behind the best",
       List({{"4WMC47", 92}, {"4WMC4T", 40}}), List({{"4WMC477", 95}, {"4WMC47", 60}}), 10,
       {{"4WMC47", 92}, {"4WMC477", 92}, {"4WMC4T", 40}}},
      {"a reading in both lists counts once, at its best",
       List({{"ABC123", 90}, {"A8C123", 30}}), List({{"A8C123", 70}, {"ABC123", 20}}), 10,
       {{"ABC123", 90}, {"A8C123", 70}}},
      {"at most top-N", List({{"AB1", 90}, {"AB2", 50}}), List({{"AB3", 80}, {"AB4", 60}}), 3,
       {{"AB1", 90}, {"AB3", 80}, {"AB4", 60}}},
      {"nothing kept yet", {}, List({{"XY987", 70}, {"XY98T", 20}}), 10, {{"XY987", 70}, {"XY98T", 20}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Candidate> list = row.list;
    FoldReadings(&list, row.other, row.top_n);
    ASSERT_EQ(list.size(), row.folded.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].text, row.folded[i].first);
      EXPECT_FLOAT_EQ(list[i].confidence, row.folded[i].second);
    }
  }
}

// Cuts of one plate, as the pipeline hands them over: where each lies, how
// plainly it read its characters, and its readings.
PlateReading Cut(cv::Rect box, float character_confidence, std::vector<Candidate> candidates) {
  PlateReading p;
  p.corners = CornersOf(box);
  p.character_confidence = character_confidence;
  p.candidates = std::move(candidates);
  return p;
}

TEST(SuppressDuplicatesTest, OneReportPerPlateLedByTheCutThatSawItWhole) {
  const cv::Rect finder(400, 355, 94, 64), row(363, 351, 136, 71), elsewhere(20, 20, 120, 60);
  struct Row {
    const char* name;
    std::vector<PlateReading> cuts;
    float end_margin;
    std::vector<std::string> best;      // each reported plate's best reading, in order
    std::vector<std::string> first;     // the first plate's readings
  };
  const Row rows[] = {
      {"the plainer cut leads when the texts differ inside",
       {Cut(finder, 85, List({{"194HJM", 54}})), Cut(row, 84, List({{"194MJM", 50}}))}, 6,
       {"194HJM"}, {"194HJM", "194MJM"}},
      {"a clipped first character loses to the cut that read it about as plainly",
       {Cut(finder, 85, List({{"JK553", 85}, {"JK55B", 24}})), Cut(row, 81.6f, List({{"EJK553", 73}}))}, 6,
       {"EJK553"}, {"EJK553", "JK553", "JK55B"}},
      {"and a clipped last character too",
       {Cut(finder, 84.7f, List({{"550", 84}})), Cut(row, 83.3f, List({{"5503", 79}}))}, 6,
       {"5503"}, {"5503", "550"}},
      {"a character added far less plainly is a frame's, not the plate's",
       {Cut(finder, 85, List({{"345D", 85}})), Cut(row, 58.4f, List({{"345D9", 24}}))}, 6,
       {"345D"}, {"345D", "345D9"}},
      {"but not when more cuts read the plate without it",
       {Cut(finder, 85, List({{"MDJJS5", 57}})), Cut(row, 85, List({{"MDJJS5", 85}})),
        Cut(finder, 84.4f, List({{"SMDJJS5", 59}}))}, 6,
       {"MDJJS5"}, {"MDJJS5", "SMDJJS5"}},
      {"two characters more are not one clipped",
       {Cut(finder, 85, List({{"JSAYN", 85}})), Cut(row, 84, List({{"EMJSAYN", 56}}))}, 6,
       {"JSAYN"}, {"JSAYN", "EMJSAYN"}},
      {"a negative margin leaves the plainer cut leading",
       {Cut(finder, 85, List({{"JE176", 85}})), Cut(row, 85, List({{"GJE176", 85}}))}, -1,
       {"JE176"}, {"JE176", "GJE176"}},
      {"cuts apart are two plates, surest first",
       {Cut(elsewhere, 90, List({{"AB123", 70}})), Cut(finder, 80, List({{"XY987", 88}}))}, 6,
       {"XY987", "AB123"}, {"XY987"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<PlateReading> plates = SuppressDuplicates(r.cuts, 10, r.end_margin);
    ASSERT_EQ(plates.size(), r.best.size());
    for (size_t i = 0; i < plates.size(); ++i) EXPECT_EQ(plates[i].candidates.front().text, r.best[i]);
    std::vector<std::string> first;
    for (const Candidate& c : plates.front().candidates) first.push_back(c.text);
    EXPECT_EQ(first, r.first);
  }
}

}  // namespace
}  // namespace pelorin::recognizer
