// The one reader of the engine's answers: every member of a good answer, and
// a table of answers that are errors, malformed or incomplete. The binding's
// strict rules over it are in parse_json_test.cc.
#include "pelorin/engine_answer.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

// As our engine writes it (recognizer/answer_json.cc), two plates.
const std::string kGood =
    R"({"version":2,"data_type":"alpr_results","epoch_time":1765771200123,"img_width":640,"img_height":480,)"
    R"("processing_time_ms":12.5,"regions_of_interest":[{"x":10,"y":20,"width":300,"height":200}],"results":[)"
    R"({"plate":"ABC123","confidence":91.25,"matches_template":1,"plate_index":0,"region":"md",)"
    R"("region_confidence":75,"processing_time_ms":3.5,"requested_topn":10,)"
    R"("coordinates":[{"x":1,"y":2},{"x":30,"y":2},{"x":30,"y":12},{"x":1,"y":12}],)"
    R"("candidates":[{"plate":"ABC123","confidence":91.25,"matches_template":1},)"
    R"({"plate":"A8C123","confidence":70.3,"matches_template":0}]},)"
    R"({"plate":"\u00c9\"X\\","confidence":60,"matches_template":0,"plate_index":1,"region":"",)"
    R"("region_confidence":0,"processing_time_ms":1,"requested_topn":10,)"
    R"("coordinates":[{"x":-5,"y":0},{"x":9,"y":0},{"x":9,"y":4},{"x":-5,"y":4}],"candidates":[]}]})";

// Reads kGood once and compares the result member by member. The two plates differ on purpose: the
// second has escapes in its text, an empty region, negative coordinates and no candidates.
TEST(EngineAnswer, ReadsEveryMemberOfAGoodAnswer) {
  const EngineAnswer answer = ReadEngineAnswer(kGood);
  EXPECT_TRUE(answer.is_object);
  EXPECT_TRUE(answer.recognition);
  EXPECT_EQ(answer.problem, "");
  // Counts the plates that came before the first problem. With no problem it equals the size of
  // plates.
  EXPECT_EQ(answer.complete_plates, 2u);
  EXPECT_EQ(answer.img_width, 640);
  EXPECT_EQ(answer.img_height, 480);
  // An exact comparison works here because 12.5, like 91.25 below, has an exact binary form.
  EXPECT_EQ(answer.processing_time_ms, 12.5);
  // An ASSERT, since the lines below index the list and must not run when it is empty.
  ASSERT_EQ(answer.regions_of_interest.size(), 1u);
  EXPECT_EQ(answer.regions_of_interest[0].x, 10);
  EXPECT_EQ(answer.regions_of_interest[0].y, 20);
  EXPECT_EQ(answer.regions_of_interest[0].width, 300);
  EXPECT_EQ(answer.regions_of_interest[0].height, 200);
  // The member is optional so that an answer without "error" can be told from one whose error text
  // is empty.
  EXPECT_FALSE(answer.error.has_value());

  ASSERT_EQ(answer.plates.size(), 2u);
  const AnswerPlate& first = answer.plates[0];
  EXPECT_EQ(first.plate, "ABC123");
  EXPECT_EQ(first.confidence, 91.25);
  EXPECT_TRUE(first.matches_template);
  EXPECT_EQ(first.plate_index, 0);
  EXPECT_EQ(first.region, "md");
  EXPECT_EQ(first.region_confidence, 75);
  EXPECT_EQ(first.processing_time_ms, 3.5);
  ASSERT_EQ(first.coordinates.size(), 4u);
  // The points keep the order of the JSON array, so index 2 is the third corner, (30, 12).
  EXPECT_EQ(first.coordinates[2].x, 30);
  EXPECT_EQ(first.coordinates[2].y, 12);
  ASSERT_EQ(first.candidates.size(), 2u);
  EXPECT_EQ(first.candidates[1].plate, "A8C123");
  // 70.3 has no exact binary form. Passing through a float would give about 70.300003 and fail
  // this comparison.
  EXPECT_EQ(first.candidates[1].confidence, 70.3) << "the double nearest the decimal, not a float's";
  EXPECT_FALSE(first.candidates[1].matches_template);

  const AnswerPlate& second = answer.plates[1];
  EXPECT_EQ(second.plate, "\xC3\x89\"X\\");
  EXPECT_EQ(second.plate_index, 1);
  EXPECT_EQ(second.coordinates[0].x, -5);
  EXPECT_TRUE(second.candidates.empty());
}

