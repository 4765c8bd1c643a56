#include "recognizer/read/region_judge.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

std::vector<RegionPatterns> Regions(const std::string& text) {
  std::vector<RegionPatterns> regions;
  std::string error;
  EXPECT_TRUE(ParseRegionPatterns(text, &regions, &error)) << error;
  return regions;
}

TEST(FittingRegionsTest, EveryRegionOnceInItsOrder) {
  const auto regions = Regions("ny @@@####\npa @@@####\nca #@@@###\nny @@@###\nfl @@@@##\n");
  struct Row {
    const char* text;
    std::vector<std::string> fitting;
  };
  for (const Row& row : {Row{"ABC1234", {"ny", "pa"}}, Row{"ABC123", {"ny"}}, Row{"7ABC123", {"ca"}},
                         Row{"HELLO", {}}, Row{"", {}}}) {
    EXPECT_EQ(FittingRegions(row.text, regions), row.fitting) << row.text;
  }
}

struct JudgeCase {
  const char* name;
  std::vector<float> look;            // over the labels aa bb cc; empty: unknown
  std::vector<std::string> fitting;   // regions whose layouts the text fits
  float reading_confidence;
  const char* region;                 // "" untold
  float confidence;                   // percent, when told
};

void ExpectVerdict(const JudgeCase& c, const RegionJudgeOptions& options) {
  RegionVerdict verdict = JudgeRegion({"aa", "bb", "cc"}, c.look, c.fitting, c.reading_confidence, options);
  EXPECT_EQ(verdict.region, c.region);
  if (verdict.region.empty()) {
    EXPECT_EQ(verdict.confidence, 0.0f);
  } else {
    EXPECT_NEAR(verdict.confidence, c.confidence, 0.01f);
  }
}

class JudgeRegionTest : public testing::TestWithParam<JudgeCase> {};

