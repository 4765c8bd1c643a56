// One thread's share of the photo jobs: read through the consumer group,
// claim what dead workers left, answer, acknowledge.
#ifndef PELORIN_SERVICE_JOB_LOOP_H_
#define PELORIN_SERVICE_JOB_LOOP_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "service/engine.h"
#include "service/redis_client.h"
#include "service/worker.h"

namespace pelorin::service {

class JobLoop {
 public:
  JobLoop(const WorkerConfig& config, const EngineLibrary& library, WorkerCounters* counters);
  void Run(const std::atomic<bool>& stop);

 private:
  void EnsureGroup();
  // Claims jobs idle for claim_idle_ms at any consumer, this one included.
  void ClaimStale(const std::atomic<bool>& stop);
  int64_t Deliveries(const std::string& entry_id);
  void Handle(const StreamEntry& entry, int64_t deliveries);
  void DeadLetter(const StreamEntry& entry, const std::string& job_id, int64_t deliveries);
  void Answer(const StreamEntry& entry, const std::string& job_id, int64_t deliveries, const std::string& answer,
              const std::string& error);

  const WorkerConfig& config_;
  WorkerCounters* counters_;
  Engine engine_;
  RedisClient redis_;
  bool group_ready_ = false;
  std::string claim_cursor_ = "0-0";
  int64_t next_claim_ms_ = 0;
};

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_JOB_LOOP_H_
