#include "engine/detection_limits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "engine/file_bytes.h"
#include "pelorin/openalpr.h"

std::atomic<int32_t> MaxDetectionInputWidth = 1280;
std::atomic<int32_t> MaxDetectionInputHeight = 720;

namespace pelorin {

namespace {

constexpr uint64_t kMaxConfigurationBytes = uint64_t{1} << 20;

bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(AsciiLower(x)) < static_cast<unsigned char>(AsciiLower(y));
  });
}

// The binding's value: the whole text after the '=', comment included,
// stripped of every byte up to ' ' (blanks and control characters).
int32_t ToInt32(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // The shared reader lets a '+' stand before a '-'; the binding does not.
  if (text.starts_with("+-")) throw std::invalid_argument("not an integer");
  const std::optional<int> value = ParseIntValue(text);
  if (!value) throw std::invalid_argument("not an integer");
  return *value;
}

// Stores into `limit` the value of the limit's line: of the lines written
// "<name> =" from their first byte (the name in any case, one blank before
// the '='), the first in case-insensitive sorted order of whole lines, the
// earliest of equal ones. No such line leaves the limit as it is.
void ReadLimit(const std::vector<std::string_view>& lines, std::string_view name, std::atomic<int32_t>& limit) {
  const std::string written_key = std::string(name) + " ";
  std::optional<SettingLine> chosen;
  std::string_view chosen_line;
  for (std::string_view line : lines) {
    const SettingLine read = ReadSettingLine(line);
    if (read.kind != SettingLine::Kind::kEntry || !EqualsIgnoringCase(read.written_key, written_key)) continue;
    if (!chosen || LessIgnoringCase(line, chosen_line)) {
      chosen = read;
      chosen_line = line;
    }
  }
  if (chosen) limit.store(ToInt32(chosen->written_value));
}

}  // namespace

void ReadDetectionLimits(const std::string& config_file) noexcept {
  try {
    // Only a regular file, and a small one: a FIFO or /dev/zero named as the
    // configuration must neither block nor fill the memory.
    const std::vector<unsigned char> bytes = ReadRegularFile(config_file, kMaxConfigurationBytes);
    const std::string content(bytes.begin(), bytes.end());
    const std::vector<std::string_view> lines = SplitLines(content);
    ReadLimit(lines, "max_detection_input_width", MaxDetectionInputWidth);
    ReadLimit(lines, "max_detection_input_height", MaxDetectionInputHeight);
  } catch (...) {
    // The limits are a hint to the binding; the engine reads its own file.
  }
}

}  // namespace pelorin
