#include "answer_json.h"

#include <algorithm>
#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace alpr {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Number(JsonWriter& writer, double value) {
  writer.Double(std::isfinite(value) ? value : 0.0);
}

void Text(JsonWriter& writer, const std::string& text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Key(JsonWriter& writer, const char* key) { writer.Key(key); }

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

  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  // Three decimals are finer than any confidence or time means.
  writer.SetMaxDecimalPlaces(3);
  writer.StartObject();
  Key(writer, "version");
  writer.Int(2);
  Key(writer, "data_type");
  writer.String("alpr_results");
  Key(writer, "epoch_time");
  writer.Int64(answer.epoch_time_ms);
  Key(writer, "img_width");
  writer.Int(answer.img_width);
  Key(writer, "img_height");
  writer.Int(answer.img_height);
  Key(writer, "processing_time_ms");
  Number(writer, answer.processing_time_ms);
  Key(writer, "regions_of_interest");
  writer.StartArray();
  if (!answer.region_of_interest.empty()) {
    const cv::Rect& roi = answer.region_of_interest;
    writer.StartObject();
    Key(writer, "x");
    writer.Int(roi.x);
    Key(writer, "y");
    writer.Int(roi.y);
    Key(writer, "width");
    writer.Int(roi.width);
    Key(writer, "height");
    writer.Int(roi.height);
    writer.EndObject();
  }
  writer.EndArray();
  Key(writer, "results");
  writer.StartArray();
  for (size_t index = 0; index < plates.size(); ++index) {
    const PlateReading& plate = *plates[index];
    const Candidate& best = plate.candidates.front();
    writer.StartObject();
    Key(writer, "plate");
    Text(writer, best.text);
    Key(writer, "confidence");
    Number(writer, best.confidence);
    Key(writer, "matches_template");
    writer.Int(best.matches_template ? 1 : 0);
    Key(writer, "plate_index");
    writer.Int(static_cast<int>(index));
    Key(writer, "region");
    Text(writer, plate.region);
    Key(writer, "region_confidence");
    Number(writer, plate.region_confidence);
    Key(writer, "processing_time_ms");
    Number(writer, plate.processing_time_ms);
    Key(writer, "requested_topn");
    writer.Int(static_cast<int>(topn));
    Key(writer, "coordinates");
    writer.StartArray();
    for (const cv::Point& corner : plate.corners) {
      writer.StartObject();
      Key(writer, "x");
      writer.Int(corner.x);
      Key(writer, "y");
      writer.Int(corner.y);
      writer.EndObject();
    }
    writer.EndArray();
    Key(writer, "candidates");
    writer.StartArray();
    for (size_t i = 0; i < plate.candidates.size() && i < topn; ++i) {
      const Candidate& candidate = plate.candidates[i];
      writer.StartObject();
      Key(writer, "plate");
      Text(writer, candidate.text);
      Key(writer, "confidence");
      Number(writer, candidate.confidence);
      Key(writer, "matches_template");
      writer.Int(candidate.matches_template ? 1 : 0);
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace alpr
