#include "service/engine_answer.h"

#include <algorithm>
#include <climits>

#include "pelorin/engine_answer.h"

namespace pelorin::service {
namespace {

// Bounds of all the plate's points.
Box Bounds(const std::vector<AnswerPoint>& points) {
  if (points.empty()) return {};
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const AnswerPoint& point : points) {
    left = std::min(left, point.x);
    top = std::min(top, point.y);
    right = std::max(right, point.x);
    bottom = std::max(bottom, point.y);
  }
  return {left, top, right - left, bottom - top};
}

}  // namespace

double Overlap(const Box& a, const Box& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return 0;
  const double inter = static_cast<double>(right - left) * (bottom - top);
  const double uni = static_cast<double>(a.width) * a.height + static_cast<double>(b.width) * b.height - inter;
  return uni > 0 ? inter / uni : 0;
}

Sightings ReadSightings(std::string_view json) {
  Sightings sightings;
  const EngineAnswer answer = ReadEngineAnswer(json);
  if (!answer.is_object) {
    sightings.error = json.empty() ? "the engine gave no answer" : "the engine's answer is not a JSON object";
    return sightings;
  }
  if (answer.error) {
    sightings.error = answer.error->empty() ? "the engine reported an error" : *answer.error;
    return sightings;
  }
  // Older engines say nothing but leave the picture's size at zero.
  if (answer.img_width <= 0) {
    sightings.error = "the picture could not be decoded";
    return sightings;
  }
  for (const AnswerPlate& plate : answer.plates) {
    if (plate.plate.empty()) continue;
    PlateSighting sighting;
    sighting.plate = plate.plate;
    sighting.confidence = plate.confidence;
    sighting.region = plate.region;
    sighting.box = Bounds(plate.coordinates);
    for (const AnswerCandidate& candidate : plate.candidates) {
      sighting.candidates.push_back({candidate.plate, candidate.confidence});
    }
    sightings.plates.push_back(std::move(sighting));
  }
  return sightings;
}

}  // namespace pelorin::service
