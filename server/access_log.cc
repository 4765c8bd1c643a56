/*
 * Builds one log line from a request's figures and writes it to standard error. FormatLogLine
 * escapes the texts and prints the numbers itself, so the one newline in the line is its own last
 * character.
 */
#include "server/access_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pelorin::server {

std::string EscapeLogField(std::string_view text, size_t limit) {
  std::string out;
  const bool cut = text.size() > limit;
  // The limit counts bytes before escaping, where one byte may grow to four: a limit of 16 gives
  // at most 16 * 4 + 3 = 67.
  if (cut) text = text.substr(0, limit);
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  if (out.empty()) out = "-";
  return out;
}

std::string FormatLogLine(const LogEntry& entry) {
  char time[32] = "-";
  if (entry.milliseconds >= 0) std::snprintf(time, sizeof time, "%.1fms", entry.milliseconds);
  return "pelorin-server: " + EscapeLogField(entry.remote, 64) + " " + EscapeLogField(entry.method, 16) + " " +
         EscapeLogField(entry.path) + " " + std::to_string(entry.status) + " " + time +
         " in=" + std::to_string(entry.bytes_in) + " out=" + std::to_string(entry.bytes_out) + "\n";
}

void WriteLogLine(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    // After a short write the loop goes on with the bytes from `done` onwards.
    const ssize_t wrote = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // a closed standard error loses the log, not the request
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace pelorin::server
