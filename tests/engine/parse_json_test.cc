// The answer reader, as a pure function of text.
#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelorin/openalpr_result.h"

namespace {

// Base text that most tests edit. Its layout matters: the plate's own "plate", "confidence" and
// "matches_template" stand before the candidates, so a search for the first such member finds the
// plate's and not a candidate's. No string in it holds an escaped quote, which the scan in With
// relies on.
const std::string kFirstPlate =
    R"({"plate":"ABC123","confidence":91.25,"matches_template":1,"plate_index":0,"region":"us-ca",)"
    R"("region_confidence":80.5,"processing_time_ms":3.5,)"
    R"("coordinates":[{"x":1,"y":2},{"x":3,"y":4},{"x":5,"y":6},{"x":7,"y":8}],)"
    R"("candidates":[{"plate":"ABC123","confidence":91.25,"matches_template":1},)"
    R"({"plate":"A8C123","confidence":80,"matches_template":0}]})";

// Differs from kFirstPlate in nearly every value and has one candidate instead of two, so data
// carried over from the first plate shows up when both are read. Its first corner has x 10, so the
// first "x":30 in the text belongs to the second corner.
const std::string kSecondPlate =
    R"({"plate":"XYZ9","confidence":70,"matches_template":0,"plate_index":1,"region":"",)"
    R"("region_confidence":0,"processing_time_ms":1,)"
    R"("coordinates":[{"x":10,"y":20},{"x":30,"y":20},{"x":30,"y":40},{"x":10,"y":40}],)"
    R"("candidates":[{"plate":"XYZ9","confidence":70,"matches_template":0}]})";

// Both arguments go in as raw JSON text, without quoting or checking. That lets a row pass "NaN"
// or a quoted "12.5" as the time, several plates joined by a comma, or an empty string for an
// empty results array.
std::string Answer(const std::string& results, const std::string& time = "12.5") {
  return R"({"data_type":"alpr_results","processing_time_ms":)" + time + R"(,"results":[)" + results + "]}";
}

// plate with the value of its first member named key replaced by value.
std::string With(std::string plate, const std::string& key, const std::string& value) {
  // The quotes and the colon belong to the marker, so "plate" does not match "plate_index" and
  // "confidence" does not match "region_confidence". The key must be present, with no blank before
  // its colon, because the search result is used unchecked.
  const std::string marker = "\"" + key + "\":";
  const size_t start = plate.find(marker) + marker.size();
  size_t end = start;
  // Counts the brackets opened inside the value, so that commas within a nested array or object do
  // not end it. Replacing "coordinates" passes over all four points and stops at the comma before
  // "candidates".
  int depth = 0;
  bool in_string = false;
  for (; end < plate.size(); ++end) {
    const char c = plate[end];
    // Inside a string just the closing quote counts; commas and brackets there are text. A
    // backslash gets no special treatment, so the value being replaced must not contain an escaped
    // quote. The new value may, as it is not scanned.
    if (in_string) {
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      // A closing bracket at depth 0 belongs to the enclosing object, so the value was its last
      // member. This is how the scan ends for "candidates", which has no comma after it.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  // The new text is spliced in as it stands, so it may close the value and add further members:
  // "de","extra":{...} for "region" yields two members.
  return plate.replace(start, end - start, value);
}

// Reaches the plate's own members. To change a field of a candidate, replace the whole
// "candidates" value.
std::string FirstPlateWith(const std::string& key, const std::string& value) {
  return With(kFirstPlate, key, value);
}

// kFirstPlate without one member.
std::string FirstPlateWithout(const std::string& key) {
  // Setting the value to null first gives the member a known, short text, which can then be found
  // and cut out whole whatever its value was.
  std::string plate = FirstPlateWith(key, "null");
  const std::string member = "\"" + key + "\":null";
  const size_t at = plate.find(member);
  // One comma has to go with the member or the text is no longer valid JSON. The last member takes
  // the comma before it, so ,"candidates":null goes; any other takes the one after it, so
  // "plate":null, goes.
  const bool last = plate[at + member.size()] == '}';
  return last ? plate.erase(at - 1, member.size() + 1) : plate.erase(at, member.size() + 1);
}

// Takes the result by reference so that the caller can check what the failed call left in it. An
// exception that is not a std::runtime_error passes through and fails the test, and the text for
// no error matches none of the expected messages.
std::string ErrorOf(TOpenALPRResult& result, const std::string& answer) {
  try {
    result.ParseJSON(answer);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(ParseJson, ReadsEveryFieldOfEveryPlateInOrder) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(kFirstPlate + "," + kSecondPlate));

  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), 12.5f);
  // An ASSERT, since the lines below index into the list; with too few plates the test has to end
  // here. The same pattern guards the other indexed reads.
  ASSERT_EQ(result.Plates().size(), 2u);
  const TOpenALPRPlate& first = result.Plates()[0];
  EXPECT_EQ(first.Plate, "ABC123");
  EXPECT_FLOAT_EQ(first.Confidence, 91.25f);
  EXPECT_TRUE(first.MatchesTemplate);
  EXPECT_EQ(first.PlateIndex, 0);
  EXPECT_EQ(first.Region, "us-ca");
  EXPECT_FLOAT_EQ(first.RegionConfidence, 80.5f);
  EXPECT_FLOAT_EQ(first.ProcessingTimeMs, 3.5f);
  // Eight different numbers, so that swapped axes or corners in the wrong order cannot pass.
  const int32_t corners[4][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first.Coordinates[i].X, corners[i][0]) << "corner " << i;
    EXPECT_EQ(first.Coordinates[i].Y, corners[i][1]) << "corner " << i;
  }
  ASSERT_EQ(first.Candidates().size(), 2u);
  EXPECT_EQ(first.Candidates()[0].Plate(), "ABC123");
  EXPECT_FLOAT_EQ(first.Candidates()[0].Confidence(), 91.25f);
  EXPECT_TRUE(first.Candidates()[0].MatchesTemplate());
  EXPECT_EQ(first.Candidates()[1].Plate(), "A8C123");
  EXPECT_FLOAT_EQ(first.Candidates()[1].Confidence(), 80.0f);
  EXPECT_FALSE(first.Candidates()[1].MatchesTemplate());

