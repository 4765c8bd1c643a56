// The server's figures in the Prometheus text format: requests by status, a
// histogram of read latency, and the engines' queue and load at the moment.
#ifndef PELORIN_SERVER_METRICS_H_
#define PELORIN_SERVER_METRICS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pelorin::server {

// What the engine pool says when the figures are rendered.
struct PoolFigures {
  size_t engines = 0;
  size_t loaded = 0;
  size_t busy = 0;
  size_t waiting = 0;
};

class Metrics {
 public:
  // Every answered request, whatever its path.
  void CountRequest(int status);
  // The whole time of a POST /v1/read that reached the engine, in seconds.
  void ObserveRead(double seconds);
  std::string Render(const PoolFigures& pool) const;

  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.01, 0.025, 0.05, 0.1, 0.15, 0.25,
                                                      0.5,  1.0,   2.5,  5.0, 10.0, 30.0};

 private:
  mutable std::mutex mutex_;
  std::map<int, uint64_t> by_status_;
  std::array<uint64_t, kBuckets.size()> bucket_counts_{};  // not cumulative
  uint64_t read_count_ = 0;
  double read_sum_ = 0;
};

}  // namespace pelorin::server

#endif  // PELORIN_SERVER_METRICS_H_
