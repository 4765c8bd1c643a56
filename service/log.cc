#include "service/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace pelorin::service {
namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& LogName() {
  static std::string name = "pelorin";
  return name;
}

// Appends value with its control characters (newlines, NUL, escape
// sequences) written as \xNN, stopping once `out` holds `limit` bytes.
// Returns how many bytes of value were written.
size_t AppendEscaped(std::string* out, std::string_view value, size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t taken = 0;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool control = byte < 0x20 || byte == 0x7f;
    if (out->size() + (control ? 4 : 1) > limit) break;
    if (control) {
      out->append({'\\', 'x', kHex[byte >> 4], kHex[byte & 15]});
    } else {
      out->push_back(c);
    }
    ++taken;
  }
  return taken;
}

}  // namespace

void SetLogName(std::string name) {
  std::lock_guard lock(LogMutex());
  LogName() = std::move(name);
}

int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Quoted(std::string_view value, size_t limit) {
  std::string out;
  const size_t taken = AppendEscaped(&out, value, limit);
  if (taken < value.size()) out += "... (" + std::to_string(value.size()) + " bytes)";
  return out;
}

void Log(const std::string& line) {
  const int64_t now = EpochMs();
  const std::time_t seconds = static_cast<std::time_t>(now / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string safe;
  const size_t taken = AppendEscaped(&safe, line, kMaxLogLine);
  if (taken < line.size()) safe += " [cut: " + std::to_string(line.size()) + " bytes]";
  std::lock_guard lock(LogMutex());
  std::fprintf(stderr, "%s.%03dZ %s: %s\n", stamp, static_cast<int>(now % 1000), LogName().c_str(), safe.c_str());
  std::fflush(stderr);
}

}  // namespace pelorin::service