  const TOpenALPRPlate& second = result.Plates()[1];
  EXPECT_EQ(second.Plate, "XYZ9");
  EXPECT_EQ(second.PlateIndex, 1);
  EXPECT_EQ(second.Region, "");
  EXPECT_EQ(second.Coordinates[2].X, 30);
  EXPECT_EQ(second.Coordinates[2].Y, 40);
  // One candidate, not three: the two candidates of the first plate must not carry over into the
  // second.
  ASSERT_EQ(second.Candidates().size(), 1u);
  EXPECT_EQ(second.Candidates()[0].Plate(), "XYZ9");
}

struct Case {
  // Becomes the suffix of the test's name through CaseName, so it must be unique within its suite
  // and consist of characters GoogleTest accepts in names, such as letters and digits.
  const char* name;
  std::string answer;
};

// Names each row after its own name field.
template <typename Row>
std::string CaseName(const testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

// Answers that are no error and leave a fresh result as it was.
class ParseJsonIgnored : public testing::TestWithParam<Case> {};

TEST_P(ParseJsonIgnored, LeavesTheResultEmpty) {
  TOpenALPRResult result;
  EXPECT_NO_THROW(result.ParseJSON(GetParam().answer));
  EXPECT_TRUE(result.Plates().empty());
  // Compared exactly with the starting value. The rows that carry a time of 5 show that the time
  // is not taken before data_type is accepted.
  EXPECT_EQ(result.ProcessingTimeMs(), 0.0f);
}

// Key and value of data_type are matched exactly, including case and blanks. A missing data_type
// counts as another kind of answer, while one that is no string is an error, as DataTypeNumber in
// ParseJsonFailure shows. Empty text is ignored too, but text of blanks alone is invalid JSON.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseJsonIgnored,
    testing::Values(
        Case{"EmptyText", ""},
        Case{"NoDataType", R"({"processing_time_ms":5,"results":[)" + kFirstPlate + "]}"},
        Case{"DataTypeInCapitals",
             R"({"data_type":"ALPR_RESULTS","processing_time_ms":5,"results":[)" + kFirstPlate + "]}"},
        Case{"DataTypeWithBlank",
             R"({"data_type":"alpr_results ","processing_time_ms":5,"results":[)" + kFirstPlate + "]}"},
        Case{"OtherDataType", R"({"data_type":"heartbeat","processing_time_ms":5})"},
        // Other members go unread once data_type says it is another answer.
        Case{"OtherDataTypeWithBadMembers", R"({"data_type":"x","processing_time_ms":"bad","results":7})"},
        Case{"DataTypeKeyInOtherCase", R"({"Data_Type":"alpr_results","processing_time_ms":5,"results":[]})"}),
    CaseName<Case>);

