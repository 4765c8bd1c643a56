#include "recognizer/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "base/file_reader.h"

namespace pelorin::recognizer {
namespace {

std::string_view Trim(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // ASCII only: the process locale must not change a key.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

const std::string* Find(const Settings& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &it->second;
}

}  // namespace

Settings ParseSettings(std::string_view text, std::vector<int>* malformed) {
  Settings settings;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));
    }
    ++number;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    const size_t eq = line.find('=');
    std::string_view key = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(0, eq));
    if (key.empty()) {
      if (malformed != nullptr) malformed->push_back(number);
      continue;
    }
    settings[Lower(key)] = std::string(Trim(line.substr(eq + 1)));
  }
  return settings;
}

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

std::optional<int> ParseIntValue(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int parsed = 0;
  auto [ptr, ec] = std::from_chars(first, last, parsed);
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return parsed;
}

std::optional<double> ParseDoubleValue(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  double parsed = 0;
  auto [ptr, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return parsed;
}

std::optional<std::vector<std::pair<float, float>>> ParseNumberPairs(std::string_view text, char separator) {
  std::vector<std::pair<float, float>> pairs;
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip_blanks = [&] {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  };
  auto number = [&](float* value) {
    skip_blanks();
    auto [next, ec] = std::from_chars(p, end, *value);
    if (ec != std::errc()) return false;
    p = next;
    return true;
  };
  for (skip_blanks(); p < end; skip_blanks()) {
    std::pair<float, float> pair;
    if (!number(&pair.first) || p == end || *p++ != separator || !number(&pair.second)) return std::nullopt;
    pairs.push_back(pair);
  }
  return pairs;
}

int SettingInt(const Settings& settings, const std::string& key, int fallback) {
  const std::string* value = Find(settings, key);
  return value == nullptr ? fallback : ParseIntValue(*value).value_or(fallback);
}

double SettingDouble(const Settings& settings, const std::string& key, double fallback) {
  const std::string* value = Find(settings, key);
  return value == nullptr ? fallback : ParseDoubleValue(*value).value_or(fallback);
}

bool SettingBool(const Settings& settings, const std::string& key, bool fallback) {
  const std::string* value = Find(settings, key);
  if (value == nullptr) return fallback;
  std::string word = Lower(*value);
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return fallback;
}

std::string SettingText(const Settings& settings, const std::string& key, const std::string& fallback) {
  const std::string* value = Find(settings, key);
  return value == nullptr ? fallback : *value;
}

EngineSettings ReadEngineSettings(const Settings& settings) {
  EngineSettings defaults;
  EngineSettings out;
  out.max_detection_input_width =
      std::max(0, SettingInt(settings, "max_detection_input_width", defaults.max_detection_input_width));
  out.max_detection_input_height =
      std::max(0, SettingInt(settings, "max_detection_input_height", defaults.max_detection_input_height));
  out.topn = std::max(1, SettingInt(settings, "topn", defaults.topn));
  out.detect_region = SettingBool(settings, "detect_region", defaults.detect_region);
  out.default_region = SettingText(settings, "default_region", defaults.default_region);
  out.prewarp = SettingText(settings, "prewarp", defaults.prewarp);
  out.max_image_megapixels =
      std::clamp(SettingInt(settings, "max_image_megapixels", defaults.max_image_megapixels), 1, 1024);
  out.mask_threshold = std::clamp(SettingInt(settings, "mask_threshold", defaults.mask_threshold), 0, 255);
  out.video_frame_gap_ms =
      std::clamp(SettingInt(settings, "video_frame_gap_ms", defaults.video_frame_gap_ms), 0, 60000);
  return out;
}

}  // namespace pelorin::recognizer
