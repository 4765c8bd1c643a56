/*
 * Tests the road from a plate crop to its text, first the decoding functions alone and then the
 * reader with its network. The decoding tests feed small hand-made probability matrices, one row
 * per class and one column per time step, so that the expected figures can be worked out on paper.
 * The reader tests share one loaded CtcReader and check the input it prepares, the probabilities
 * it returns and the strings it reads from drawn and photographed plates. The loading tests build
 * model directories of their own in a temporary folder and compare the error text of the
 * constructor.
 */
#include "recognizer/read/ctc_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

// The build must define ALPR_RUNTIME_SOURCE as a string literal, because it is joined to "/ocr" by
// literal concatenation.
const std::string kModelDir =
    std::string(ALPR_RUNTIME_SOURCE "/ocr");

// One time step: symbol -> probability, '-' is the blank. Unlisted classes
// get what is left, shared evenly.
using Step = std::map<char, float>;

// Builds the matrix the decoders take: row 0 is the blank and the symbol at position i of charset
// has row i + 1. Symbols in the steps other than '-' must occur in charset, since their row comes
// from that position.
CtcProbabilities MakeProbs(const std::string& charset, const std::vector<Step>& steps) {
  const int classes = static_cast<int>(charset.size()) + 1;
  CtcProbabilities probs(classes, static_cast<int>(steps.size()), CV_32F, cv::Scalar(0));
  for (int t = 0; t < static_cast<int>(steps.size()); ++t) {
    float listed = 0;
    for (const auto& [symbol, p] : steps[static_cast<size_t>(t)]) {
      int row = symbol == '-' ? 0 : static_cast<int>(charset.find(symbol)) + 1;
      probs.at<float>(row, t) = p;
      listed += p;
    }
    // With charset "AB" and only B listed at 0.8, two classes remain and the blank and A get 0.1
    // each. When a step lists every class, rest is 0 and the loop is not entered, which also
    // avoids dividing by zero.
    int rest = classes - static_cast<int>(steps[static_cast<size_t>(t)].size());
    for (int k = 0; k < classes && rest > 0; ++k) {
      if (probs.at<float>(k, t) == 0) probs.at<float>(k, t) = (1 - listed) / static_cast<float>(rest);
    }
  }
  return probs;
}

struct GreedyCase {
  const char* name;
  std::vector<Step> steps;
  std::string text;
  // The product of the largest value of each step, blanks included: 0.9 x 0.5 = 0.45 for two blank
  // steps.
  float probability;
};

class GreedyDecodeTest : public testing::TestWithParam<GreedyCase> {};

TEST_P(GreedyDecodeTest, CollapsesRepeatsAndDropsBlanks) {
  const GreedyCase& c = GetParam();
  CtcReading r = GreedyDecode(MakeProbs("AB", c.steps), "AB");
  EXPECT_EQ(r.text, c.text);
  EXPECT_NEAR(r.probability, c.probability, 1e-5);
}

// The lambda turns each case's name into part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, GreedyDecodeTest,
    testing::Values(
        GreedyCase{"RepeatCollapses", {{{'A', 1}}, {{'A', 1}}, {{'B', 1}}}, "AB", 1.0f},
        GreedyCase{"BlankKeepsDouble", {{{'A', 1}}, {{'-', 1}}, {{'A', 1}}}, "AA", 1.0f},
        GreedyCase{"OnlyBlanks", {{{'-', 0.9f}}, {{'-', 0.5f}}}, "", 0.45f},
        GreedyCase{"BlanksAround", {{{'-', 1}}, {{'B', 0.8f}}, {{'-', 1}}, {{'A', 0.5f}}, {{'-', 1}}}, "BA", 0.4f},
        GreedyCase{"NoStepsReadsNothing", {}, "", 0.0f}),
    [](const testing::TestParamInfo<GreedyCase>& info) { return std::string(info.param.name); });

TEST(BeamSearchDecodeTest, SumsPathsTheBestPathMisses) {
  // The single best path is two blanks (0.36), but "A" has three paths:
  // A-, -A and AA, together 0.64.
  auto probs = MakeProbs("A", {{{'-', 0.6f}, {'A', 0.4f}}, {{'-', 0.6f}, {'A', 0.4f}}});
  EXPECT_EQ(GreedyDecode(probs, "A").text, "");
  auto readings = BeamSearchDecode(probs, "A", 5, 8);
  // Five readings are asked for but only two strings exist: "AA" would need a third step for the
  // blank between its letters.
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].text, "A");
  EXPECT_NEAR(readings[0].probability, 0.64, 1e-5);
  EXPECT_EQ(readings[1].text, "");
  EXPECT_NEAR(readings[1].probability, 0.36, 1e-5);
}