struct Accepted {
  const char* name;
  std::string answer;
  float time;
  size_t plates;
};

class ParseJsonAccepted : public testing::TestWithParam<Accepted> {};

// Checks the number of plates, which is enough to tell which of two duplicate members was read;
// the fields themselves are compared in ReadsEveryFieldOfEveryPlateInOrder.
TEST_P(ParseJsonAccepted, ReadsTimeAndPlates) {
  TOpenALPRResult result;
  ASSERT_NO_THROW(result.ParseJSON(GetParam().answer));
  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), GetParam().time);
  EXPECT_EQ(result.Plates().size(), GetParam().plates);
}

// In DuplicateResultsFirstWins the first array is empty and the second holds a plate, so a count
// of 0 proves the first was used. The row for unknown members places them both in the root and
// inside a plate. Its epoch_time of 1e300 is beyond a float but within a double, so it is valid
// JSON and simply goes unread.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseJsonAccepted,
    testing::Values(
        Accepted{"EmptyResults", Answer(""), 12.5f, 0},
        Accepted{"TrailingNewline", Answer(kFirstPlate) + "\n", 12.5f, 1},
        Accepted{"WhitespaceAround", " \t\r\n" + Answer(kFirstPlate) + "\r\n\t ", 12.5f, 1},
        Accepted{"ExponentTime", Answer("", "1.5e1"), 15.0f, 0},
        Accepted{"NegativeTime", Answer("", "-0.25"), -0.25f, 0},
        Accepted{"UnknownMembersIgnored",
                 R"({"version":2,"data_type":"alpr_results","epoch_time":1e300,"img_width":640,)"
                 R"("processing_time_ms":3,"regions_of_interest":[{"x":0}],"results":[)" +
                     FirstPlateWith("region", R"("de","extra":{"deep":[1,2,{"x":"y"}]})") + "]}",
                 3.0f, 1},
        Accepted{"DuplicateResultsFirstWins",
                 R"({"data_type":"alpr_results","processing_time_ms":1,"results":[],"results":[)" + kFirstPlate +
                     "]}",
                 1.0f, 0},
        Accepted{"DuplicateDataTypeFirstWins",
                 R"({"data_type":"alpr_results","data_type":"other","processing_time_ms":2,"results":[)" +
                     kFirstPlate + "]}",
                 2.0f, 1}),
    CaseName<Accepted>);

struct WholeNumber {
  const char* name;
  std::string text;
  int32_t value;
};

class ParseJsonWholeNumber : public testing::TestWithParam<WholeNumber> {};

TEST_P(ParseJsonWholeNumber, ReadsPlateIndexAndCorner) {
  TOpenALPRResult result;
  std::string plate = FirstPlateWith("plate_index", GetParam().text);
  // Puts the same number into the x of the first corner, so both whole-number fields meet each
  // row. The 5 is the length of "x":1. The leading quote keeps the search from stopping at
  // "plate_index", which also ends in x.
  plate.replace(plate.find(R"("x":1)"), 5, "\"x\":" + GetParam().text);
  ASSERT_NO_THROW(result.ParseJSON(Answer(plate)));
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].PlateIndex, GetParam().value);
  EXPECT_EQ(result.Plates()[0].Coordinates[0].X, GetParam().value);
}

// What counts is the value, not the way it is written: 0.5e1 is 5, 20e-1 is 2 and 1000e-3 is 1.
// Zero stays whole under an exponent too large for a 32-bit integer. The int32 limits must come
// out exact, which rules out going through a float, where 2147483647 becomes 2147483648. The
// smallest value is written as a difference because 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseJsonWholeNumber,
    testing::Values(WholeNumber{"Plain", "2", 2}, WholeNumber{"PointZero", "2.0", 2},
                    WholeNumber{"ManyZeros", "2.000000000000000000000000000", 2},
                    WholeNumber{"Exponent", "1e2", 100}, WholeNumber{"CapitalExponentPlus", "1E+2", 100},
                    WholeNumber{"FractionTimesPower", "0.5e1", 5}, WholeNumber{"NegativeExponent", "20e-1", 2},
                    WholeNumber{"ZerosBeforeNegativeExponent", "1000e-3", 1}, WholeNumber{"MinusZero", "-0", 0},
                    WholeNumber{"ZeroWithHugeNegativeExponent", "0e-999999999999", 0},
                    WholeNumber{"ZeroFraction", "0.000e-5", 0}, WholeNumber{"Negative", "-2.0E0", -2},
                    WholeNumber{"Largest", "2147483647", 2147483647},
                    WholeNumber{"Smallest", "-2147483648", -2147483647 - 1},
                    WholeNumber{"LargestAsFraction", "2.147483647e9", 2147483647}),
    [](const testing::TestParamInfo<WholeNumber>& row) { return std::string(row.param.name); });

