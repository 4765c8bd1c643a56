// The one reader of the engine's JSON answer: what a recognition found (its
// plates, each with readings, region and corners), the picture's size, the
// searched regions, the engine's time and its "error", as plain values.
//
// The reader takes any text and never throws (short of memory). It reads what
// it can: a member that is missing or of another JSON type keeps its
// default, and an element of "results", "coordinates" or "candidates" that is
// no object is left out. Whether the answer kept to the format is told
// apart, in `problem`, so that a caller may be strict or lenient as it needs.
#ifndef PELORIN_PELORIN_ENGINE_ANSWER_H_
#define PELORIN_PELORIN_ENGINE_ANSWER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

struct AnswerPoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct AnswerCandidate {
  std::string plate;
  double confidence = 0;
  bool matches_template = false;
};

struct AnswerPlate {
  std::string plate;  // the best reading
  double confidence = 0;
  bool matches_template = false;
  int32_t plate_index = 0;
  std::string region;  // empty when none was told
  double region_confidence = 0;
  double processing_time_ms = 0;
  std::vector<AnswerPoint> coordinates;       // the corners, in the answer's order (four from our engine)
  std::vector<AnswerCandidate> candidates;    // best first
};

struct AnswerRegion {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct EngineAnswer {
  // The text is one valid JSON document (valid UTF-8, numbers within a
  // double's range) whose root is an object.
  bool is_object = false;
  // Its "data_type" is "alpr_results": an answer to a recognition.
  bool recognition = false;

  // The first thing that keeps the answer from the format, in reading order;
  // empty when there is none. Only text that is no JSON object, a
  // "data_type" that is no string, and in recognition answers the members
  // every plate needs are looked at:
  //  - "Invalid JSON answer": not one valid JSON document;
  //  - "Invalid class typecast": a root that is no object, a value of
  //    another JSON type than required (a "results", "coordinates" or
  //    "candidates" that is no array, an element of them that is no object);
  //  - "'<text>' is not a valid integer value": a whole number within int32
  //    is required (plate_index, matches_template, a corner's x and y) and
  //    the number written <text> is not one (2.0 and 1e2 are whole);
  //  - "Member \"<key>\" missing in answer": "processing_time_ms",
  //    "results", and every member of a plate, a corner or a candidate.
  // A plate's points after the fourth are read but not looked at.
  std::string problem;
  // The plates read before the problem was met (all of them without one).
  size_t complete_plates = 0;

  int32_t img_width = 0;  // 0 when the engine could not read the picture
  int32_t img_height = 0;
  // The engine's time for the whole answer; none when the member is missing
  // or no number.
  std::optional<double> processing_time_ms;
  std::vector<AnswerRegion> regions_of_interest;
  std::vector<AnswerPlate> plates;
  // The engine's "error" member when there is one: its text, or empty when
  // it is no string.
  std::optional<std::string> error;
};

// Numbers are read independently of the locale; doubles are the nearest to
// the written decimal. Integer members that are not whole are cut towards
// zero and kept within int32 (and noted as a problem where required).
// Duplicate members: the first counts.
EngineAnswer ReadEngineAnswer(std::string_view json);

}  // namespace pelorin

#endif  // PELORIN_PELORIN_ENGINE_ANSWER_H_
