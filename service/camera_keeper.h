// Cameras under leases. The keeper takes registered cameras while it has
// room (SET NX PX on the camera's lease key) and gives each to a reader
// thread with an engine of its own. A reader renews the lease every third
// of the lease time, only while this worker still holds it (a Lua check and
// PEXPIRE), and stops reading as soon as it may no longer hold it: lost to
// another worker, or unrenewed for a whole lease while Redis was away.
// A dead worker's cameras are taken by others once its leases lapse.
#ifndef PELORIN_SERVICE_CAMERA_KEEPER_H_
#define PELORIN_SERVICE_CAMERA_KEEPER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "service/passage_publishers.h"
#include "service/path_policy.h"
#include "service/redis_client.h"
#include "service/worker.h"

namespace pelorin::service {

class CameraKeeper {
 public:
  // publishers: where passages go besides the events stream, or null.
  CameraKeeper(const WorkerConfig& config, const EngineLibrary& library, WorkerCounters* counters,
               PassagePublishers* publishers = nullptr);
  ~CameraKeeper();  // stops and joins the readers still running
  CameraKeeper(const CameraKeeper&) = delete;
  CameraKeeper& operator=(const CameraKeeper&) = delete;

  // Takes cameras and writes the worker's figures until *stop. Then gives
  // the readers stop_grace_ms to end; returns false when one is still busy
  // (opening a stream that does not answer): its lease is given back, and
  // the process must exit without waiting for it.
  bool Run(const std::atomic<bool>& stop);

 private:
  struct Reader {
    std::string url;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> failed;
    std::shared_ptr<std::string> failure;  // why it would not open; read once finished
    std::thread thread;
  };
  void Reap(int64_t now_ms);
  void TakeCameras(const std::atomic<bool>& stop, int64_t now_ms);
  void WriteMetrics(int64_t now_ms);
  void TrimAnsweredJobs(const std::string& last_delivered);
  // Logs what is wrong with a camera once for as long as it stays so.
  void Report(const std::string& name, const std::string& trouble);
  void ReleaseLease(const std::string& name);
  // Whether a camera set to play once ended, on this very URL.
  bool PlayedOnce(const std::string& name, const std::string& url);

  const WorkerConfig& config_;
  const EngineLibrary& library_;
  WorkerCounters* counters_;
  PassagePublishers* publishers_;
  RedisClient redis_;
  std::atomic<bool> readers_stop_{false};
  std::map<std::string, Reader> readers_;
  std::map<std::string, int64_t> retry_after_ms_;  // cameras that would not open here
  std::map<std::string, std::string> reported_;    // camera -> the trouble last logged
  AllowedRoots roots_;
  std::mt19937 random_;
  int64_t last_metrics_ms_ = 0;
  int64_t last_jobs_ = 0;
  int64_t last_frames_ = 0;
};

// The lease scripts: renew or release only while ARGV[1] holds KEYS[1].
inline constexpr const char* kRenewLeaseScript =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('PEXPIRE', KEYS[1], ARGV[2]) else return 0 end";
inline constexpr const char* kReleaseLeaseScript =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) else return 0 end";

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_CAMERA_KEEPER_H_
