#include "base/settings.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace pelorin {
namespace {

std::string_view Trim(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

const std::string* Find(const Settings& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));
  }
  return lines;
}

SettingLine ReadSettingLine(std::string_view line) {
  SettingLine read;
  std::string_view content = line;
  if (size_t hash = content.find('#'); hash != std::string_view::npos) content = content.substr(0, hash);
  content = Trim(content);
  if (content.empty() || content.front() == ';') return read;
  const size_t eq = content.find('=');
  if (eq == std::string_view::npos || Trim(content.substr(0, eq)).empty()) {
    read.kind = SettingLine::Kind::kMalformed;
    return read;
  }
  read.kind = SettingLine::Kind::kEntry;
  read.key = Trim(content.substr(0, eq));
  read.value = Trim(content.substr(eq + 1));
  // No '=' comes before the comment or among the blanks trimmed off the
  // front, so this '=' is the line's first.
  const size_t written_eq = line.find('=');
  read.written_key = line.substr(0, written_eq);
  read.written_value = line.substr(written_eq + 1);
  return read;
}

Settings ParseSettings(std::string_view text, std::vector<int>* malformed) {
  Settings settings;
  int number = 0;
  for (std::string_view line : SplitLines(text)) {
    ++number;
    const SettingLine read = ReadSettingLine(line);
    if (read.kind == SettingLine::Kind::kMalformed && malformed != nullptr) malformed->push_back(number);
    if (read.kind == SettingLine::Kind::kEntry) settings[AsciiLower(read.key)] = std::string(read.value);
  }
  return settings;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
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

std::optional<bool> ParseBoolValue(std::string_view text) {
  const std::string word = AsciiLower(text);
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return std::nullopt;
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
  return value == nullptr ? fallback : ParseBoolValue(*value).value_or(fallback);
}

std::string SettingText(const Settings& settings, const std::string& key, const std::string& fallback) {
  const std::string* value = Find(settings, key);
  return value == nullptr ? fallback : *value;
}

}  // namespace pelorin
