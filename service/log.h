// One line per event of note on standard error, with the time and the
// worker's name; lines from different threads never interleave.
#ifndef PELORIN_SERVICE_LOG_H_
#define PELORIN_SERVICE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::service {

void SetLogName(std::string name);
// Control characters are written as \xNN and a line longer than
// kMaxLogLine is cut, so that whatever a line quotes stays one line.
void Log(const std::string& line);

inline constexpr size_t kMaxLogLine = 4096;

// A value from outside (a job id, a path, a URL) as a log line quotes it:
// control characters escaped, at most `limit` bytes of it, the cut said.
std::string Quoted(std::string_view value, size_t limit = 200);

// Milliseconds since the Unix epoch: the times written into Redis.
int64_t EpochMs();

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_LOG_H_
