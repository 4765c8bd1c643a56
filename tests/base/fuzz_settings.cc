// Feeds arbitrary text to the settings reader: every line is split where
// its '=' is, the key of each entry is among the settings, and the settings
// written back as `key = value` lines read as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether `part` is a view into `whole`.
bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<int> malformed;
  const pelorin::Settings settings = pelorin::ParseSettings(text, &malformed);
  const std::vector<std::string_view> lines = pelorin::SplitLines(text);
  Check(malformed.size() <= lines.size());
  for (std::string_view line : lines) {
    Check(line.find_first_of("\r\n") == std::string_view::npos);
    const pelorin::SettingLine read = pelorin::ReadSettingLine(line);
    if (read.kind != pelorin::SettingLine::Kind::kEntry) continue;
    Check(read.written_key.size() + 1 + read.written_value.size() == line.size());
    Check(line[read.written_key.size()] == '=');
    Check(!read.key.empty() && Inside(read.key, read.written_key) && Inside(read.value, read.written_value));
    Check(settings.contains(pelorin::AsciiLower(read.key)));
    // Numbers of any text are read or refused, never more.
    (void)pelorin::ParseIntValue(read.value);
    (void)pelorin::ParseDoubleValue(read.value);
    (void)pelorin::ParseNumberPairs(read.value, ',');
  }
  // A first empty line: a key may begin with what would be a byte order mark.
  std::string written = "\n";
  for (const auto& [key, value] : settings) written += key + " = " + value + "\n";
  Check(pelorin::ParseSettings(written) == settings);
  return 0;
}