TEST(BeamSearchDecodeTest, DoubleLetterNeedsABlankBetween) {
  // All the probability lies on A, A, A, which collapses to one letter; with a blank in the middle
  // step the same letter counts twice.
  auto joined = BeamSearchDecode(MakeProbs("AB", {{{'A', 1}}, {{'A', 1}}, {{'A', 1}}}), "AB", 3, 8);
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(joined[0].text, "A");
  auto split = BeamSearchDecode(MakeProbs("AB", {{{'A', 1}}, {{'-', 1}}, {{'A', 1}}}), "AB", 3, 8);
  ASSERT_FALSE(split.empty());
  EXPECT_EQ(split[0].text, "AA");
  EXPECT_NEAR(split[0].probability, 1.0, 1e-5);
}

TEST(BeamSearchDecodeTest, DistinctStringsBestFirstWithinTopN) {
  // Six steps of three-way doubt give many strings; ask for four.
  std::vector<Step> steps(6, Step{{'-', 0.4f}, {'A', 0.35f}, {'B', 0.25f}});
  auto probs = MakeProbs("AB", steps);
  auto readings = BeamSearchDecode(probs, "AB", 4, 16);
  ASSERT_EQ(readings.size(), 4u);
  double sum = 0;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (i > 0) EXPECT_GE(readings[i - 1].probability, readings[i].probability);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(readings[i].text, readings[j].text);
    sum += readings[i].probability;
  }
  // Each path collapses to exactly one string, so distinct strings share no path and their
  // probabilities cannot add up to more than 1.
  EXPECT_LE(sum, 1.0 + 1e-5);
  // A reading's figure never exceeds its best single path.
  EXPECT_GE(readings[0].probability, GreedyDecode(probs, "AB").probability - 1e-6);
}

TEST(BeamSearchDecodeTest, RefusesWhatItCannotDecode) {
  // Three rows, for the blank, A and B, so the three-letter charset below would need a fourth.
  auto probs = MakeProbs("AB", {{{'A', 1}}});
  EXPECT_TRUE(BeamSearchDecode(probs, "ABC", 5, 8).empty()) << "charset one longer than the rows";
  EXPECT_TRUE(BeamSearchDecode(probs, "AB", 0, 8).empty()) << "no readings asked for";
  EXPECT_TRUE(BeamSearchDecode(CtcProbabilities(), "AB", 5, 8).empty()) << "empty matrix";
  cv::Mat doubles;
  // The same values in 64-bit elements: the decoders must check the type, since reading these as
  // 32-bit floats would give meaningless numbers.
  probs.convertTo(doubles, CV_64F);
  EXPECT_TRUE(BeamSearchDecode(doubles, "AB", 5, 8).empty()) << "wrong element type";
  EXPECT_EQ(GreedyDecode(doubles, "AB").text, "");
}

TEST(PositionsFromProbabilitiesTest, AveragesEachCharacterOverItsSpan) {
  auto probs = MakeProbs("AB", {{{'A', 0.7f}, {'B', 0.3f}},
                                {{'A', 0.9f}, {'B', 0.1f}},
                                {{'-', 1}},
                                {{'B', 0.8f}, {'A', 0.2f}}});
  // Steps 0 and 1 form the first character, so A weighs (0.7 + 0.9) / 2 = 0.8 and B (0.3 + 0.1) /
  // 2 = 0.2. The blank ends that span and step 3 alone forms the second. The last argument is the
  // least weight an alternative needs, and the heaviest symbol comes first.
  auto positions = PositionsFromProbabilities(probs, "AB", 0.01f);
  ASSERT_EQ(positions.size(), 2u);
  ASSERT_EQ(positions[0].size(), 2u);
  EXPECT_EQ(positions[0][0].symbol, 'A');
  EXPECT_NEAR(positions[0][0].weight, 0.8, 1e-5);
  EXPECT_EQ(positions[0][1].symbol, 'B');
  EXPECT_NEAR(positions[0][1].weight, 0.2, 1e-5);
  ASSERT_EQ(positions[1].size(), 2u);
  EXPECT_EQ(positions[1][0].symbol, 'B');
  EXPECT_NEAR(positions[1][0].weight, 0.8, 1e-5);
  // Weak alternatives are left out.
  auto strict = PositionsFromProbabilities(probs, "AB", 0.25f);
  ASSERT_EQ(strict.size(), 2u);
  EXPECT_EQ(strict[0].size(), 1u);
  EXPECT_EQ(strict[1].size(), 1u);
}

