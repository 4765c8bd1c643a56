#include "service/engine_answer.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <climits>

namespace pelorin::service {
namespace {

std::string StringMember(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                          : std::string();
}

double NumberMember(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : 0.0;
}

Box Bounds(const rapidjson::Value& result) {
  const auto it = result.FindMember("coordinates");
  if (it == result.MemberEnd() || !it->value.IsArray() || it->value.Empty()) return {};
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const rapidjson::Value& point : it->value.GetArray()) {
    if (!point.IsObject()) continue;
    const int x = static_cast<int>(NumberMember(point, "x"));
    const int y = static_cast<int>(NumberMember(point, "y"));
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
  if (left > right || top > bottom) return {};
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

EngineAnswer ReadEngineAnswer(std::string_view json) {
  EngineAnswer answer;
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError() || !document.IsObject()) {
    answer.error = json.empty() ? "the engine gave no answer" : "the engine's answer is not a JSON object";
    return answer;
  }
  if (const auto error = document.FindMember("error"); error != document.MemberEnd()) {
    answer.error = error->value.IsString() ? error->value.GetString() : "the engine reported an error";
    if (answer.error.empty()) answer.error = "the engine reported an error";
    return answer;
  }
  // Older engines say nothing but leave the picture's size at zero.
  if (NumberMember(document, "img_width") <= 0) {
    answer.error = "the picture could not be decoded";
    return answer;
  }
  const auto results = document.FindMember("results");
  if (results == document.MemberEnd() || !results->value.IsArray()) return answer;
  for (const rapidjson::Value& result : results->value.GetArray()) {
    if (!result.IsObject()) continue;
    PlateSighting plate;
    plate.plate = StringMember(result, "plate");
    plate.confidence = NumberMember(result, "confidence");
    plate.region = StringMember(result, "region");
    plate.box = Bounds(result);
    if (const auto candidates = result.FindMember("candidates");
        candidates != result.MemberEnd() && candidates->value.IsArray()) {
      for (const rapidjson::Value& candidate : candidates->value.GetArray()) {
        if (candidate.IsObject()) {
          plate.candidates.push_back({StringMember(candidate, "plate"), NumberMember(candidate, "confidence")});
        }
      }
    }
    if (!plate.plate.empty()) answer.plates.push_back(std::move(plate));
  }
  return answer;
}

}  // namespace pelorin::service