struct Failure {
  const char* name;
  std::string answer;
  std::string message;
};

// Answers that stop the reader with an error: nothing of the failing plate
// joins, the time already read stays.
class ParseJsonFailure : public testing::TestWithParam<Failure> {};

// The message is compared in full, so changing its wording in the reader breaks these rows.
// Several rows fail inside "candidates", the last member of the plate, when the reader may already
// have taken the other fields; even then no plate may show.
TEST_P(ParseJsonFailure, RaisesTheMessageAndKeepsNoPartialPlate) {
  TOpenALPRResult result;
  EXPECT_EQ(ErrorOf(result, GetParam().answer), GetParam().message);
  EXPECT_TRUE(result.Plates().empty());
}

// Expected whenever a value has the wrong JSON type, at any level. A null falls under this too and
// is not treated like a missing member, which has its own message.
const std::string kTypecast = "Invalid class typecast";
const std::string kInvalidJson = "Invalid JSON answer";

// Quotes the number as it was written in the answer. The reader therefore has to keep the source
// text: 123456789012345678901234567890 printed back from a double would look different.
std::string NotInteger(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

// 2.0000000001 would round to 2 as a float, so wholeness has to be judged with more precision.
// matches_template follows the same whole-number rule, hence 0.5 gives the integer message but
// true the typecast one. Truncated keeps 40 characters and so ends inside the key
// "processing_time_ms". The zero bytes are added as separate characters because a C string literal
// converted to std::string would end at them.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseJsonFailure,
    testing::Values(
        // Whole numbers that are not whole or not within int32, with their own text.
        Failure{"IndexHalf", Answer(FirstPlateWith("plate_index", "2.5")), NotInteger("2.5")},
        Failure{"IndexTiny", Answer(FirstPlateWith("plate_index", "2.0000000001")), NotInteger("2.0000000001")},
        Failure{"IndexAboveInt32", Answer(FirstPlateWith("plate_index", "2147483648")), NotInteger("2147483648")},
        Failure{"IndexBelowInt32", Answer(FirstPlateWith("plate_index", "-2147483649")), NotInteger("-2147483649")},
        Failure{"IndexPowerTooLarge", Answer(FirstPlateWith("plate_index", "1e10")), NotInteger("1e10")},
        Failure{"IndexLongDigits", Answer(FirstPlateWith("plate_index", "123456789012345678901234567890")),
                NotInteger("123456789012345678901234567890")},
        Failure{"IndexNegativePower", Answer(FirstPlateWith("plate_index", "1e-1")), NotInteger("1e-1")},
        Failure{"IndexHugeNegativePower", Answer(FirstPlateWith("plate_index", "5e-999999999999")),
                NotInteger("5e-999999999999")},
        Failure{"FlagHalf", Answer(FirstPlateWith("matches_template", "0.5")), NotInteger("0.5")},
        Failure{"CornerFraction", Answer(FirstPlateWith("coordinates", R"([{"x":1.5,"y":2}])")), NotInteger("1.5")},
        // Values of a type the reader does not take.
        Failure{"RootArray", "[]", kTypecast},
        Failure{"RootString", R"("alpr_results")", kTypecast},
        Failure{"RootNumber", "12", kTypecast},
        Failure{"DataTypeNumber", R"({"data_type":1,"processing_time_ms":1,"results":[]})", kTypecast},
        Failure{"DataTypeNull", R"({"data_type":null,"processing_time_ms":1,"results":[]})", kTypecast},
        Failure{"TimeAsString", Answer("", R"("12.5")"), kTypecast},
        Failure{"TimeTrue", Answer("", "true"), kTypecast},
        Failure{"ResultsObject", R"({"data_type":"alpr_results","processing_time_ms":1,"results":{}})", kTypecast},
        Failure{"ResultsNull", R"({"data_type":"alpr_results","processing_time_ms":1,"results":null})", kTypecast},
        Failure{"ResultElementNumber", Answer("1"), kTypecast},
        Failure{"ResultElementArray", Answer("[]"), kTypecast},
        Failure{"PlateNumber", Answer(FirstPlateWith("plate", "123")), kTypecast},
        Failure{"PlateNull", Answer(FirstPlateWith("plate", "null")), kTypecast},
        Failure{"ConfidenceString", Answer(FirstPlateWith("confidence", R"("91.25")")), kTypecast},
        Failure{"ConfidenceObject", Answer(FirstPlateWith("confidence", "{}")), kTypecast},
        Failure{"FlagTrue", Answer(FirstPlateWith("matches_template", "true")), kTypecast},
        Failure{"IndexString", Answer(FirstPlateWith("plate_index", R"("2")")), kTypecast},
        Failure{"RegionArray", Answer(FirstPlateWith("region", "[]")), kTypecast},
        Failure{"RegionConfidenceFalse", Answer(FirstPlateWith("region_confidence", "false")), kTypecast},
        Failure{"PlateTimeString", Answer(FirstPlateWith("processing_time_ms", R"("1")")), kTypecast},
        Failure{"CoordinatesObject", Answer(FirstPlateWith("coordinates", "{}")), kTypecast},
        Failure{"PointNumber", Answer(FirstPlateWith("coordinates", "[1,2]")), kTypecast},
        Failure{"PointYString", Answer(FirstPlateWith("coordinates", R"([{"x":1,"y":"2"}])")), kTypecast},
        Failure{"CandidatesString", Answer(FirstPlateWith("candidates", R"("ABC")")), kTypecast},
        Failure{"CandidateNull", Answer(FirstPlateWith("candidates", "[null]")), kTypecast},
        Failure{"CandidatePlateNumber",
                Answer(FirstPlateWith("candidates", R"([{"plate":1,"confidence":1,"matches_template":0}])")),
                kTypecast},
        Failure{"CandidateFlagString",
                Answer(FirstPlateWith("candidates", R"([{"plate":"A","confidence":1,"matches_template":"1"}])")),
                kTypecast},
        // Members the reader needs.
        Failure{"NoTime", R"({"data_type":"alpr_results","results":[]})",
                R"(Member "processing_time_ms" missing in answer)"},
        Failure{"NoResults", R"({"data_type":"alpr_results","processing_time_ms":1})",
                R"(Member "results" missing in answer)"},
        Failure{"NoPlate", Answer(FirstPlateWithout("plate")), R"(Member "plate" missing in answer)"},
        Failure{"NoRegion", Answer(FirstPlateWithout("region")), R"(Member "region" missing in answer)"},
        Failure{"NoCandidates", Answer(FirstPlateWithout("candidates")), R"(Member "candidates" missing in answer)"},
        Failure{"NoCoordinates", Answer(FirstPlateWithout("coordinates")),
                R"(Member "coordinates" missing in answer)"},
        Failure{"NoPointY", Answer(FirstPlateWith("coordinates", R"([{"x":1}])")), R"(Member "y" missing in answer)"},
        Failure{"NoCandidateFlag", Answer(FirstPlateWith("candidates", R"([{"plate":"A","confidence":1}])")),
                R"(Member "matches_template" missing in answer)"},
        // Text that is no single valid JSON document.
        Failure{"OnlyBlanks", "   ", kInvalidJson},
        Failure{"Truncated", Answer(kFirstPlate).substr(0, 40), kInvalidJson},
        Failure{"TwoDocuments", Answer("") + Answer(""), kInvalidJson},
        Failure{"TrailingText", Answer("") + "x", kInvalidJson},
        Failure{"TrailingComma", R"({"data_type":"alpr_results",})", kInvalidJson},
        Failure{"SingleQuotes", "{'data_type':'alpr_results'}", kInvalidJson},
        Failure{"ByteOrderMark", "\xEF\xBB\xBF" + Answer(""), kInvalidJson},
        Failure{"FormFeedAround", "\f" + Answer(""), kInvalidJson},
        Failure{"ZeroByteAfterDocument", Answer("") + std::string(1, '\0') + "junk", kInvalidJson},
        Failure{"ZeroByteInString", std::string(R"({"data_type":"alpr)") + '\0' + R"(_results"})", kInvalidJson},
        Failure{"InvalidUtf8", Answer(FirstPlateWith("plate", "\"\xC3\x28\"")), kInvalidJson},
        Failure{"LoneSurrogate", Answer(FirstPlateWith("plate", R"("\ud800")")), kInvalidJson},
        Failure{"NaN", Answer("", "NaN"), kInvalidJson},
        Failure{"LeadingPlus", Answer("", "+1"), kInvalidJson},
        Failure{"LeadingZero", Answer("", "01"), kInvalidJson},
        Failure{"BeyondDouble", Answer("", "1e400"), kInvalidJson},
        // The reader refuses a written exponent beyond a double's, even on zero.
        Failure{"ZeroWithHugeExponent", Answer("", "0e400"), kInvalidJson}),
    CaseName<Failure>);

TEST(ParseJson, AFailingSecondPlateKeepsTheFirstWithItsCandidatesAndTheTime) {
  TOpenALPRResult result;
  std::string second = kSecondPlate;
  // Turns the x of the second corner into a string; 6 is the length of "x":30. The plate then
  // fails partway through its coordinates, after the first plate has been read completely.
  second.replace(second.find(R"("x":30)"), 6, R"("x":"30")");
  EXPECT_EQ(ErrorOf(result, Answer(kFirstPlate + "," + second)), kTypecast);
  // The time is read before the plates, so it stays although the call threw.
  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), 12.5f);
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].Plate, "ABC123");
  ASSERT_EQ(result.Plates()[0].Candidates().size(), 2u);
  EXPECT_EQ(result.Plates()[0].Candidates()[1].Plate(), "A8C123");
}