// Look and layouts together: told only when the combined evidence clears the
// threshold, never a guess with a confidence.
TEST_P(JudgeRegionTest, TellsOrStaysSilent) {
  RegionJudgeOptions options;
  options.layout_factor = 3;
  options.min_confidence = 50;
  ExpectVerdict(GetParam(), options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeRegionTest,
    testing::Values(
        JudgeCase{"SureLook", {0.9f, 0.05f, 0.05f}, {}, 95, "aa", 90},
        JudgeCase{"UnsureLookStaysSilent", {0.4f, 0.35f, 0.25f}, {}, 95, "", 0},
        // 0.4 * 3 against 0.35 + 0.25: the layout settles it.
        JudgeCase{"LayoutTipsAnUnsureLook", {0.4f, 0.35f, 0.25f}, {"aa"}, 95, "aa", 100 * 1.2f / 1.8f},
        // Layouts that every region shares tell nothing.
        JudgeCase{"LayoutOfAllRegionsTellsNothing", {0.4f, 0.35f, 0.25f}, {"aa", "bb", "cc"}, 95, "", 0},
        // A layout of a region the look does not know leaves the look alone.
        JudgeCase{"UnknownRegionsLayout", {0.9f, 0.05f, 0.05f}, {"zz"}, 95, "aa", 90},
        JudgeCase{"LayoutAgainstASureLook", {0.9f, 0.05f, 0.05f}, {"bb"}, 95, "aa", 100 * 0.9f / 1.1f},
        JudgeCase{"BrokenLookTellsNothing", {0.0f, 0.0f, 0.0f}, {"aa"}, 95, "", 0},
        // Without a look only a text that one region's layouts fit is told,
        // as sure as the reading.
        JudgeCase{"NoLookOneRegion", {}, {"bb"}, 87, "bb", 87},
        JudgeCase{"NoLookTwoRegions", {}, {"aa", "bb"}, 87, "", 0},
        JudgeCase{"NoLookNoLayout", {}, {}, 87, "", 0},
        JudgeCase{"LookOfAnotherSize", {0.5f, 0.5f}, {"cc"}, 60, "cc", 60}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

// With a bar for regions the layouts do not back (layout_factor 20,
// min_confidence 50, min_look_unfitted 80): layouts outweigh a poor look,
// and where look and layouts disagree the region stays untold unless the
// look alone is sure. Untold is always preferred to a guess.
class JudgeRegionBarTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeRegionBarTest, SaysNothingRatherThanWrong) {
  RegionJudgeOptions options;
  options.layout_factor = 20;
  options.min_confidence = 50;
  options.min_look_unfitted = 80;
  ExpectVerdict(GetParam(), options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeRegionBarTest,
    testing::Values(
        // A washed-out plate: the look leans to bb, the layouts are aa's only.
        JudgeCase{"LayoutOverrulesAPoorLook", {0.1f, 0.5f, 0.4f}, {"aa"}, 95, "aa", 100 * 2.0f / 2.9f},
        // The look nearly rules the layout's region out, yet is not sure
        // enough of bb to name it against the layouts.
        JudgeCase{"DisagreementStaysSilent", {0.02f, 0.7f, 0.28f}, {"aa"}, 95, "", 0},
        // An earlier series of bb that happens to fit aa's layout.
        JudgeCase{"SureLookOverrulesLayouts", {0.01f, 0.95f, 0.04f}, {"aa"}, 95, "bb", 100 * 0.95f / 1.19f},
        // A text no layout backs (a vanity plate): the look alone decides.
        JudgeCase{"NoLayoutUnsureLookSilent", {0.75f, 0.2f, 0.05f}, {}, 95, "", 0},
        JudgeCase{"NoLayoutSureLook", {0.85f, 0.1f, 0.05f}, {}, 95, "aa", 85},
        // Layouts shared by two regions: the look chooses between them.
        JudgeCase{"LookChoosesAmongFitting", {0.3f, 0.6f, 0.1f}, {"aa", "bb"}, 95, "bb", 100 * 12.0f / 18.1f},
        JudgeCase{"TieAmongFittingSilent", {0.45f, 0.45f, 0.1f}, {"aa", "bb"}, 95, "", 0},
        // A layout of a region the look does not know backs no label.
        JudgeCase{"UnknownRegionsLayout", {0.7f, 0.2f, 0.1f}, {"zz"}, 95, "", 0},
        JudgeCase{"NaNLookSilent", {std::nanf(""), 0.6f, 0.0f}, {"aa"}, 95, "", 0},
        JudgeCase{"InfiniteLookSilent", {INFINITY, 0.1f, 0.0f}, {"aa"}, 95, "", 0}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

// An unsure look set aside (min_look_sure 60; layout_factor 1,
// min_confidence 60, min_look_unfitted 80): the layouts decide alone while
// the look's best is under 60%; a sure look is told when the layouts back
// it or it is sure enough to overrule them, and otherwise nothing is.
class JudgeRegionUnsureLookTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeRegionUnsureLookTest, LayoutsDecideWhileTheLookIsUnsure) {
  RegionJudgeOptions options;
  options.layout_factor = 1;
  options.min_confidence = 60;
  options.min_look_unfitted = 80;
  options.min_look_sure = 60;
  ExpectVerdict(GetParam(), options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeRegionUnsureLookTest,
    testing::Values(
        // A small, washed-out plate: the look leans elsewhere, unsure.
        JudgeCase{"UnsureLookOneRegionsLayout", {0.05f, 0.55f, 0.4f}, {"aa"}, 93, "aa", 93},
        JudgeCase{"UnsureLookSharedLayoutSilent", {0.05f, 0.55f, 0.4f}, {"aa", "bb"}, 93, "", 0},
        JudgeCase{"UnsureLookNoLayoutSilent", {0.05f, 0.55f, 0.4f}, {}, 93, "", 0},
        JudgeCase{"UnsureLookLayoutOfUnknownRegion", {0.05f, 0.55f, 0.4f}, {"zz"}, 93, "zz", 93},
        JudgeCase{"SureLookBackedByLayout", {0.05f, 0.7f, 0.25f}, {"bb"}, 93, "bb", 70},
        JudgeCase{"SureLookAmongSharedLayout", {0.05f, 0.7f, 0.25f}, {"aa", "bb"}, 93, "bb", 70},
        // Look and layouts disagree and the look is not sure enough to
        // overrule them: nothing rather than either.
        JudgeCase{"SureLookAgainstLayoutSilent", {0.05f, 0.7f, 0.25f}, {"aa"}, 93, "", 0},
        JudgeCase{"VerySureLookOverrulesLayout", {0.02f, 0.9f, 0.08f}, {"aa"}, 93, "bb", 90},
        JudgeCase{"SureLookNoLayoutNotSureEnough", {0.7f, 0.2f, 0.1f}, {}, 93, "", 0},
        JudgeCase{"VerySureLookNoLayout", {0.85f, 0.1f, 0.05f}, {}, 93, "aa", 85},
        // A look of NaNs is no look at all.
        JudgeCase{"NaNLookIsNoLook", {std::nanf(""), std::nanf(""), std::nanf("")}, {"cc"}, 93, "cc", 93}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

class RegionLookTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("region_look_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir_ / "region");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / "region" / name) << text; }
  fs::path dir_;
};

TEST_F(RegionLookTest, AbsentConfMeansNoLook) {
  EXPECT_FALSE(RegionLook::Load(dir_.string(), "us").has_value());
}

TEST_F(RegionLookTest, BrokenConfOrNetworkIsAnError) {
  struct Row {
    const char* name;
    std::string conf;
  };
  const std::string good_keys = "input_width = 96\ninput_height = 48\nlayout_factor = 3\nmin_confidence = 50\n";
  Write("garbage.onnx", "not a network");
  for (const Row& row : {Row{"no labels", "model = garbage.onnx\n" + good_keys},
                         Row{"no model", "labels = aa bb\n" + good_keys},
                         Row{"bad threshold", "model = garbage.onnx\nlabels = aa\ninput_width = 96\ninput_height = 48\n"
                                              "layout_factor = 3\nmin_confidence = 500\n"},
                         Row{"model not a network", "model = garbage.onnx\nlabels = aa bb\n" + good_keys},
                         Row{"missing model file", "model = absent.onnx\nlabels = aa bb\n" + good_keys}}) {
    Write("us.conf", row.conf);
    EXPECT_THROW(RegionLook::Load(dir_.string(), "us"), std::runtime_error) << row.name;
  }
}

// The bars for unfitted regions and for a sure look are read from the
// .conf when given, checked for their range, and 0 (no bar) when absent.
TEST_F(RegionLookTest, LookBarsFromConf) {
  const fs::path shipped = fs::path(ALPR_RUNTIME_SOURCE) / "region";
  if (!fs::exists(shipped / "us.conf")) GTEST_SKIP() << "no region network shipped for us";
  fs::copy_file(shipped / "us.onnx", dir_ / "region" / "us.onnx");
  std::string conf;
  {
    std::ifstream in(shipped / "us.conf");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("min_look_", 0) != 0) conf += line + "\n";
    }
  }
  struct Row {
    const char* extra;
    bool loads;
    float unfitted;
    float sure;
  };
  for (const Row& row : {Row{"", true, 0, 0}, Row{"min_look_unfitted = 90\n", true, 90, 0},
                         Row{"min_look_sure = 60\n", true, 0, 60},
                         Row{"min_look_unfitted = 150\n", false, 0, 0}, Row{"min_look_unfitted = -1\n", false, 0, 0},
                         Row{"min_look_unfitted = high\n", false, 0, 0}, Row{"min_look_sure = 101\n", false, 0, 0}}) {
    Write("us.conf", conf + row.extra);
    if (!row.loads) {
      EXPECT_THROW(RegionLook::Load(dir_.string(), "us"), std::runtime_error) << row.extra;
      continue;
    }
    std::optional<RegionLook> look = RegionLook::Load(dir_.string(), "us");
    ASSERT_TRUE(look.has_value()) << row.extra;
    EXPECT_EQ(look->options().min_look_unfitted, row.unfitted) << row.extra;
    EXPECT_EQ(look->options().min_look_sure, row.sure) << row.extra;
  }
}

// The shipped network, when there is one, runs on colour crops only.
TEST(ShippedRegionLookTest, ColourCropsOnly) {
  const std::string runtime =
      std::string(ALPR_RUNTIME_SOURCE);
  std::optional<RegionLook> look = RegionLook::Load(runtime, "us");
  if (!look) GTEST_SKIP() << "no region network shipped for us";
  EXPECT_FALSE(look->labels().empty());
  cv::Mat colour(40, 90, CV_8UC3, cv::Scalar(30, 200, 250));
  std::vector<float> p = look->Probabilities(colour);
  ASSERT_EQ(p.size(), look->labels().size());
  float total = 0;
  for (float v : p) total += v;
  EXPECT_NEAR(total, 1.0f, 1e-3);
  for (const cv::Mat& refused : {cv::Mat(40, 90, CV_8UC1, cv::Scalar(128)), cv::Mat(), cv::Mat(1, 1, CV_8UC3)}) {
    EXPECT_TRUE(look->Probabilities(refused).empty());
  }
}

}  // namespace
}  // namespace pelorin::recognizer