// One answer and what the reader must make of it. The two counts part ways after a problem: in
// SecondPlateWithoutIndex both plates are read, but only the first is complete, giving 2 and 1.
struct Row {
  const char* name;
  std::string json;
  bool is_object;
  bool recognition;
  // The exact text of the first problem met, or empty when there was none.
  std::string problem;
  size_t plates;    // read, leniently
  size_t complete;  // before the problem
  // Without an "error" member this is nullopt. A member that is not text still counts as an error,
  // with empty text, as the row with 17 shows.
  std::optional<std::string> error;
};

// kGood's first plate with the member `key` removed or its value replaced.
std::string FirstPlateWith(const std::string& key, const std::optional<std::string>& value) {
  std::string plate = kGood.substr(kGood.find(R"({"plate":"ABC123")"));
  plate = plate.substr(0, plate.find(R"(,{"plate":"\u00c9)"));
  // The quotes and colon belong to the marker, so "plate" does not match "plate_index". The first
  // match is taken, which for "confidence" is the plate's own member, as the candidates come
  // later.
  const std::string marker = "\"" + key + "\":";
  const size_t start = plate.find(marker);
  size_t end = start + marker.size();
  // Finds where the value ends. Commas inside nested brackets are passed over because depth is
  // above 0 there. For "candidates", the last member, the plate's own closing brace takes depth to
  // -1 and ends the walk. Brackets inside strings would be counted too, but this plate has none.
  int depth = 0;
  for (; end < plate.size(); ++end) {
    const char c = plate[end];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if ((c == ',' && depth == 0) || depth < 0) break;
  }
  if (value) return plate.replace(start + marker.size(), end - start - marker.size(), *value);
  // Takes the comma after the value along, so that the neighbours still form valid JSON. This
  // suits any member but the last, which has no comma after it.
  return plate.erase(start, end - start + (plate[end] == ',' ? 1 : 0));
}

// Builds a small recognition answer around the given plates. `extra` has to bring its own leading
// comma, as it is placed straight after a member, and it comes before "results".
std::string Answer(const std::string& results, const std::string& extra = "") {
  return R"({"data_type":"alpr_results","img_width":64,"processing_time_ms":1)" + extra + R"(,"results":[)" +
         results + "]}";
}

const std::string kTypecast = "Invalid class typecast";

TEST(EngineAnswer, TellsErrorsProblemsAndWhatItCouldRead) {
  // Swaps the plate's text for the same text, which simply yields the first plate unchanged.
  const std::string plate = FirstPlateWith("plate", std::string(R"("ABC123")"));
  // The position of the bad plate decides the last count. IndexNotWhole puts it first, so no plate
  // is complete although both are read. In NoDataType the lone {"plate":"Q"} counts as complete,
  // because members are not checked outside a recognition answer.
  const Row rows[] = {
      {"Good", kGood, true, true, "", 2, 2, std::nullopt},
      // The engine's own error, whatever its type.
      {"EngineError", Answer("", R"(,"error":"not a picture")"), true, true, "", 0, 0, "not a picture"},
      {"EmptyError", Answer("", R"(,"error":"")"), true, true, "", 0, 0, ""},
      {"NumberError", Answer("", R"(,"error":17)"), true, true, "", 0, 0, ""},
      // Text that is no JSON object.
      {"Empty", "", false, false, "Invalid JSON answer", 0, 0, std::nullopt},
      {"Truncated", kGood.substr(0, 60), false, false, "Invalid JSON answer", 0, 0, std::nullopt},
      {"InvalidUtf8", Answer(R"({"plate":")" "\xC3\x28" R"("})"), false, false, "Invalid JSON answer", 0, 0,
       std::nullopt},
      {"BeyondDouble", Answer("", R"(,"x":1e400)"), false, false, "Invalid JSON answer", 0, 0, std::nullopt},
      {"ArrayRoot", "[1,2]", false, false, kTypecast, 0, 0, std::nullopt},
      // Not a recognition answer: its members are read but not looked at.
      {"NoDataType", R"({"img_width":5,"results":[{"plate":"Q"}]})", true, false, "", 1, 1, std::nullopt},
      {"OtherDataType", R"({"data_type":"heartbeat","results":7,"error":"x"})", true, false, "", 0, 0, "x"},
      {"DataTypeNumber", R"({"data_type":1,"processing_time_ms":1,"results":[]})", true, false, kTypecast, 0, 0,
       std::nullopt},
      // Missing or mistyped members: the first is told, the rest still read.
      {"NoResults", R"({"data_type":"alpr_results","processing_time_ms":1})", true, true,
       R"(Member "results" missing in answer)", 0, 0, std::nullopt},
      {"SecondPlateWithoutIndex", Answer(plate + "," + FirstPlateWith("plate_index", std::nullopt)), true, true,
       R"(Member "plate_index" missing in answer)", 2, 1, std::nullopt},
      {"IndexNotWhole", Answer(FirstPlateWith("plate_index", std::string("2.5")) + "," + plate), true, true,
       "'2.5' is not a valid integer value", 2, 0, std::nullopt},
      {"ConfidenceString", Answer(FirstPlateWith("confidence", std::string(R"("9")"))), true, true, kTypecast, 1, 0,
       std::nullopt},
      {"ResultNotObject", Answer("7," + plate), true, true, kTypecast, 1, 0, std::nullopt},
      {"CandidateNotObject", Answer(FirstPlateWith("candidates", std::string("[null]"))), true, true, kTypecast, 1, 0,
       std::nullopt},
      // A plate's fifth point and beyond are read but not looked at.
      {"FifthPointBad",
       Answer(FirstPlateWith("coordinates", std::string(R"([{"x":1,"y":2},{"x":3,"y":4},{"x":5,"y":6},{"x":7,"y":8},)"
                                                        R"({"x":"9"},null,{"x":10.5,"y":11}])"))),
       true, true, "", 1, 1, std::nullopt},
      // Members only some callers need are never a problem.
      {"OddOptionalMembers", Answer(plate, R"(,"img_height":"tall","regions_of_interest":{"x":1})"), true, true, "", 1,
       1, std::nullopt},
  };
  for (const Row& row : rows) {
    // Adds the row's name to any failure. The checks are EXPECTs, so one bad row does not hide the
    // rows after it.
    SCOPED_TRACE(row.name);
    const EngineAnswer answer = ReadEngineAnswer(row.json);
    EXPECT_EQ(answer.is_object, row.is_object);
    EXPECT_EQ(answer.recognition, row.recognition);
    EXPECT_EQ(answer.problem, row.problem);
    EXPECT_EQ(answer.plates.size(), row.plates);
    EXPECT_EQ(answer.complete_plates, row.complete);
    EXPECT_EQ(answer.error, row.error);
  }
}

// Looks at the values left in members that are missing, mistyped or out of range, where the table
// above compares only counts and messages.
TEST(EngineAnswer, LenientValuesOfIncompleteMembers) {
  const EngineAnswer answer = ReadEngineAnswer(
      Answer(R"({"plate":"XY9","confidence":"high","plate_index":-7.9,"coordinates":[{"x":1.9,"y":-1e12},null,)"
             R"({"x":3,"y":4},{"y":5},{"x":1e300,"y":-2.5}],"candidates":[1,{"plate":2,"confidence":40.5}]})",
             R"(,"img_height":480.7)"));
  ASSERT_EQ(answer.plates.size(), 1u);
  const AnswerPlate& plate = answer.plates[0];
  // The index -7.9 is not a whole number either, but only the first problem is kept.
  EXPECT_EQ(answer.problem, kTypecast) << "the confidence comes first";
  EXPECT_EQ(answer.img_height, 480) << "cut towards zero";
  EXPECT_EQ(plate.plate, "XY9");
  // Text where a number belongs reads as 0, and the missing region below reads as an empty string.
  EXPECT_EQ(plate.confidence, 0);
  // -7.9 is cut to -7; rounding down would have given -8.
  EXPECT_EQ(plate.plate_index, -7);
  EXPECT_EQ(plate.region, "");
  // Five elements go in and the null is dropped, so the later points move up: {"y":5} is at index
  // 2 and the last one at index 3.
  ASSERT_EQ(plate.coordinates.size(), 4u) << "the point that is no object is left out";
  EXPECT_EQ(plate.coordinates[0].x, 1);
  EXPECT_EQ(plate.coordinates[0].y, INT32_MIN) << "kept within int32";
  EXPECT_EQ(plate.coordinates[2].x, 0) << "missing";
  EXPECT_EQ(plate.coordinates[2].y, 5);
  EXPECT_EQ(plate.coordinates[3].x, INT32_MAX);
  EXPECT_EQ(plate.coordinates[3].y, -2);
  // The bare 1 is dropped. The object after it stays, with its mistyped plate read as empty and
  // its confidence intact.
  ASSERT_EQ(plate.candidates.size(), 1u);
  EXPECT_EQ(plate.candidates[0].plate, "");
  EXPECT_EQ(plate.candidates[0].confidence, 40.5);
}

}  // namespace
}  // namespace pelorin
