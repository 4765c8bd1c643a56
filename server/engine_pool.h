// A fixed set of engine instances shared by the requests, one request on one
// instance at a time.
//
// Policy: every instance starts on the default country. Top-N, region
// detection and the default region are set on the leased instance for each
// request, and only when they differ from its last request (they are cheap
// setters). Switching the country reloads the engine's data, so a request
// takes an idle instance already on its country when there is one, and else
// switches the idle instance that has waited longest. Waiting requests are
// served in the order they came; when `max_waiting` already wait, a request
// is refused at once (the server's 429).
#ifndef PELORIN_SERVER_ENGINE_POOL_H_
#define PELORIN_SERVER_ENGINE_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelorin/engine_client.h"
#include "server/metrics.h"
#include "server/read_fields.h"

namespace pelorin::server {

struct PoolSettings {
  size_t engines = 1;
  size_t max_waiting = 4;
  std::string country = "us";
  std::string config_file;  // empty: the engine's installed one
  std::string runtime_dir;  // empty: the engine's installed one
};

class EnginePool {
  struct Slot;

 public:
  // Starts the instances one after another (each reads its data from disk).
  EnginePool(const EngineLibrary& library, const PoolSettings& settings);
  ~EnginePool();
  EnginePool(const EnginePool&) = delete;
  EnginePool& operator=(const EnginePool&) = delete;

  // One instance, the caller's until the lease ends.
  class Lease {
   public:
    Lease() = default;
    ~Lease() { Release(); }
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return slot_ != nullptr; }
    // Brings the instance to the request's options; empty when it is ready,
    // else why not (the country's data would not load: the instance goes
    // back to its former country).
    std::string Configure(const ReadFields& fields);
    EngineResponse Read(const void* bytes, size_t size, TAlprCRegionOfInterest region) const;
    void Release();

   private:
    friend class EnginePool;
    EnginePool* pool_ = nullptr;
    Slot* slot_ = nullptr;
  };

  enum class Outcome { kLeased, kQueueFull };
  // Waits, in turn, for an idle instance, preferring one on `country`.
  Outcome Acquire(const std::string& country, Lease* lease);

  PoolFigures Figures() const;
  // Every instance has its data loaded.
  bool AllLoaded() const;

 private:

  std::vector<std::unique_ptr<Slot>> slots_;
  size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint64_t> turns_;  // tickets of the waiting requests, first first
  uint64_t next_ticket_ = 0;
  uint64_t clock_ = 0;          // orders the instances by last use
};

}  // namespace pelorin::server

#endif  // PELORIN_SERVER_ENGINE_POOL_H_