// --- The shipped network -------------------------------------------------

class CtcReaderTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so the network is loaded a single time. The
  // tests share this reader and must leave it as they found it.
  static void SetUpTestSuite() { reader_ = new CtcReader(kModelDir); }
  static void TearDownTestSuite() {
    delete reader_;
    reader_ = nullptr;
  }
  static CtcReader* reader_;
};

// Null outside the span between SetUpTestSuite and TearDownTestSuite.
CtcReader* CtcReaderTest::reader_ = nullptr;

TEST_F(CtcReaderTest, ShippedModelMatchesItsContract) {
  EXPECT_EQ(reader_->charset(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // cv::Size is width first, while the blob's shape in the next test puts the height first: 1, 1,
  // 32, 128.
  EXPECT_EQ(reader_->input_size(), cv::Size(128, 32));
}

TEST_F(CtcReaderTest, InputIsStandardisedGrey) {
  cv::Mat bgr(40, 170, CV_8UC3);
  // The upper bound of randu is exclusive, so 256 lets 255 occur.
  cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat blob = reader_->PrepareInput(bgr);
  ASSERT_EQ(blob.dims, 4);
  EXPECT_EQ(std::vector<int>(blob.size.p, blob.size.p + 4), (std::vector<int>{1, 1, 32, 128}));
  // A two-dimensional header over the blob's own memory, without a copy; it is valid only as long
  // as blob lives.
  cv::Mat plane(32, 128, CV_32F, blob.ptr<float>());
  cv::Scalar mean, stddev;
  cv::meanStdDev(plane, mean, stddev);
  EXPECT_NEAR(mean[0], 0.0, 1e-4);
  EXPECT_NEAR(stddev[0], 1.0, 1e-3);

  // A flat crop must not divide by zero.
  cv::Mat flat(20, 90, CV_8UC1, cv::Scalar(200));
  cv::Mat flat_blob = reader_->PrepareInput(flat);
  ASSERT_FALSE(flat_blob.empty());
  // A flat crop has a standard deviation of 0, and dividing by it would give NaN or infinity,
  // which checkRange detects. The expected input is zero everywhere.
  EXPECT_TRUE(cv::checkRange(flat_blob));
  EXPECT_EQ(cv::countNonZero(cv::Mat(32, 128, CV_32F, flat_blob.ptr<float>())), 0);

  // Colour and its grey give the same input.
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  // NORM_INF is the largest single difference, so an exact 0 demands equality in every element,
  // not just a close match. The BGRA check below shows that the alpha channel has no influence.
  EXPECT_EQ(cv::norm(blob, reader_->PrepareInput(grey), cv::NORM_INF), 0.0);
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  EXPECT_EQ(cv::norm(blob, reader_->PrepareInput(bgra), cv::NORM_INF), 0.0);
}

TEST_F(CtcReaderTest, UnreadableCropsGiveNothing) {
  struct Row {
    const char* name;
    cv::Mat crop;
  };
  const Row rows[] = {
      {"empty", cv::Mat()},
      {"16-bit grey", cv::Mat(32, 128, CV_16UC1, cv::Scalar(1000))},
      {"float grey", cv::Mat(32, 128, CV_32FC1, cv::Scalar(0.5))},
      {"two channels", cv::Mat(32, 128, CV_8UC2, cv::Scalar(9, 9))},
  };
  // Each entry point must refuse the crop in its own way: no blob, no matrix, no readings, and a
  // best reading with empty text rather than an exception.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(reader_->PrepareInput(row.crop).empty());
    EXPECT_TRUE(reader_->Probabilities(row.crop).empty());
    EXPECT_TRUE(reader_->Read(row.crop, 10).empty());
    EXPECT_EQ(reader_->ReadBest(row.crop).text, "");
  }
}

TEST_F(CtcReaderTest, EveryTimeStepIsADistribution) {
  struct Row {
    const char* name;
    cv::Mat crop;
  };
  cv::Mat noise(25, 300, CV_8UC1);
  cv::randu(noise, 0, 256);
  cv::Mat big(400, 1500, CV_8UC3, cv::Scalar(30, 200, 220));
  const Row rows[] = {
      {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(7))},
      {"noise", noise},
      {"larger than the input", big},
      {"view with a stride", big(cv::Rect(13, 17, 210, 50))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CtcProbabilities probs = reader_->Probabilities(row.crop);
    // The 36 symbols of the charset and the blank.
    ASSERT_EQ(probs.rows, 37);
    ASSERT_GT(probs.cols, 0);
    cv::Mat sums;
    // Dimension 0 collapses the rows, leaving for each time step the sum over its classes.
    cv::reduce(probs, sums, 0, cv::REDUCE_SUM);
    for (int t = 0; t < probs.cols; ++t) EXPECT_NEAR(sums.at<float>(0, t), 1.0f, 1e-4);
    auto readings = reader_->Read(row.crop, 10);
    ASSERT_FALSE(readings.empty());
    EXPECT_LE(readings.size(), 10u);
  }
}

// Clean printed text needs no photographs: it must be read exactly, also
// with the loose margins and the colours a detector's box brings along.
TEST_F(CtcReaderTest, ReadsCleanPrintedPlates) {
  struct Row {
    const char* name;
    std::string text;
    int font;
    cv::Scalar ground;  // BGR
    cv::Scalar ink;
    int margin;  // pixels of plate ground around the text row
  };
  const Row rows[] = {
      {"californian on white", "7ABC123", cv::FONT_HERSHEY_SIMPLEX, {235, 235, 235}, {30, 30, 30}, 6},
      {"dutch on yellow", "KLM482", cv::FONT_HERSHEY_DUPLEX, {40, 200, 240}, {10, 10, 10}, 6},
      {"slovak with loose box", "RK755AJ", cv::FONT_HERSHEY_SIMPLEX, {220, 225, 225}, {20, 20, 20}, 24},
      {"digits only", "905316", cv::FONT_HERSHEY_DUPLEX, {250, 250, 250}, {90, 40, 0}, 6},
      {"double letters", "AA33BB", cv::FONT_HERSHEY_SIMPLEX, {235, 235, 235}, {30, 30, 30}, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int baseline = 0;
    // The returned height covers only the part above the baseline; what lies below it comes back
    // in baseline and is added to the plate's height.
    cv::Size size = cv::getTextSize(row.text, row.font, 1.4, 4, &baseline);
    cv::Mat plate(size.height + baseline + 2 * row.margin, size.width + 2 * row.margin, CV_8UC3, row.ground);
    // putText takes the lower left corner of the text, hence the text height added to the top
    // margin.
    cv::putText(plate, row.text, cv::Point(row.margin, row.margin + size.height), row.font, 1.4, row.ink, 4);
    CtcReading best = reader_->ReadBest(plate);
    EXPECT_EQ(best.text, row.text);
    auto readings = reader_->Read(plate, 10);
    ASSERT_FALSE(readings.empty());
    EXPECT_EQ(readings[0].text, row.text);
    // The string gathers all its paths: at least as sure as its best path.
    EXPECT_GE(readings[0].probability, best.probability);
    auto positions = PositionsFromProbabilities(reader_->Probabilities(plate), reader_->charset());
    // One position per character, also for "AA33BB", whose doubles stay apart only if the network
    // puts a blank between them.
    ASSERT_EQ(positions.size(), row.text.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      ASSERT_FALSE(positions[i].empty());
      EXPECT_EQ(positions[i][0].symbol, row.text[i]);
    }
  }
}

// A character the network nearly read where the blank won makes the
// reading less sure; the likeliest step of each blank run counts, once.
TEST(MissedCharacterOddsTest, BlankRunsThatNearlyHeldACharacterLowerTheOdds) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    float odds;
  } rows[] = {
      {"clear blanks", {{{'-', 0.95f}}, {{'A', 0.9f}}, {{'-', 0.97f}}, {{'B', 0.9f}}, {{'-', 0.99f}}}, 1.0f},
      {"a near character between two", {{{'A', 0.9f}}, {{'-', 0.6f}, {'B', 0.4f}}, {{'A', 0.9f}}}, 0.6f},
      {"below the share that counts", {{{'A', 0.9f}}, {{'-', 0.8f}, {'B', 0.2f}}, {{'A', 0.9f}}}, 1.0f},
      {"the likeliest step of a run, once",
       {{{'A', 0.9f}}, {{'-', 0.6f}, {'B', 0.4f}}, {{'-', 0.5f}, {'B', 0.45f}}, {{'A', 0.9f}}},
       0.5f},
      {"at the end too", {{{'A', 0.9f}}, {{'B', 0.9f}}, {{'-', 0.55f}, {'A', 0.45f}}}, 0.55f},
      {"two runs multiply",
       {{{'-', 0.6f}, {'B', 0.4f}}, {{'A', 0.9f}}, {{'-', 0.5f}, {'B', 0.5f}}, {{'A', 0.9f}}},
       0.3f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A blank run counts once a character in it reaches 0.3: B at 0.2 leaves the odds at 1, B at
    // 0.4 brings them to 0.6. The factor is the blank's own share at the run's likeliest step:
    // with B at 0.45 it is 0.5, not 0.55, because A holds the other 0.05. Two runs give 0.6 x 0.5
    // = 0.3, and the step where B ties with the blank at 0.5 still counts as blank.
    EXPECT_NEAR(MissedCharacterOdds(MakeProbs("AB", row.steps), 0.3f), row.odds, 1e-4);
  }
  // No steps means no blank runs, and so the neutral factor 1.
  EXPECT_EQ(MissedCharacterOdds(CtcProbabilities(), 0.3f), 1.0f);
}

// --- Model directories that are not usable --------------------------------

class CtcReaderLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's directories.
    dir_ = fs::temp_directory_path() /
           ("ctc_reader_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // reader opens it. Opening truncates, which lets one test write several configurations in turn.
  void WriteConf(const std::string& text) { std::ofstream(dir_ / "plate_ocr.conf") << text; }
  // copy_file throws when the target already exists, so call this once per test.
  void CopyModel() { fs::copy_file(fs::path(kModelDir) / "plate_ocr.onnx", dir_ / "plate_ocr.onnx"); }
  // Returns the constructor's message, or "(loaded)" when it succeeds. Only std::runtime_error is
  // caught; an exception of another kind escapes and fails the test.
  std::string LoadError() {
    try {
      CtcReader reader(dir_.string());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(loaded)";
  }
  fs::path dir_;
};

TEST_F(CtcReaderLoadTest, ShippedConfigurationLoadsFromACopy) {
  CopyModel();
  fs::copy_file(fs::path(kModelDir) / "plate_ocr.conf", dir_ / "plate_ocr.conf");
  EXPECT_EQ(LoadError(), "(loaded)");
}

TEST_F(CtcReaderLoadTest, MissingConfigurationIsNamed) {
  // The directory is empty, so this also fixes the order: the missing configuration is reported,
  // not the missing model.
  EXPECT_EQ(LoadError(), (dir_ / "plate_ocr.conf").string() + ": cannot be opened");
}

TEST_F(CtcReaderLoadTest, BadConfigurationsAreRefusedWithTheReason) {
  const std::string good_charset = "charset = 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  const std::string size = "input_width = 128\ninput_height = 32\n";
  struct Row {
    const char* name;
    std::string conf;
    std::string error_tail;  // what follows "<dir>/"
  };
  // The first seven rows fail on the configuration text itself, with lines counted from 1 and bad
  // numbers quoted as written. The last two have a well-formed configuration and fail at the
  // model: ten digits and the blank make 11 classes, which the shipped network's output does not
  // match.
  const Row rows[] = {
      {"no model key", size + good_charset, "plate_ocr.conf: model is missing"},
      {"line without equals", "model = plate_ocr.onnx\nwidth 128\n", "plate_ocr.conf: line 2 is not key = value"},
      {"lower-case charset", "model = plate_ocr.onnx\n" + size + "charset = abc\n",
       "plate_ocr.conf: charset must be distinct letters A-Z and digits"},
      {"repeated symbol", "model = plate_ocr.onnx\n" + size + "charset = ABCA\n",
       "plate_ocr.conf: charset must be distinct letters A-Z and digits"},
      {"no width", "model = plate_ocr.onnx\ninput_height = 32\n" + good_charset,
       "plate_ocr.conf: input_width is missing"},
      {"negative height", "model = plate_ocr.onnx\ninput_width = 128\ninput_height = -32\n" + good_charset,
       "plate_ocr.conf: input_height is not 1..1024: -32"},
      {"overflowing width", "model = plate_ocr.onnx\ninput_width = 99999999999\ninput_height = 32\n" + good_charset,
       "plate_ocr.conf: input_width is not 1..1024: 99999999999"},
      {"model file absent", "model = nothing.onnx\n" + size + good_charset, "nothing.onnx: cannot be loaded"},
      {"charset shorter than the classes", "model = plate_ocr.onnx\n" + size + "charset = 0123456789\n",
       "plate_ocr.onnx: output is not [1, 11, 1, time steps]"},
  };
  CopyModel();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteConf(row.conf);
    std::string error = LoadError();
    std::string prefix = dir_.string() + "/" + row.error_tail;
    // Only the beginning is compared, so a message may go on with further detail; the full text is
    // printed on failure.
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  }
}

TEST_F(CtcReaderLoadTest, NetworkThatIsNotAModelIsRefused) {
  // The file exists but its content is no network. The loader's failure must arrive as
  // std::runtime_error, or LoadError would not catch it.
  std::ofstream(dir_ / "plate_ocr.onnx") << "not a network";
  WriteConf("model = plate_ocr.onnx\ninput_width = 128\ninput_height = 32\ncharset = AB\n");
  std::string error = LoadError();
  std::string prefix = (dir_ / "plate_ocr.onnx").string() + ": cannot be loaded as a network";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
}

// --- Reading real plates -------------------------------------------------

// Plates with a box from the training half of the photographs (sorted names,
// even positions), cut at their true boxes.
struct RealPlate {
  std::string path;
  cv::Rect box;
  std::string text;
};

// Returns the labelled plates of every second photograph, or nothing when the folder does not
// exist, which the caller takes as a reason to skip.
std::vector<RealPlate> EvenHalfPlates(const std::string& country) {
  std::vector<std::string> names;
  fs::path folder = fs::path(ALPR_SHARED_DATA) / country;
  if (!fs::is_directory(folder)) return {};
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") names.push_back(entry.path().string());
  }
  // directory_iterator gives no particular order; without sorting, the even positions could pick
  // other photographs on another machine.
  std::sort(names.begin(), names.end());
  std::vector<RealPlate> plates;
  for (size_t i = 0; i < names.size(); i += 2) {
    // Cuts the four characters of ".jpg" to find the label file beside the picture. If it cannot
    // be opened, the loop below reads nothing and the picture adds no plates.
    std::ifstream txt(names[i].substr(0, names[i].size() - 4) + ".txt");
    std::string x, y, w, h, text;
    // Each record is five fields separated by white space. They are read as strings because x may
    // be "-", which marks a record without a box; stoi would throw on it.
    while (txt >> x >> y >> w >> h >> text) {
      if (x == "-") continue;
      plates.push_back({names[i], cv::Rect(std::stoi(x), std::stoi(y), std::stoi(w), std::stoi(h)), text});
    }
  }
  return plates;
}

