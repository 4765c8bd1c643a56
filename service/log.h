// One line per event of note on standard error, with the time and the
// worker's name; lines from different threads never interleave.
#ifndef PELORIN_SERVICE_LOG_H_
#define PELORIN_SERVICE_LOG_H_

#include <cstdint>
#include <string>

namespace pelorin::service {

void SetLogName(std::string name);
void Log(const std::string& line);

// Milliseconds since the Unix epoch: the times written into Redis.
int64_t EpochMs();

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_LOG_H_
