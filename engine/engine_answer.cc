/*
 * Reads the engine's JSON answer into an EngineAnswer, keeping what is usable even when parts are
 * malformed. ReadEngineAnswer walks the document from the root and hands each result to ReadPlate;
 * both fetch members through one AnswerReader, which writes the first problem it meets into the
 * answer. Reading goes on after a problem, with zero or empty text for members that cannot be
 * used. Whether problems are noted depends on the reader's checking switch, so it has to be set
 * before the members it should govern are read.
 */
#include "pelorin/engine_answer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/json_reader.h"

namespace pelorin {
namespace {

constexpr const char* kTypecast = "Invalid class typecast";

// The exact value of a JSON number's text when it is whole and within int32.
// Works on the decimal digits, so 1.0, 10e-1 and 0.1e1 are all 1 and no
// rounding of a binary fraction can turn 2.0000000001 into 2.
std::optional<int32_t> WholeNumber(const std::string& text) {
  // The text is split into digits and a power of ten. For 12.50e1 the digits are 1250 and the
  // exponent is -2 + 1 = -1; dropping the trailing zero gives 125 with exponent 0, hence 125.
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
  // Zero whatever its exponent or sign. Leaving here also means that the loop below has a nonzero
  // digit to stop at.
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  // With the trailing zeros gone, a negative exponent is a true fraction: 1.5 arrives as 15 with
  // exponent -1.
  if (exponent < 0) return std::nullopt;
  // No int32 has more than ten digits. The bound also keeps the loops below short and the
  // magnitude under 10^10, well within int64, so 1e300 ends here.
  if (static_cast<int64_t>(digits.size()) + exponent > 10) return std::nullopt;
  int64_t magnitude = 0;
  for (char digit : digits) magnitude = magnitude * 10 + (digit - '0');
  for (int64_t i = 0; i < exponent; ++i) magnitude *= 10;
  const int64_t value = negative ? -magnitude : magnitude;
  // The sign is applied in int64 first, because the magnitude of -2147483648 does not fit an
  // int32.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The document reader admits no number beyond a double's range; one below
// it reads as zero.
double NumberValue(const std::string& text) {
  double value = 0;
  // from_chars ignores the locale, so the point is the decimal separator whatever the process has
  // set.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? value : 0.0;
}

// Cut towards zero, within int32.
int32_t CutToInt32(double value) {
  // Converting a double outside int32 is undefined, so both ends are handled before the cast. The
  // comparisons are negated so that a NaN would return here as well.
  if (!(value > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(value < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// Reads leniently and notes the first problem; `checking` is off where the
// format rules do not apply.
class AnswerReader {
 public:
  explicit AnswerReader(EngineAnswer& answer) : answer_(answer) {}

  void Note(std::string problem) {
    // The first problem wins. The count of complete plates is frozen with it: a plate is appended
    // only after it has been read, so a problem inside the third plate records 2.
    if (!checking_ || !answer_.problem.empty()) return;
    answer_.problem = std::move(problem);
    answer_.complete_plates = answer_.plates.size();
  }
  void Check(bool checking) { checking_ = checking; }
  bool checking() const { return checking_; }

  // The member, noted when required and missing.
  std::optional<JsonValue> Member(const JsonValue& object, std::string_view key, bool required) {
    std::optional<JsonValue> value = object.Find(key);
    if (!value && required) Note("Member \"" + std::string(key) + "\" missing in answer");
    return value;
  }

  std::string String(const JsonValue& object, std::string_view key, bool required = true) {
    std::optional<JsonValue> value = Member(object, key, required);
    if (!value) return {};
    if (value->Kind() != JsonKind::kString) {
      // An optional member of the wrong type is treated as absent, without a note.
      if (required) Note(kTypecast);
      return {};
    }
    return value->Text();
  }

  std::optional<double> Number(const JsonValue& object, std::string_view key, bool required = true) {
    std::optional<JsonValue> value = Member(object, key, required);
    if (!value) return std::nullopt;
    if (value->Kind() != JsonKind::kNumber) {
      if (required) Note(kTypecast);
      return std::nullopt;
    }
    return NumberValue(value->Text());
  }

  int32_t Integer(const JsonValue& object, std::string_view key, bool required = true) {
    std::optional<JsonValue> value = Member(object, key, required);
    if (!value) return 0;
    if (value->Kind() != JsonKind::kNumber) {
      if (required) Note(kTypecast);
      return 0;
    }
    // A number that is not a whole int32 is noted if required, yet still yields a value: 1.5 gives
    // 1 and 3000000000 gives 2147483647.
    if (std::optional<int32_t> whole = WholeNumber(value->Text())) return *whole;
    if (required) Note("'" + value->Text() + "' is not a valid integer value");
    return CutToInt32(NumberValue(value->Text()));
  }

  // The array member; nothing when missing or no array.
  std::optional<JsonValue> Array(const JsonValue& object, std::string_view key, bool required = true) {
    std::optional<JsonValue> value = Member(object, key, required);
    if (!value) return std::nullopt;
    if (!value->IsArray()) {
      if (required) Note(kTypecast);
      return std::nullopt;
    }
    return value;
  }

  // The array's element when it is an object; noted otherwise.
  std::optional<JsonValue> Object(const JsonValue& array, size_t index) {
    JsonValue element = array.At(index);
    // The caller gets nothing for a wrong element and goes on with the next, so one bad entry does
    // not end the array.
    if (element.IsObject()) return element;
    Note(kTypecast);
    return std::nullopt;
  }

 private:
  EngineAnswer& answer_;
  bool checking_ = true;
};

AnswerPlate ReadPlate(AnswerReader& reader, const JsonValue& item) {
  AnswerPlate plate;
  plate.plate = reader.String(item, "plate");
  plate.confidence = reader.Number(item, "confidence").value_or(0);
  // The flag is a number in the answer, and any nonzero value counts as true.
  plate.matches_template = reader.Integer(item, "matches_template") != 0;
  plate.plate_index = reader.Integer(item, "plate_index");
  plate.region = reader.String(item, "region");
  plate.region_confidence = reader.Number(item, "region_confidence").value_or(0);
  plate.processing_time_ms = reader.Number(item, "processing_time_ms").value_or(0);

  if (std::optional<JsonValue> coordinates = reader.Array(item, "coordinates")) {
    // Remembered rather than assumed to be on, since in other than recognition answers it is
    // already off and must stay off after this loop.
    const bool checking = reader.checking();
    for (size_t i = 0; i < coordinates->Size(); ++i) {
      // A plate has four corners; points beyond them are not looked at.
      if (i == 4) reader.Check(false);
      std::optional<JsonValue> point = reader.Object(*coordinates, i);
      if (!point) continue;
      AnswerPoint corner;
      corner.x = reader.Integer(*point, "x");
      corner.y = reader.Integer(*point, "y");
      // Points from the fifth on are still stored if they are objects; only their problems go
      // unnoted.
      plate.coordinates.push_back(corner);
    }
    reader.Check(checking);
  }

  if (std::optional<JsonValue> candidates = reader.Array(item, "candidates")) {
    for (size_t i = 0; i < candidates->Size(); ++i) {
      std::optional<JsonValue> element = reader.Object(*candidates, i);
      if (!element) continue;
      AnswerCandidate candidate;
      candidate.plate = reader.String(*element, "plate");
      candidate.confidence = reader.Number(*element, "confidence").value_or(0);
      candidate.matches_template = reader.Integer(*element, "matches_template") != 0;
      plate.candidates.push_back(std::move(candidate));
    }
  }
  return plate;
}

}  // namespace

EngineAnswer ReadEngineAnswer(std::string_view json) {
  EngineAnswer answer;
  AnswerReader reader(answer);
  std::optional<JsonDocument> document = JsonDocument::Parse(json);
  if (!document) {
    // Checking is on from the start, so this problem and a root that is no object are noted before
    // the kind of answer is known.
    reader.Note("Invalid JSON answer");
    return answer;
  }
  const JsonValue root = document->Root();
  if (!root.IsObject()) {
    reader.Note(kTypecast);
    return answer;
  }
  answer.is_object = true;

  // Looked up directly, so a missing data_type is no problem in itself. One of the wrong type has
  // to be noted here, before checking may be switched off below.
  if (std::optional<JsonValue> data_type = root.Find("data_type")) {
    if (data_type->Kind() != JsonKind::kString) {
      reader.Note(kTypecast);
    } else {
      answer.recognition = data_type->Text() == "alpr_results";
    }
  }
  // The format is looked at in recognition answers only.
  if (!answer.recognition) reader.Check(false);

  answer.processing_time_ms = reader.Number(root, "processing_time_ms");
  // Image size and regions are optional: when missing or of the wrong type they give zeros or an
  // empty list and no note.
  answer.img_width = reader.Integer(root, "img_width", false);
  answer.img_height = reader.Integer(root, "img_height", false);
  if (std::optional<JsonValue> regions = reader.Array(root, "regions_of_interest", false)) {
    for (size_t i = 0; i < regions->Size(); ++i) {
      const JsonValue region = regions->At(i);
      // An entry that is no object is dropped silently, unlike the entries of "results".
      if (!region.IsObject()) continue;
      answer.regions_of_interest.push_back(AnswerRegion{
          reader.Integer(region, "x", false), reader.Integer(region, "y", false),
          reader.Integer(region, "width", false), reader.Integer(region, "height", false)});
    }
  }
  if (std::optional<JsonValue> error = root.Find("error")) {
    // An error member that is not a string gives an empty text.
    answer.error = error->Kind() == JsonKind::kString ? error->Text() : std::string();
  }

  if (std::optional<JsonValue> results = reader.Array(root, "results")) {
    for (size_t i = 0; i < results->Size(); ++i) {
      std::optional<JsonValue> item = reader.Object(*results, i);
      // A plate with a problem is appended too; it then lies at or beyond index complete_plates.
      if (item) answer.plates.push_back(ReadPlate(reader, *item));
    }
  }
  // Without a problem every plate read counts as complete; otherwise Note has already set the
  // number.
  if (answer.problem.empty()) answer.complete_plates = answer.plates.size();
  return answer;
}

}  // namespace pelorin
