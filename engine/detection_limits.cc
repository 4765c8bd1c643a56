#include "engine/detection_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/file_bytes.h"
#include "pelorin/openalpr.h"

std::atomic<int32_t> MaxDetectionInputWidth = 1280;
std::atomic<int32_t> MaxDetectionInputHeight = 720;

namespace pelorin {

namespace {

constexpr uint64_t kMaxConfigurationBytes = uint64_t{1} << 20;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(AsciiLower(x)) < static_cast<unsigned char>(AsciiLower(y));
  });
}

bool StartsWithIgnoringCase(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (AsciiLower(line[i]) != AsciiLower(key[i])) return false;
  }
  return true;
}

std::vector<std::string> LoadLines(const std::string& file_name) {
  // Only a regular file, and a small one: a FIFO or /dev/zero named as the
  // configuration must neither block nor fill the memory.
  const std::vector<unsigned char> bytes = ReadRegularFile(file_name, kMaxConfigurationBytes);
  std::string content(bytes.begin(), bytes.end());
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + ((content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

int32_t ToInt32(std::string_view text) {
  // Blanks and control characters are every byte up to and including ' '.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // from_chars takes a minus but no plus; "+-5" must still fail.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') throw std::invalid_argument("not an integer");
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) throw std::invalid_argument("not an integer");
  return value;
}

// Stores the value of the first key line, in sorted order, into limit.
void ReadLimit(const std::vector<std::string>& sorted, std::string_view key, std::atomic<int32_t>& limit) {
  for (const std::string& line : sorted) {
    if (!StartsWithIgnoringCase(line, key)) continue;
    limit.store(ToInt32(std::string_view(line).substr(line.find('=') + 1)));
    return;
  }
}

}  // namespace

void ReadDetectionLimits(const std::string& config_file) noexcept {
  try {
    std::vector<std::string> lines = LoadLines(config_file);
    std::stable_sort(lines.begin(), lines.end(), LessIgnoringCase);
    ReadLimit(lines, "max_detection_input_width =", MaxDetectionInputWidth);
    ReadLimit(lines, "max_detection_input_height =", MaxDetectionInputHeight);
  } catch (...) {
    // The limits are a hint to the binding; the engine reads its own file.
  }
}

}  // namespace pelorin
