// What the service needs from the engine's JSON answer, as a view over the
// one reader (pelorin/engine_answer.h): whether the picture was read at all
// (or the engine's own "error"), and each plate's readings and box. The
// answer text itself travels on unchanged to job results.
#ifndef PELORIN_SERVICE_ENGINE_ANSWER_H_
#define PELORIN_SERVICE_ENGINE_ANSWER_H_

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::service {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Box&) const = default;
};

// Intersection over union; 0 for empty boxes.
double Overlap(const Box& a, const Box& b);

struct Reading {
  std::string plate;
  double confidence = 0;
};

struct PlateSighting {
  std::string plate;
  double confidence = 0;
  std::string region;
  std::vector<Reading> candidates;  // best first, as the engine lists them
  Box box;                          // bounds of the four corners
};

struct Sightings {
  // Empty when the picture was read; otherwise why not: the engine's
  // "error" member, or what is wrong with the answer.
  std::string error;
  std::vector<PlateSighting> plates;  // those with a reading
};

// Lenient: whatever plates the answer holds are taken, whether or not the
// answer keeps to the format in every member.
Sightings ReadSightings(std::string_view json);

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_ENGINE_ANSWER_H_
