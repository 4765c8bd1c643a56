// A monotonic stopwatch counting in ticks of 100 nanoseconds.
#ifndef PELORIN_CONSOLE_STOPWATCH_H_
#define PELORIN_CONSOLE_STOPWATCH_H_

#include <chrono>
#include <cstdint>
#include <ratio>

namespace pelorin::console {

class Stopwatch {
 public:
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

  // Resets to zero and starts.
  void Start() { start_ = std::chrono::steady_clock::now(); }
  int64_t ElapsedTicks() const {
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline double TicksToMilliseconds(int64_t ticks) { return static_cast<double>(ticks) * 0.0001; }

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_STOPWATCH_H_
