// What the service reads from the engine's answers: read or not, and the
// plates with their boxes.
#include <gtest/gtest.h>

#include "service/engine_answer.h"

namespace pelorin::service {
namespace {

TEST(Sightings, TellsPicturesThatWereNotRead) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"", "the engine gave no answer"},
      {"{\"results\": [", "the engine's answer is not a JSON object"},
      {"[1, 2]", "the engine's answer is not a JSON object"},
      {R"({"data_type":"alpr_results","img_width":0,"img_height":0,"results":[]})", "the picture could not be decoded"},
      {R"({"data_type":"alpr_results","img_width":0,"results":[],"error":"not a JPEG, PNG or BMP picture"})",
       "not a JPEG, PNG or BMP picture"},
      {R"({"data_type":"alpr_results","img_width":640,"results":[],"error":""})", "the engine reported an error"},
      {R"({"data_type":"alpr_results","img_width":640,"results":[],"error":17})", "the engine reported an error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadSightings(c.json).error, c.error);
  }
}

TEST(Sightings, ReadsPlatesCandidatesAndBoxes) {
  const Sightings answer = ReadSightings(R"({"data_type":"alpr_results","img_width":640,"img_height":480,
    "results":[
      {"plate":"ABC123","confidence":91.5,"region":"ca",
       "coordinates":[{"x":110,"y":52},{"x":210,"y":50},{"x":212,"y":90},{"x":108,"y":93}],
       "candidates":[{"plate":"ABC123","confidence":91.5},{"plate":"A8C123","confidence":70.25}]},
      {"plate":"","confidence":10,"coordinates":[],"candidates":[]},
      {"plate":"XY99","confidence":60,"coordinates":[],"candidates":[]}]})");
  ASSERT_EQ(answer.error, "");
  ASSERT_EQ(answer.plates.size(), 2u) << "a plate without text has nothing to report";
  const PlateSighting& first = answer.plates[0];
  EXPECT_EQ(first.plate, "ABC123");
  EXPECT_DOUBLE_EQ(first.confidence, 91.5);
  EXPECT_EQ(first.region, "ca");
  EXPECT_EQ(first.box, (Box{108, 50, 104, 43}));
  ASSERT_EQ(first.candidates.size(), 2u);
  EXPECT_EQ(first.candidates[1].plate, "A8C123");
  EXPECT_DOUBLE_EQ(first.candidates[1].confidence, 70.25);
  EXPECT_EQ(answer.plates[1].box, Box{}) << "no corners, no box";
}

TEST(Sightings, OverlapOfBoxes) {
  struct Case {
    Box a, b;
    double overlap;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.0 / 150.0},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0},
      {{0, 0, 10, 10}, {2, 2, 5, 5}, 25.0 / 100.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Overlap(c.a, c.b), c.overlap);
}

}  // namespace
}  // namespace pelorin::service
