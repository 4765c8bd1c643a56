// One line per request on standard error: when, who, method, path, status,
// time and sizes. Never the picture's bytes.
#ifndef PELORIN_SERVER_ACCESS_LOG_H_
#define PELORIN_SERVER_ACCESS_LOG_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin::server {

// Control characters, '"', '\\', spaces and every byte outside printable
// ASCII become \xNN, so that a logged field is one word that cannot end the
// line, move a terminal's cursor or pass for another field. Longer fields
// are cut at `limit` bytes and end in "...".
std::string EscapeLogField(std::string_view text, size_t limit = 256);

struct LogEntry {
  std::string remote;  // address:port
  std::string method;
  std::string path;
  int status = 0;
  double milliseconds = -1;  // negative: not known
  size_t bytes_in = 0;       // request body
  size_t bytes_out = 0;      // answer body
};

// "pelorin-server: 127.0.0.1:5555 POST /v1/read 200 12.3ms in=1234 out=567\n"
std::string FormatLogLine(const LogEntry& entry);

// Writes the line with one write(2), so that lines of concurrent requests
// never interleave.
void WriteLogLine(const std::string& line);

}  // namespace pelorin::server

#endif  // PELORIN_SERVER_ACCESS_LOG_H_
