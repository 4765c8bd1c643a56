#include "pelorin/openalpr_result.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "pelorin/engine_answer.h"

namespace {

// The float nearest to the answer's number; beyond float range an infinity
// of that sign.
float NearestFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::fabs(value) > kLargest) {
    // Halfway between the largest float and the next power of two rounds up.
    const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    const float limit = std::fabs(value) >= halfway ? std::numeric_limits<float>::infinity()
                                                    : std::numeric_limits<float>::max();
    return std::copysign(limit, static_cast<float>(value < 0 ? -1 : 1));
  }
  return static_cast<float>(value);
}

TOpenALPRPlate ToPlate(const pelorin::AnswerPlate& read) {
  TOpenALPRPlate plate;
  plate.Plate = read.plate;
  plate.Confidence = NearestFloat(read.confidence);
  plate.MatchesTemplate = read.matches_template;
  plate.PlateIndex = read.plate_index;
  plate.Region = read.region;
  plate.RegionConfidence = NearestFloat(read.region_confidence);
  plate.ProcessingTimeMs = NearestFloat(read.processing_time_ms);
  // A plate has four corners; points beyond them are not looked at.
  for (size_t corner = 0; corner < read.coordinates.size() && corner < plate.Coordinates.size(); ++corner) {
    plate.Coordinates[corner].X = read.coordinates[corner].x;
    plate.Coordinates[corner].Y = read.coordinates[corner].y;
  }
  for (const pelorin::AnswerCandidate& candidate : read.candidates) {
    plate.AddCandidate(candidate.plate, NearestFloat(candidate.confidence), candidate.matches_template);
  }
  return plate;
}

}  // namespace

void TOpenALPRResult::ParseJSON(std::string_view AJSON) {
  if (AJSON.empty()) return;
  const pelorin::EngineAnswer answer = pelorin::ReadEngineAnswer(AJSON);
  // Only a recognition answer carries plates; another kind is no error
  // unless it cannot be told apart.
  if (!answer.recognition) {
    if (!answer.problem.empty()) throw std::runtime_error(answer.problem);
    return;
  }
  if (answer.processing_time_ms) FProcessingTimeMs = NearestFloat(*answer.processing_time_ms);
  // A plate joins only once everything in it has been read.
  for (size_t i = 0; i < answer.complete_plates; ++i) FPlates.push_back(ToPlate(answer.plates[i]));
  if (!answer.problem.empty()) throw std::runtime_error(answer.problem);
}