struct Floats {
  const char* name;
  std::string text;
  float value;
};

class ParseJsonFloat : public testing::TestWithParam<Floats> {};

TEST_P(ParseJsonFloat, RoundsToTheNearestFloat) {
  TOpenALPRResult result;
  // The same text serves as the plate's confidence and as the answer's time, so both float fields
  // are held to the same rounding.
  ASSERT_NO_THROW(result.ParseJSON(Answer(FirstPlateWith("confidence", GetParam().text), GetParam().text)));
  ASSERT_EQ(result.Plates().size(), 1u);
  // Exact: the nearest float is one value.
  EXPECT_EQ(result.Plates()[0].Confidence, GetParam().value);
  // EXPECT_EQ and not EXPECT_FLOAT_EQ, which would let a result a few steps away from the nearest
  // float pass.
  EXPECT_EQ(result.ProcessingTimeMs(), GetParam().value);
}

// Numbers a double can hold but a float cannot are no error: 1e39 becomes infinity and 1e-50
// becomes 0. Beyond the range of a double the answer is refused instead, as the 1e400 row of
// ParseJsonFailure shows.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseJsonFloat,
    testing::Values(Floats{"Fraction", "91.25", 91.25f}, Floats{"Tenth", "0.1", 0.1f},
                    Floats{"ManyDigits", "3.14159265358979323846", 3.14159265f},
                    Floats{"Exponent", "-1.5e2", -150.0f}, Floats{"Zero", "0", 0.0f},
                    Floats{"BelowFloatRange", "1e-50", 0.0f},
                    Floats{"AboveFloatRange", "1e39", std::numeric_limits<float>::infinity()},
                    Floats{"NegativeAboveFloatRange", "-1e39", -std::numeric_limits<float>::infinity()},
                    Floats{"LargestFloat", "3.4028234663852886e38", std::numeric_limits<float>::max()}),
    [](const testing::TestParamInfo<Floats>& row) { return std::string(row.param.name); });