TEST_F(CtcReaderTest, ReadsMostRealPlatesAtTheirTrueBoxes) {
  for (const char* country : {"us", "eu"}) {
    SCOPED_TRACE(country);
    auto plates = EvenHalfPlates(country);
    // GTEST_SKIP returns from the whole test, not just from this round of the loop.
    if (plates.empty()) GTEST_SKIP() << "no benchmark photographs at " << ALPR_SHARED_DATA;
    int best = 0;
    int in_top = 0;
    for (const RealPlate& plate : plates) {
      cv::Mat image = cv::imread(plate.path, cv::IMREAD_COLOR);
      ASSERT_FALSE(image.empty()) << plate.path;
      // Clips the box to the picture, since a view reaching past the edges makes OpenCV throw.
      cv::Mat crop = image(plate.box & cv::Rect(0, 0, image.cols, image.rows));
      // The comparison adds 1 for an exact match and 0 otherwise; a single wrong character counts
      // as a miss.
      best += reader_->ReadBest(crop).text == plate.text;
      auto readings = reader_->Read(crop, 10);
      in_top += std::any_of(readings.begin(), readings.end(),
                            [&](const CtcReading& r) { return r.text == plate.text; });
    }
    const double n = static_cast<double>(plates.size());
    // Far below what the model does (README): a preprocessing or decoding
    // fault drops these near zero.
    EXPECT_GE(best / n, 0.6) << best << " of " << n;
    EXPECT_GE(in_top / n, 0.7) << in_top << " of " << n;
    // Compares the totals for the country, not the plates one by one.
    EXPECT_GE(in_top, best);
  }
}

}  // namespace
}  // namespace pelorin::recognizer
