#include "pelorin/openalpr_result.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/json_reader.h"

using pelorin::JsonKind;
using pelorin::JsonValue;
using pelorin::JsonDocument;

namespace {

[[noreturn]] void ThrowTypecast() { throw std::runtime_error("Invalid class typecast"); }

[[noreturn]] void ThrowInteger(const std::string& text) {
  throw std::runtime_error("'" + text + "' is not a valid integer value");
}

JsonValue Member(const JsonValue& object, std::string_view key) {
  std::optional<JsonValue> value = object.Find(key);
  if (!value) throw std::runtime_error("Member \"" + std::string(key) + "\" missing in answer");
  return *value;
}

std::string ReadString(const JsonValue& value) {
  if (value.Kind() != JsonKind::kString) ThrowTypecast();
  return value.Text();
}

float ReadFloat(const JsonValue& value) {
  if (value.Kind() != JsonKind::kNumber) ThrowTypecast();
  const std::string& text = value.Text();
  float result = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error == std::errc::result_out_of_range) {
    // Beyond float range but within double range (the reader refuses
    // more): the nearest float is an infinity or a zero of that sign.
    double wide = 0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    if (std::fabs(wide) > std::numeric_limits<float>::max()) {
      return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(wide < 0 ? -1 : 1));
    }
    return static_cast<float>(wide);
  }
  if (error != std::errc() || end != text.data() + text.size()) ThrowTypecast();
  return result;
}

// The exact value of a JSON number's text when it is whole and within int32.
// Works on the decimal digits, so 1.0, 10e-1 and 0.1e1 are all 1 and no
// rounding of a binary fraction can turn 2.0000000001 into 2.
std::optional<int32_t> WholeNumber(const std::string& text) {
  size_t pos = 0;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  std::string digits;
  int64_t exponent = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') digits += text[pos++];
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      digits += text[pos++];
      --exponent;
    }
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exponent_negative = text[pos++] == '-';
    int64_t written = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Saturate: anything this far out is no int32 anyway.
      if (written < 1'000'000'000) written = written * 10 + (text[pos] - '0');
      ++pos;
    }
    exponent += exponent_negative ? -written : written;
  }
  if (pos != text.size() || digits.empty()) return std::nullopt;

  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (exponent < 0) return std::nullopt;
  if (static_cast<int64_t>(digits.size()) + exponent > 10) return std::nullopt;
  int64_t magnitude = 0;
  for (char digit : digits) magnitude = magnitude * 10 + (digit - '0');
  for (int64_t i = 0; i < exponent; ++i) magnitude *= 10;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t ReadInteger(const JsonValue& value) {
  if (value.Kind() != JsonKind::kNumber) ThrowTypecast();
  std::optional<int32_t> whole = WholeNumber(value.Text());
  if (!whole) ThrowInteger(value.Text());
  return *whole;
}

// Only 0 and 1 carry a meaning; any other whole number counts as set.
bool ReadFlag(const JsonValue& value) { return ReadInteger(value) != 0; }

JsonValue RequireObject(const JsonValue& value) {
  if (!value.IsObject()) ThrowTypecast();
  return value;
}

JsonValue ArrayMember(const JsonValue& object, std::string_view key) {
  JsonValue value = Member(object, key);
  if (!value.IsArray()) ThrowTypecast();
  return value;
}

TOpenALPRPlate ReadPlate(const JsonValue& item) {
  RequireObject(item);
  TOpenALPRPlate plate;
  plate.Plate = ReadString(Member(item, "plate"));
  plate.Confidence = ReadFloat(Member(item, "confidence"));
  plate.MatchesTemplate = ReadFlag(Member(item, "matches_template"));
  plate.PlateIndex = ReadInteger(Member(item, "plate_index"));
  plate.Region = ReadString(Member(item, "region"));
  plate.RegionConfidence = ReadFloat(Member(item, "region_confidence"));
  plate.ProcessingTimeMs = ReadFloat(Member(item, "processing_time_ms"));

  const JsonValue coordinates = ArrayMember(item, "coordinates");
  // A plate has four corners; points beyond them are not looked at.
  for (size_t corner = 0; corner < coordinates.Size() && corner < plate.Coordinates.size(); ++corner) {
    const JsonValue point = RequireObject(coordinates.At(corner));
    plate.Coordinates[corner].X = ReadInteger(Member(point, "x"));
    plate.Coordinates[corner].Y = ReadInteger(Member(point, "y"));
  }

  const JsonValue candidates = ArrayMember(item, "candidates");
  for (size_t i = 0; i < candidates.Size(); ++i) {
    const JsonValue candidate = RequireObject(candidates.At(i));
    std::string text = ReadString(Member(candidate, "plate"));
    const float confidence = ReadFloat(Member(candidate, "confidence"));
    const bool matches = ReadFlag(Member(candidate, "matches_template"));
    plate.AddCandidate(std::move(text), confidence, matches);
  }
  return plate;
}

}  // namespace

void TOpenALPRResult::ParseJSON(std::string_view AJSON) {
  if (AJSON.empty()) return;
  std::optional<JsonDocument> document = JsonDocument::Parse(AJSON);
  if (!document) throw std::runtime_error("Invalid JSON answer");
  const JsonValue root = RequireObject(document->Root());

  std::optional<JsonValue> data_type = root.Find("data_type");
  if (!data_type || ReadString(*data_type) != "alpr_results") return;

  FProcessingTimeMs = ReadFloat(Member(root, "processing_time_ms"));
  const JsonValue results = ArrayMember(root, "results");
  for (size_t i = 0; i < results.Size(); ++i) {
    // The plate joins only once everything in it has been read.
    FPlates.push_back(ReadPlate(results.At(i)));
  }
}
