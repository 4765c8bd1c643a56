#include "recognizer/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "pelorin/file_reader.h"

namespace pelorin::recognizer {
namespace {

using Type = EngineKey::Type;
using OutOfRange = EngineKey::OutOfRange;
using S = EngineSettings;

constexpr double kIntMax = INT_MAX;

// Rows by type: each type fills its own kind of field.
constexpr EngineKey Int(std::string_view name, int S::*field, std::string_view fallback, double lo, double hi,
                        OutOfRange out_of_range = OutOfRange::kDefault) {
  return {name, Type::kInt, field, fallback, lo, hi, out_of_range, {}, 0};
}
constexpr EngineKey Number(std::string_view name, float S::*field, std::string_view fallback, double lo, double hi) {
  return {name, Type::kNumber, field, fallback, lo, hi, OutOfRange::kDefault, {}, 0};
}
constexpr EngineKey Flag(std::string_view name, bool S::*field, std::string_view fallback) {
  return {name, Type::kFlag, field, fallback, 0, 1, OutOfRange::kDefault, {}, 0};
}
constexpr EngineKey YesNo(std::string_view name, bool S::*field, std::string_view fallback) {
  return {name, Type::kYesNo, field, fallback, 0, 0, OutOfRange::kDefault, {}, 0};
}
constexpr EngineKey Text(std::string_view name, std::string S::*field, std::string_view fallback) {
  return {name, Type::kText, field, fallback, 0, 0, OutOfRange::kDefault, {}, 0};
}
constexpr EngineKey Choice(std::string_view name, std::string S::*field, std::string_view fallback,
                           std::string_view choices) {
  return {name, Type::kChoice, field, fallback, 0, 0, OutOfRange::kDefault, choices, 0};
}
constexpr EngineKey Pairs(std::string_view name, NumberPairs S::*field, std::string_view fallback, double lo,
                          double hi, int max_pairs) {
  return {name, Type::kPairs, field, fallback, lo, hi, OutOfRange::kDefault, {}, max_pairs};
}

constexpr OutOfRange kClamp = OutOfRange::kClamp;

// Every key of openalpr.conf, with its default as the file documents it.
constexpr EngineKey kKeys[] = {
    Int("max_detection_input_width", &S::max_detection_input_width, "1280", 0, kIntMax, kClamp),
    Int("max_detection_input_height", &S::max_detection_input_height, "720", 0, kIntMax, kClamp),
    Int("topn", &S::topn, "10", 1, kIntMax, kClamp),
    YesNo("detect_region", &S::detect_region, "0"),
    Text("default_region", &S::default_region, ""),
    Text("prewarp", &S::prewarp, ""),
    Int("max_image_megapixels", &S::max_image_megapixels, "64", 1, 1024, kClamp),
    Int("mask_threshold", &S::mask_threshold, "128", 0, 255, kClamp),
    Int("video_frame_gap_ms", &S::video_frame_gap_ms, "250", 0, 60000, kClamp),

    Int("detect_max_rows", &S::detect_max_rows, "16", 1, 100),
    Int("detect_min_char_height", &S::detect_min_char_height, "8", 4, 100),
    Flag("detect_plate_network", &S::detect_plate_network, "1"),
    Int("detect_max_plates", &S::detect_max_plates, "8", 0, 100),
    Int("detect_rows_per_plate", &S::detect_rows_per_plate, "2", 0, 100),
    Int("detect_rows_elsewhere", &S::detect_rows_elsewhere, "1", 0, 100),
    Int("detect_rows_elsewhere_width", &S::detect_rows_elsewhere_width, "400", 64, 10000),
    Number("detect_box_min_characters", &S::detect_box_min_characters, "30", 0, 100),
    Number("detect_box_plain_characters", &S::detect_box_plain_characters, "98", 0, 101),
    Pairs("detect_box_cuts", &S::detect_box_cuts, "0.06,0 0.03,0.05", -0.2, 1, 4),
    Choice("ocr_engine", &S::ocr_engine, "", "cnn tesseract"),
    Text("ocr_tessdata_dir", &S::ocr_tessdata_dir, ""),
    Flag("ocr_single_thread", &S::ocr_single_thread, "1"),
    Int("ocr_char_height", &S::ocr_char_height, "32", 12, 128),
    Number("ocr_crop_margin", &S::ocr_crop_margin, "0.15", 0, 2),
    Number("ocr_crop_plate_width", &S::ocr_crop_plate_width, "1.0", 0, 3),
    Flag("video_memory", &S::video_memory, "1"),
    Flag("video_motion_gating", &S::video_motion_gating, "1"),
    Int("video_motion_noise_floor", &S::video_motion_noise_floor, "16", 1, 255),
    Flag("video_tracking", &S::video_tracking, "1"),
    Int("video_reread_interval", &S::video_reread_interval, "12", 1, 10000),
    Number("ocr_missed_character_share", &S::ocr_missed_character_share, "0.3", 0, 1),
    Number("plate_min_confidence", &S::plate_min_confidence, "55", 0, 100),
    Number("plate_end_character_margin", &S::plate_end_character_margin, "6", -1, 100),
    Number("candidate_pattern_bonus", &S::candidate_pattern_bonus, "5", 1, 1000),
};

bool IsChoice(std::string_view choices, std::string_view word) {
  while (!choices.empty()) {
    const size_t end = choices.find(' ');
    if (choices.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    choices.remove_prefix(end + 1);
  }
  return false;
}

// Stores the key's value read from `text`; false, storing nothing, when the
// text is none of the key's type or out of a range that is not clamped.
bool Store(const EngineKey& key, std::string_view text, EngineSettings* out) {
  switch (key.type) {
    case Type::kInt: {
      const std::optional<int> value = ParseIntValue(text);
      if (!value) return false;
      const int lo = static_cast<int>(key.lo), hi = static_cast<int>(key.hi);
      if (key.out_of_range == OutOfRange::kDefault && (*value < lo || *value > hi)) return false;
      out->*std::get<int S::*>(key.field) = std::clamp(*value, lo, hi);
      return true;
    }
    case Type::kNumber: {
      // The range's ends as the tunables' own type; NaN is in no range.
      const std::optional<double> value = ParseDoubleValue(text);
      if (!value || !(*value >= static_cast<float>(key.lo) && *value <= static_cast<float>(key.hi))) return false;
      out->*std::get<float S::*>(key.field) = static_cast<float>(*value);
      return true;
    }
    case Type::kFlag: {
      // A whole number: "on" or "true" is no flag, and leaves the default.
      const std::optional<int> value = ParseIntValue(text);
      if (!value || (*value != 0 && *value != 1)) return false;
      out->*std::get<bool S::*>(key.field) = *value == 1;
      return true;
    }
    case Type::kYesNo: {
      const std::optional<bool> value = ParseBoolValue(text);
      if (!value) return false;
      out->*std::get<bool S::*>(key.field) = *value;
      return true;
    }
    case Type::kText:
      out->*std::get<std::string S::*>(key.field) = std::string(text);
      return true;
    case Type::kChoice:
      if (!text.empty() && !IsChoice(key.choices, text)) return false;
      out->*std::get<std::string S::*>(key.field) = std::string(text);
      return true;
    case Type::kPairs: {
      const std::optional<NumberPairs> pairs = ParseNumberPairs(text, ',');
      if (!pairs || pairs->size() > static_cast<size_t>(key.max_pairs)) return false;
      const float lo = static_cast<float>(key.lo), hi = static_cast<float>(key.hi);
      for (const auto& [x, y] : *pairs) {
        if (!(x >= lo && x <= hi && y >= lo && y <= hi)) return false;
      }
      out->*std::get<NumberPairs S::*>(key.field) = *pairs;
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> ReadTextFile(const std::string& path) {
  std::string content;
  if (!ReadWholeFile(path, kMaxTextFileBytes, &content).ok()) return std::nullopt;
  return content;
}

std::optional<Settings> ReadSettingsFile(const std::string& path, std::vector<int>* malformed) {
  std::optional<std::string> text = ReadTextFile(path);
  if (!text) return std::nullopt;
  return ParseSettings(*text, malformed);
}

EngineSettings::EngineSettings() {
  // Every default is a value of its key (tests read them all).
  for (const EngineKey& key : kKeys) Store(key, key.fallback, this);
}

std::span<const EngineKey> EngineKeys() { return kKeys; }

EngineSettings ReadEngineSettings(const Settings& settings) {
  EngineSettings out;
  for (const EngineKey& key : kKeys) {
    // A value not taken leaves the default.
    auto it = settings.find(std::string(key.name));
    if (it != settings.end()) Store(key, it->second, &out);
  }
  return out;
}

}  // namespace pelorin::recognizer