struct Flag {
  const char* name;
  std::string text;
  bool value;
};

class ParseJsonFlag : public testing::TestWithParam<Flag> {};

TEST_P(ParseJsonFlag, SetsPlateAndCandidateAlike) {
  TOpenALPRResult result;
  // The candidate's flag is set by writing the whole array, since a search for "matches_template"
  // would stop at the plate's own.
  std::string plate = FirstPlateWith("candidates", R"([{"plate":"A","confidence":1,"matches_template":)" +
                                                       GetParam().text + "}]");
  // Changes the plate's flag and leaves the candidate's alone, because the plate's comes first in
  // the text.
  plate = With(plate, "matches_template", GetParam().text);
  ASSERT_NO_THROW(result.ParseJSON(Answer(plate)));
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].MatchesTemplate, GetParam().value);
  ASSERT_EQ(result.Plates()[0].Candidates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].Candidates()[0].MatchesTemplate(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ParseJsonFlag,
                         testing::Values(Flag{"One", "1", true}, Flag{"Zero", "0", false},
                                         Flag{"OnePointZero", "1.0", true}, Flag{"MinusZero", "-0", false},
                                         // No meaning of its own; anything but 0 counts as set.
                                         Flag{"Two", "2", true}),
                         [](const testing::TestParamInfo<Flag>& row) { return std::string(row.param.name); });

