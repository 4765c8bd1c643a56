#include "recognizer/answer_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/json_text.h"

namespace pelorin::recognizer {
namespace {

// A small JSON writer: commas are the caller's, texts escaped, numbers in
// the shortest form that reads back exactly, '.' whatever the locale.
class JsonText {
 public:
  void Raw(std::string_view text) { out_ += text; }

  // Texts come from recognition; whatever they hold, the answer stays valid
  // UTF-8.
  void Text(std::string_view text) { AppendJsonString(out_, text); }

  void Integer(int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
  }

  // Three decimals are finer than any confidence or time means.
  void Number(double value) {
    if (!std::isfinite(value)) value = 0;
    value = std::round(value * 1000) / 1000;
    if (value == 0) value = 0;  // no "-0"
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
  }

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string WriteAnswerJson(const Answer& answer) {
  std::vector<const PlateReading*> plates;
  for (const PlateReading& plate : answer.plates) {
    if (!plate.candidates.empty()) plates.push_back(&plate);
  }
  std::stable_sort(plates.begin(), plates.end(), [](const PlateReading* a, const PlateReading* b) {
    return a->candidates.front().confidence > b->candidates.front().confidence;
  });
  const size_t topn = static_cast<size_t>(std::max(1, answer.requested_topn));

  JsonText json;
  json.Raw("{\"version\":2,\"data_type\":\"alpr_results\",\"epoch_time\":");
  json.Integer(answer.epoch_time_ms);
  json.Raw(",\"img_width\":");
  json.Integer(answer.img_width);
  json.Raw(",\"img_height\":");
  json.Integer(answer.img_height);
  json.Raw(",\"processing_time_ms\":");
  json.Number(answer.processing_time_ms);
  json.Raw(",\"regions_of_interest\":[");
  if (!answer.region_of_interest.empty()) {
    const cv::Rect& roi = answer.region_of_interest;
    json.Raw("{\"x\":");
    json.Integer(roi.x);
    json.Raw(",\"y\":");
    json.Integer(roi.y);
    json.Raw(",\"width\":");
    json.Integer(roi.width);
    json.Raw(",\"height\":");
    json.Integer(roi.height);
    json.Raw("}");
  }
  json.Raw("],\"results\":[");
  for (size_t index = 0; index < plates.size(); ++index) {
    const PlateReading& plate = *plates[index];
    const Candidate& best = plate.candidates.front();
    if (index > 0) json.Raw(",");
    json.Raw("{\"plate\":");
    json.Text(best.text);
    json.Raw(",\"confidence\":");
    json.Number(best.confidence);
    json.Raw(best.matches_template ? ",\"matches_template\":1" : ",\"matches_template\":0");
    json.Raw(",\"plate_index\":");
    json.Integer(static_cast<int64_t>(index));
    json.Raw(",\"region\":");
    json.Text(plate.region);
    json.Raw(",\"region_confidence\":");
    json.Number(plate.region_confidence);
    json.Raw(",\"processing_time_ms\":");
    json.Number(plate.processing_time_ms);
    json.Raw(",\"requested_topn\":");
    json.Integer(static_cast<int64_t>(topn));
    json.Raw(",\"coordinates\":[");
    for (size_t i = 0; i < plate.corners.size(); ++i) {
      json.Raw(i == 0 ? "{\"x\":" : ",{\"x\":");
      json.Integer(plate.corners[i].x);
      json.Raw(",\"y\":");
      json.Integer(plate.corners[i].y);
      json.Raw("}");
    }
    json.Raw("],\"candidates\":[");
    for (size_t i = 0; i < plate.candidates.size() && i < topn; ++i) {
      const Candidate& candidate = plate.candidates[i];
      json.Raw(i == 0 ? "{\"plate\":" : ",{\"plate\":");
      json.Text(candidate.text);
      json.Raw(",\"confidence\":");
      json.Number(candidate.confidence);
      json.Raw(candidate.matches_template ? ",\"matches_template\":1}" : ",\"matches_template\":0}");
    }
    json.Raw("]}");
  }
  json.Raw("]");
  if (!answer.error.empty()) {
    json.Raw(",\"error\":");
    json.Text(answer.error);
  }
  json.Raw("}");
  return json.Take();
}

}  // namespace pelorin::recognizer
