#include "server/metrics.h"

#include <cstdio>

namespace pelorin::server {
namespace {

std::string Number(double value, const char* format = "%.9g") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

void Metrics::CountRequest(int status) {
  std::lock_guard lock(mutex_);
  ++by_status_[status];
}

void Metrics::ObserveRead(double seconds) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) {
      ++bucket_counts_[i];
      break;
    }
  }
  ++read_count_;
  read_sum_ += seconds;
}

std::string Metrics::Render(const PoolFigures& pool) const {
  std::lock_guard lock(mutex_);
  std::string out;
  out += "# HELP pelorin_http_requests_total Requests answered, by HTTP status.\n";
  out += "# TYPE pelorin_http_requests_total counter\n";
  for (const auto& [status, count] : by_status_) {
    out += "pelorin_http_requests_total{code=\"" + std::to_string(status) + "\"} " + std::to_string(count) + "\n";
  }
  out += "# HELP pelorin_read_duration_seconds Time of a read request from its first byte to its answer.\n";
  out += "# TYPE pelorin_read_duration_seconds histogram\n";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    cumulative += bucket_counts_[i];
    out += "pelorin_read_duration_seconds_bucket{le=\"" + Number(kBuckets[i], "%g") + "\"} " + std::to_string(cumulative) +
           "\n";
  }
  out += "pelorin_read_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(read_count_) + "\n";
  out += "pelorin_read_duration_seconds_sum " + Number(read_sum_) + "\n";
  out += "pelorin_read_duration_seconds_count " + std::to_string(read_count_) + "\n";
  out += "# HELP pelorin_queue_depth Read requests waiting for an engine.\n";
  out += "# TYPE pelorin_queue_depth gauge\n";
  out += "pelorin_queue_depth " + std::to_string(pool.waiting) + "\n";
  out += "# HELP pelorin_engines_busy Engine instances reading a picture.\n";
  out += "# TYPE pelorin_engines_busy gauge\n";
  out += "pelorin_engines_busy " + std::to_string(pool.busy) + "\n";
  out += "# HELP pelorin_engines Engine instances, and of them those loaded.\n";
  out += "# TYPE pelorin_engines gauge\n";
  out += "pelorin_engines " + std::to_string(pool.engines) + "\n";
  out += "# TYPE pelorin_engines_loaded gauge\n";
  out += "pelorin_engines_loaded " + std::to_string(pool.loaded) + "\n";
  return out;
}

}  // namespace pelorin::server
