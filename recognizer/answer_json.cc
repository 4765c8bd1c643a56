#include "recognizer/answer_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pelorin::recognizer {
namespace {

// A small JSON writer: commas are the caller's, texts escaped, numbers in
// the shortest form that reads back exactly, '.' whatever the locale.
class JsonText {
 public:
  void Raw(std::string_view text) { out_ += text; }

  void Text(std::string_view text) {
    out_ += '"';
    for (char c : text) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += kHex[(c >> 4) & 0xF];
            out_ += kHex[c & 0xF];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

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

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) || (lead == 0xF0 && byte(1) < 0x90) ||
      (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return length;
}

// Texts come from recognition; whatever they hold, the answer stays valid
// UTF-8: a byte that starts no well-formed sequence becomes U+FFFD.
void Utf8Safe(std::string_view text, JsonText& json) {
  std::string clean;
  clean.reserve(text.size());
  while (!text.empty()) {
    size_t length = Utf8Length(text);
    if (length == 0) {
      clean += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      clean.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  json.Text(clean);
}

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
    Utf8Safe(best.text, json);
    json.Raw(",\"confidence\":");
    json.Number(best.confidence);
    json.Raw(best.matches_template ? ",\"matches_template\":1" : ",\"matches_template\":0");
    json.Raw(",\"plate_index\":");
    json.Integer(static_cast<int64_t>(index));
    json.Raw(",\"region\":");
    Utf8Safe(plate.region, json);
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
      Utf8Safe(candidate.text, json);
      json.Raw(",\"confidence\":");
      json.Number(candidate.confidence);
      json.Raw(candidate.matches_template ? ",\"matches_template\":1}" : ",\"matches_template\":0}");
    }
    json.Raw("]}");
  }
  json.Raw("]");
  if (!answer.error.empty()) {
    json.Raw(",\"error\":");
    Utf8Safe(answer.error, json);
  }
  json.Raw("}");
  return json.Take();
}

}  // namespace pelorin::recognizer
