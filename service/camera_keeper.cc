#include "service/camera_keeper.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "service/camera_reader.h"
#include "service/log.h"

namespace pelorin::service {
namespace {

std::string PerSecond(int64_t count, int64_t ms) {
  if (ms <= 0) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(count) * 1000.0 / static_cast<double>(ms));
  return text;
}

}  // namespace

CameraKeeper::CameraKeeper(const WorkerConfig& config, const EngineLibrary& library,
                           WorkerCounters* counters, PassagePublishers* publishers)
    : config_(config),
      library_(library),
      counters_(counters),
      publishers_(publishers),
      redis_(config.redis, 5000),
      roots_(config.allow_roots),
      random_(std::random_device{}()) {
  // The registry is read whole each round; a hash that big is an attack or
  // a mistake, and is refused rather than held.
  redis_.set_max_reply_bytes(64 << 20);
}

CameraKeeper::~CameraKeeper() {
  readers_stop_ = true;
  for (auto& [name, reader] : readers_) {
    if (reader.thread.joinable()) reader.thread.join();
  }
}

void CameraKeeper::Report(const std::string& name, const std::string& trouble) {
  std::string& last = reported_[name];
  if (last != trouble) Log("camera " + Quoted(name) + ": " + trouble);
  last = trouble;
}

void CameraKeeper::ReleaseLease(const std::string& name) {
  try {
    redis_.Command({"EVAL", kReleaseLeaseScript, "1", config_.LeaseKey(name), config_.worker_name});
  } catch (const std::exception& error) {
    Log("camera " + Quoted(name) + ": cannot release the lease (it lapses by itself): " + error.what());
  }
}

bool CameraKeeper::PlayedOnce(const std::string& name, const std::string& url) {
  // HGET alone: the worker's ACL (docs/service.md) grants no HMGET.
  if (Text(redis_.Command({"HGET", config_.CameraStatusKey(name), "state"}).get()) != "ended") return false;
  return Text(redis_.Command({"HGET", config_.CameraStatusKey(name), "url"}).get()) == url;
}

void CameraKeeper::Reap(int64_t now_ms) {
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (!*it->second.finished) {
      ++it;
      continue;
    }
    it->second.thread.join();
    // A camera that would not open here waits before this worker tries it
    // again; meanwhile another worker may have better luck. Each cause is
    // said once, not at every try.
    if (*it->second.failed) {
      retry_after_ms_[it->first] = now_ms + std::max<int64_t>(config_.camera_retry_ms, config_.lease_ms);
      Report(it->first, *it->second.failure);
    } else {
      reported_.erase(it->first);
    }
    it = readers_.erase(it);
    --counters_->cameras;
  }
}

void CameraKeeper::TakeCameras(const std::atomic<bool>& stop, int64_t now_ms) {
  if (static_cast<int64_t>(readers_.size()) >= config_.capacity) return;
  Reply all = redis_.Command({"HGETALL", config_.cameras_key});
  if (IsError(all.get())) throw std::runtime_error("HGETALL " + config_.cameras_key + ": " + ErrorText(all.get()));
  std::vector<std::pair<std::string, std::string>> cameras;
  for (size_t i = 0; i + 1 < all->elements; i += 2) {
    cameras.emplace_back(Text(all->element[i]), Text(all->element[i + 1]));
  }
  // In random order, so that workers starting together spread the cameras.
  std::shuffle(cameras.begin(), cameras.end(), random_);
  for (const auto& [name, url] : cameras) {
    if (stop || static_cast<int64_t>(readers_.size()) >= config_.capacity) return;
    if (readers_.count(name) != 0) continue;
    if (auto retry = retry_after_ms_.find(name); retry != retry_after_ms_.end()) {
      if (retry->second > now_ms) continue;
      retry_after_ms_.erase(retry);
    }
    // Refused here without a lease, so that no worker takes it in vain.
    CameraSource source;
    if (static_cast<int64_t>(name.size()) > config_.max_field_bytes ||
        static_cast<int64_t>(url.size()) > config_.max_field_bytes) {
      source.error = "refused: its name or URL is longer than " + std::to_string(config_.max_field_bytes) + " bytes";
    } else {
      source = CheckCameraUrl(url, roots_);
    }
    if (!source.error.empty()) {
      Report(name, source.error + " (" + Quoted(url) + ")");
      continue;
    }
    CameraSettings settings = ReadCameraSettings(redis_, config_.CameraSettingsKey(name), config_.max_field_bytes);
    if (settings.error.empty() && settings.once && !source.file) settings.error = "setting once: for file cameras only";
    if (!settings.error.empty()) {
      Report(name, "refused: " + settings.error);
      continue;
    }
    if (settings.once && PlayedOnce(name, url)) {
      Report(name, "played once; ended");
      continue;
    }
    Reply taken = redis_.Command({"SET", config_.LeaseKey(name), config_.worker_name, "NX", "PX",
                                  std::to_string(config_.lease_ms)});
    if (Text(taken.get()) != "OK") continue;
    // Looked at again under the lease: a reader that ended says so before
    // it gives the lease back.
    if (settings.once && PlayedOnce(name, url)) {
      ReleaseLease(name);
      continue;
    }
    const int64_t leased_ms = EpochMs();
    Log("camera " + Quoted(name) + ": leased");
    Reader& reader = readers_[name];
    reader.url = url;
    reader.finished = std::make_shared<std::atomic<bool>>(false);
    reader.failed = std::make_shared<std::atomic<bool>>(false);
    reader.failure = std::make_shared<std::string>();
    ++counters_->cameras;
    reader.thread = std::thread([this, name = name, url = url, source, settings = std::move(settings), leased_ms,
                                 finished = reader.finished, failed = reader.failed, failure = reader.failure] {
      bool opened = false;
      try {
        opened = ReadCamera(config_, library_, name, url, source, settings, leased_ms, counters_, publishers_,
                            readers_stop_, failure.get());
      } catch (const std::exception& error) {
        *failure = error.what();
      }
      *failed = !opened;
      *finished = true;
    });
  }
}