// Fewer than four points is no error. The corners that are not given keep the zeros of a fresh
// plate, which AFreshPlateHoldsItsDefaults checks.
TEST(ParseJson, ThreePointsLeaveTheFourthCornerAtZero) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(FirstPlateWith("coordinates", R"([{"x":1,"y":2},{"x":3,"y":4},{"x":5,"y":6}])")));
  ASSERT_EQ(result.Plates().size(), 1u);
  const TPlateCoordinates& corners = result.Plates()[0].Coordinates;
  EXPECT_EQ(corners[2].X, 5);
  EXPECT_EQ(corners[2].Y, 6);
  EXPECT_EQ(corners[3].X, 0);
  EXPECT_EQ(corners[3].Y, 0);
}

// The string "junk" and the point with "?" as x would each raise the typecast error if they were
// read. That no exception comes proves the reader stops after four points instead of reading on
// and dropping the rest.
TEST(ParseJson, PointsAfterTheFourthAreIgnoredUnread) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(FirstPlateWith(
      "coordinates", R"([{"x":1,"y":2},{"x":3,"y":4},{"x":5,"y":6},{"x":7,"y":8},{"x":9,"y":10},"junk",{"x":"?"}])")));
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].Coordinates[3].X, 7);
  EXPECT_EQ(result.Plates()[0].Coordinates[3].Y, 8);
}

TEST(ParseJson, EmptyArraysGiveNoCornersAndNoCandidates) {
  TOpenALPRResult result;
  // The inner call empties the candidates and the outer one the coordinates, so a single plate
  // covers both empty arrays.
  result.ParseJSON(Answer(With(FirstPlateWith("candidates", "[]"), "coordinates", "[]")));
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_TRUE(result.Plates()[0].Candidates().empty());
  for (const TPlatePoint& corner : result.Plates()[0].Coordinates) {
    EXPECT_EQ(corner.X, 0);
    EXPECT_EQ(corner.Y, 0);
  }
}

TEST(ParseJson, TheFirstOfTwoEqualKeysCounts) {
  TOpenALPRResult result;
  std::string plate = kFirstPlate;
  // Position 1 is just after the opening brace, so the new member comes before the original
  // "plate" with ABC123.
  plate.insert(1, R"("plate":"FIRST",)");
  result.ParseJSON(Answer(plate));
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].Plate, "FIRST");
}

TEST(ParseJson, StringsKeepUtf8AndDecodeEscapes) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(FirstPlateWith("plate", R"("\u00c4\"1\\\ud83d\ude00")")));
  // Here the two bytes of the u umlaut stand in the JSON directly, without an escape, and must
  // arrive unchanged.
  std::string region_plate = FirstPlateWith("region", "\"M\xC3\xBCnchen\"");
  result.ParseJSON(Answer(region_plate));
  ASSERT_EQ(result.Plates().size(), 2u);
  EXPECT_EQ(result.Plates()[0].Plate, "\xC3\x84\"1\\\xF0\x9F\x98\x80");
  EXPECT_EQ(result.Plates()[1].Region, "M\xC3\xBCnchen");
}

// Plates add up over several calls on the same result, while the time is replaced: 7.25 at the
// end, not the sum of 19.75.
TEST(ParseJson, ASecondAnswerAppendsAndTakesItsTime) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(kFirstPlate, "12.5"));
  result.ParseJSON(Answer(kSecondPlate, "7.25"));
  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), 7.25f);
  ASSERT_EQ(result.Plates().size(), 2u);
  EXPECT_EQ(result.Plates()[0].Plate, "ABC123");
  EXPECT_EQ(result.Plates()[1].Plate, "XYZ9");
}

