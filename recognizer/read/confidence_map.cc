/*
 * Builds a rising piecewise linear curve from text and reads confidences off it; without points,
 * values pass unchanged.
 */
#include "recognizer/read/confidence_map.h"

#include <algorithm>

#include "recognizer/config.h"

namespace pelorin::recognizer {

std::optional<ConfidenceMap> ConfidenceMap::Parse(std::string_view text) {
  std::optional<std::vector<std::pair<float, float>>> pairs = ParseNumberPairs(text, ':');
  if (!pairs) return std::nullopt;
  ConfidenceMap map;
  map.points_.push_back({0.0f, 0.0f});
  for (const auto& [raw, reported] : *pairs) {
    const auto& [last_raw, last_reported] = map.points_.back();
    // The negated test refuses NaN too, and strict rises keep Apply from dividing by zero.
    if (!(raw > last_raw && reported > last_reported && raw < 100 && reported < 100)) return std::nullopt;
    map.points_.push_back({raw, reported});
  }
  map.points_.push_back({100.0f, 100.0f});
  return map;
}

float ConfidenceMap::Apply(float raw) const {
  if (points_.empty()) return raw;
  if (!(raw > 0)) return 0;
  if (raw >= 100) return 100;
  // With raw strictly inside 0..100, the end points guarantee a neighbour on both sides. A single
  // point 80:60 turns raw 90 into 60 + 40 * 10 / 20 = 80.
  auto above = std::upper_bound(points_.begin(), points_.end(), raw,
                                [](float value, const std::pair<float, float>& point) { return value < point.first; });
  const auto& [x1, y1] = *above;
  const auto& [x0, y0] = *(above - 1);
  return y0 + (y1 - y0) * (raw - x0) / (x1 - x0);
}

}  // namespace pelorin::recognizer