void CameraKeeper::WriteMetrics(int64_t now_ms) {
  const int64_t jobs = counters_->jobs;
  const int64_t frames = counters_->frames;
  const int64_t elapsed = now_ms - last_metrics_ms_;
  std::string pending = "-1";
  std::string lag = "-1";
  std::string last_delivered;
  Reply groups = redis_.Command({"XINFO", "GROUPS", config_.jobs_stream});
  for (size_t i = 0; groups && !IsError(groups.get()) && i < groups->elements; ++i) {
    const redisReply* group = groups->element[i];
    if (Text(Field(group, "name")) != config_.group) continue;
    pending = std::to_string(Integer(Field(group, "pending")).value_or(-1));
    lag = std::to_string(Integer(Field(group, "lag")).value_or(-1));  // nil while Redis cannot tell
    last_delivered = Text(Field(group, "last-delivered-id"));
  }
  TrimAnsweredJobs(last_delivered);
  std::vector<std::string> figures = {
      "HSET", config_.MetricsKey(), "worker", config_.worker_name, "jobs_per_s",
      PerSecond(jobs - last_jobs_, elapsed), "frames_per_s", PerSecond(frames - last_frames_, elapsed),
      "jobs_total", std::to_string(jobs), "frames_total", std::to_string(frames),
      "frames_dropped_total", std::to_string(counters_->dropped.load()), "events_total",
      std::to_string(counters_->events.load()), "cameras", std::to_string(counters_->cameras.load()),
      "job_threads", std::to_string(counters_->job_threads.load()),
      "pending", pending, "lag", lag, "updated_ms", std::to_string(now_ms)};
  if (publishers_ != nullptr) {
    const std::vector<std::string> published = publishers_->Figures();
    figures.insert(figures.end(), published.begin(), published.end());
  }
  redis_.Command(figures);
  // A worker that is gone leaves no figures behind for long.
  redis_.Command({"PEXPIRE", config_.MetricsKey(), std::to_string(3 * config_.metrics_interval_ms)});
  last_metrics_ms_ = now_ms;
  last_jobs_ = jobs;
  last_frames_ = frames;
}

void CameraKeeper::TrimAnsweredJobs(const std::string& last_delivered) {
  if (last_delivered.empty() || last_delivered == "0-0") return;
  // Entries older than both the oldest pending job and the group's last
  // delivery were delivered and acknowledged: answered, and only taking room
  // (pictures sent as bytes are large).
  Reply summary = redis_.Command({"XPENDING", config_.jobs_stream, config_.group});
  const std::string oldest_pending = Text(Element(summary.get(), 1));
  const std::string keep_from = oldest_pending.empty() ? last_delivered : oldest_pending;
  redis_.Command({"XTRIM", config_.jobs_stream, "MINID", keep_from});
}

bool CameraKeeper::Run(const std::atomic<bool>& stop) {
  const int64_t poll_ms = std::clamp<int64_t>(config_.lease_ms / 4, 50, 1000);
  last_metrics_ms_ = EpochMs();
  int64_t next_metrics_ms = last_metrics_ms_;
  bool reported_down = false;
  while (!stop) {
    const int64_t now = EpochMs();
    Reap(now);
    try {
      if (config_.capacity > 0) TakeCameras(stop, now);
      if (now >= next_metrics_ms) {
        WriteMetrics(now);
        next_metrics_ms = now + config_.metrics_interval_ms;
      }
      if (reported_down) Log("Redis reachable again");
      reported_down = false;
    } catch (const std::exception& error) {
      if (!reported_down) Log(std::string("cameras and figures: ") + error.what() + "; retrying");
      reported_down = true;
    }
    for (int64_t slept = 0; slept < poll_ms && !stop; slept += 25) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  readers_stop_ = true;
  // A reader ends within a frame, but one opening a stream that does not
  // answer waits out FFmpeg's time-out, which the stop cannot cut short.
  const int64_t deadline = EpochMs() + config_.stop_grace_ms;
  const auto all_finished = [&] {
    return std::all_of(readers_.begin(), readers_.end(), [](const auto& item) { return item.second.finished->load(); });
  };
  while (!all_finished() && EpochMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  bool all_stopped = true;
  for (auto& [name, reader] : readers_) {
    if (*reader.finished) {
      reader.thread.join();
      continue;
    }
    Log("camera " + Quoted(name) + ": still busy " + std::to_string(config_.stop_grace_ms) +
        " ms after the stop (opening a stream that does not answer); its lease is given back");
    ReleaseLease(name);
    reader.thread.detach();
    all_stopped = false;
  }
  readers_.clear();
  counters_->cameras = 0;
  return all_stopped;
}

}  // namespace pelorin::service