TEST(ParseJson, AnIgnoredSecondAnswerKeepsWhatTheFirstGave) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(kFirstPlate, "12.5"));
  // An answer of another kind must not clear the plates or set the time to 99, and neither must
  // the empty text that follows.
  result.ParseJSON(R"({"data_type":"other","processing_time_ms":99,"results":[]})");
  result.ParseJSON("");
  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), 12.5f);
  EXPECT_EQ(result.Plates().size(), 1u);
}

TEST(ParseJson, ReadsFullStopDecimalsUnderACommaLocale) {
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // call.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // When setlocale returns null it has changed nothing, so the test can be skipped here without
  // restoring anything.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  // Covers C++ streams, which use the global std::locale, besides C functions such as strtod. With
  // a decimal comma in force, strtod would stop at the point and read 91.25 as 91.
  const std::locale global_before = std::locale::global(std::locale("de_DE.UTF-8"));
  TOpenALPRResult result;
  std::string error;
  // The exception is held back as text so that the locales are restored whatever happens. The
  // checks come after that, since a failing ASSERT leaves the function at once and the comma
  // locale would stay on for later tests.
  try {
    result.ParseJSON(Answer(kFirstPlate, "12.5"));
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::locale::global(global_before);
  // Comes after the C++ locale is restored, because std::locale::global also sets the C locale
  // when the locale has a name; in the other order it could overwrite this one.
  std::setlocale(LC_ALL, before.c_str());
  EXPECT_EQ(error, "");
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_FLOAT_EQ(result.Plates()[0].Confidence, 91.25f);
  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), 12.5f);
}

TEST(ParseJson, DeepNestingIsReadWithoutExhaustingTheStack) {
  // 100000 nested arrays in valid JSON. A reader that calls itself for every level would need as
  // many stack frames.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  TOpenALPRResult result;
  // The typecast error shows that the text was read to its end and refused just for having an
  // array at its root; a depth limit in the parser would give the invalid JSON message.
  EXPECT_EQ(ErrorOf(result, deep), kTypecast);
  // The same depth inside an unknown member, which has to be skipped without harm. The result
  // object is the one that just failed, so it must still be usable after an error.
  EXPECT_NO_THROW(result.ParseJSON(R"({"data_type":"alpr_results","processing_time_ms":4,"results":[],"x":)" +
                                   deep + "}"));
  EXPECT_FLOAT_EQ(result.ProcessingTimeMs(), 4.0f);
}

TEST(ResultModel, ReplacingThePlatesReleasesTheOldOnes) {
  TOpenALPRResult result;
  result.ParseJSON(Answer(kFirstPlate + "," + kSecondPlate));
  TOpenALPRPlateList replacement(1);
  replacement[0].Plate = "NEW1";
  replacement[0].AddCandidate("NEW1", 50.0f, false);
  // The list is moved in and takes the place of the two parsed plates: the size is 1 afterwards,
  // not 3.
  result.SetPlates(std::move(replacement));
  ASSERT_EQ(result.Plates().size(), 1u);
  EXPECT_EQ(result.Plates()[0].Plate, "NEW1");
  // Reading goes on after the list that is held now.
  result.ParseJSON(Answer(kSecondPlate));
  ASSERT_EQ(result.Plates().size(), 2u);
  EXPECT_EQ(result.Plates()[1].Plate, "XYZ9");
}

// Parsing depends on these defaults where an answer leaves something open, as with corners that
// are not given. The floats are compared exactly, since they are set and not computed.
TEST(ResultModel, AFreshPlateHoldsItsDefaults) {
  const TOpenALPRPlate plate;
  EXPECT_TRUE(plate.Candidates().empty());
  EXPECT_EQ(plate.Plate, "");
  EXPECT_EQ(plate.Confidence, 0.0f);
  EXPECT_FALSE(plate.MatchesTemplate);
  EXPECT_EQ(plate.PlateIndex, 0);
  EXPECT_EQ(plate.Region, "");
  EXPECT_EQ(plate.RegionConfidence, 0.0f);
  EXPECT_EQ(plate.ProcessingTimeMs, 0.0f);
  for (const TPlatePoint& corner : plate.Coordinates) {
    EXPECT_EQ(corner.X, 0);
    EXPECT_EQ(corner.Y, 0);
  }
}

}  // namespace
