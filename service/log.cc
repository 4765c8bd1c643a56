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

}  // namespace

void SetLogName(std::string name) {
  std::lock_guard lock(LogMutex());
  LogName() = std::move(name);
}

int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Log(const std::string& line) {
  const int64_t now = EpochMs();
  const std::time_t seconds = static_cast<std::time_t>(now / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::lock_guard lock(LogMutex());
  std::fprintf(stderr, "%s.%03dZ %s: %s\n", stamp, static_cast<int>(now % 1000), LogName().c_str(), line.c_str());
  std::fflush(stderr);
}

}  // namespace pelorin::service
