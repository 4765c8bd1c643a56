#include "confidence_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace alpr {

std::optional<ConfidenceMap> ConfidenceMap::Parse(std::string_view text) {
  ConfidenceMap map;
  map.points_.push_back({0.0f, 0.0f});
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_spaces = [&] {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  };
  auto number = [&](float* value) {
    auto [next, ec] = std::from_chars(p, end, *value);
    if (ec != std::errc() || !std::isfinite(*value) || *value < 0 || *value > 100) return false;
    p = next;
    return true;
  };
  for (skip_spaces(); p < end; skip_spaces()) {
    std::pair<float, float> point;
    if (!number(&point.first) || p == end || *p++ != ':' || !number(&point.second)) return std::nullopt;
    if (p < end && *p != ' ' && *p != '\t') return std::nullopt;
    const std::pair<float, float>& last = map.points_.back();
    if (!(point.first > last.first && point.second > last.second)) return std::nullopt;
    map.points_.push_back(point);
  }
  if (map.points_.back().first >= 100 || map.points_.back().second >= 100) return std::nullopt;
  map.points_.push_back({100.0f, 100.0f});
  return map;
}

float ConfidenceMap::Apply(float raw) const {
  if (points_.empty()) return raw;
  if (!(raw > 0)) return 0;
  if (raw >= 100) return 100;
  auto above = std::upper_bound(points_.begin(), points_.end(), raw,
                                [](float value, const std::pair<float, float>& point) { return value < point.first; });
  const auto& [x1, y1] = *above;
  const auto& [x0, y0] = *(above - 1);
  return y0 + (y1 - y0) * (raw - x0) / (x1 - x0);
}

}  // namespace alpr
