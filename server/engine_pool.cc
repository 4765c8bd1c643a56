/*
 * Lends engine instances to requests and tells each instance only the options that differ from
 * what it was last told. Acquire marks a slot busy and hands it over in a Lease; the holder calls
 * Configure, then Read, and Release puts the slot back and wakes the waiters. The pool's mutex
 * guards the busy flags, the queue of tickets and the clock. The engine itself is used without
 * that mutex, because the busy flag already keeps the slot to one holder.
 */
#include "server/engine_pool.h"

#include <algorithm>
#include <utility>

namespace pelorin::server {

struct EnginePool::Slot {
  Slot(const EngineLibrary& library, const PoolSettings& settings)
      : engine(library, settings.country, settings.config_file, settings.runtime_dir),
        country(settings.country),
        loaded(engine.IsLoaded()) {}

  EngineInstance engine;
  // What the instance was last told; touched only by the lease holder.
  std::string country;
  // -1 and the empty optional mean "not told yet". detect_region is an int so that -1 differs from
  // both false (0) and true (1).
  int topn = -1;
  int detect_region = -1;
  std::optional<std::string> default_region;
  // Guarded by the pool's mutex. `loaded` is kept here because asking the
  // engine would wait for a recognition under way on the instance.
  bool loaded = false;
  bool busy = false;
  uint64_t last_used = 0;
  std::string country_seen;  // `country` as the pool may read it
};

EnginePool::EnginePool(const EngineLibrary& library, const PoolSettings& settings)
    : max_waiting_(settings.max_waiting) {
  // A setting of 0 engines still makes one slot, so Acquire has something to wait for.
  for (size_t i = 0; i < std::max<size_t>(settings.engines, 1); ++i) {
    slots_.push_back(std::make_unique<Slot>(library, settings));
    slots_.back()->country_seen = settings.country;
  }
}

EnginePool::~EnginePool() = default;

EnginePool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}

EnginePool::Lease& EnginePool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // An instance already held goes back to the pool first, or its slot would stay busy for good.
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

void EnginePool::Lease::Release() {
  if (slot_ == nullptr) return;
  {
    std::lock_guard lock(pool_->mutex_);
    slot_->busy = false;
    slot_->last_used = ++pool_->clock_;
  }
  // All waiters are woken, since only the one at the front of the queue may go on and a single
  // wake-up could reach another.
  pool_->changed_.notify_all();
  slot_ = nullptr;
  pool_ = nullptr;
}

std::string EnginePool::Lease::Configure(const ReadFields& fields) {
  Slot& slot = *slot_;
  if (slot.country != fields.country) {
    const std::string former = slot.country;
    slot.engine.SetCountry(fields.country);
    bool loaded = slot.engine.IsLoaded();
    std::string problem;
    if (loaded) {
      slot.country = fields.country;
    } else {
      problem = "the engine could not load country " + fields.country;
      // The former country is loaded again, yet the problem is still returned: this request fails
      // while the instance stays usable for later ones.
      slot.engine.SetCountry(former);
      loaded = slot.engine.IsLoaded();
    }
    // The engine keeps its other options across a switch; ours are told anew
    // all the same, in case it did not.
    slot.topn = -1;
    slot.detect_region = -1;
    slot.default_region.reset();
    std::lock_guard lock(pool_->mutex_);
    slot.loaded = loaded;
    slot.country_seen = slot.country;
    if (!problem.empty()) return problem;
  }
  if (!slot.loaded) return "the engine is not loaded: its configuration or data could not be read";
  if (slot.topn != fields.topn) {
    slot.engine.SetTopN(fields.topn);
    slot.topn = fields.topn;
  }
  if (slot.detect_region != static_cast<int>(fields.detect_region)) {
    slot.engine.SetDetectRegion(fields.detect_region);
    slot.detect_region = fields.detect_region;
  }
  if (slot.default_region != fields.default_region) {
    slot.engine.SetDefaultRegion(fields.default_region);
    slot.default_region = fields.default_region;
  }
  return "";
}

EngineResponse EnginePool::Lease::Read(const void* bytes, size_t size, TAlprCRegionOfInterest region) const {
  return slot_->engine.RecognizeEncoded(bytes, static_cast<int64_t>(size), region);
}

EnginePool::Outcome EnginePool::Acquire(const std::string& country, Lease* lease) {
  // A lease still held is given back first; otherwise a caller holding the only instance would
  // wait for itself.
  lease->Release();
  std::unique_lock lock(mutex_);
  const auto idle = [&] {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return !slot->busy; });
  };
  // A newcomer skips the queue only when nobody waits, even if an instance is idle.
  if (!(turns_.empty() && idle())) {
    if (turns_.size() >= max_waiting_) return Outcome::kQueueFull;
    const uint64_t ticket = next_ticket_++;
    turns_.push_back(ticket);
    changed_.wait(lock, [&] { return turns_.front() == ticket && idle(); });
    turns_.pop_front();
  }
  Slot* chosen = nullptr;
  for (const auto& slot : slots_) {
    if (slot->busy) continue;
    const bool same = slot->country_seen == country;
    const bool chosen_same = chosen != nullptr && chosen->country_seen == country;
    // A matching country wins, then the lowest last_used. For "us" with idle slots us/5, eu/2 and
    // us/3, the first is taken, eu is passed over, and us/3 replaces us/5.
    if (chosen == nullptr || (same && !chosen_same) || (same == chosen_same && slot->last_used < chosen->last_used)) {
      chosen = slot.get();
    }
  }
  chosen->busy = true;
  lease->pool_ = this;
  lease->slot_ = chosen;
  lock.unlock();
  // The next in line may find another idle instance.
  changed_.notify_all();
  return Outcome::kLeased;
}

PoolFigures EnginePool::Figures() const {
  std::lock_guard lock(mutex_);
  PoolFigures figures;
  figures.engines = slots_.size();
  figures.waiting = turns_.size();
  for (const auto& slot : slots_) {
    figures.busy += slot->busy ? 1 : 0;
    figures.loaded += slot->loaded ? 1 : 0;
  }
  return figures;
}

bool EnginePool::AllLoaded() const {
  const PoolFigures figures = Figures();
  return figures.loaded == figures.engines;
}

}  // namespace pelorin::server
