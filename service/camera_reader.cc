#include "service/camera_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "pelorin/file_reader.h"
#include "service/camera_keeper.h"
#include "service/engine.h"
#include "service/engine_answer.h"
#include "service/log.h"
#include "service/passage_event.h"
#include "service/passages.h"
#include "service/redis_client.h"

namespace pelorin::service {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// How long a stopped camera's status stays to be looked at.
constexpr int64_t kStoppedStatusMs = 3600000;

// KEYS: status. ARGV: worker, now ms, expiry ms. Only while the status
// still names this worker.
constexpr const char* kStopStatusScript =
    "if redis.call('HGET', KEYS[1], 'worker') ~= ARGV[1] then return 0 end\n"
    "redis.call('HDEL', KEYS[1], 'worker')\n"
    "redis.call('HSET', KEYS[1], 'state', 'stopped', 'stopped_ms', ARGV[2])\n"
    "return redis.call('PEXPIRE', KEYS[1], ARGV[3])";

// KEYS: status. ARGV: worker, now ms, URL. A camera that played once:
// lasting, so that no worker reads it again while its URL stays.
constexpr const char* kEndStatusScript =
    "if redis.call('HGET', KEYS[1], 'worker') ~= ARGV[1] then return 0 end\n"
    "redis.call('HDEL', KEYS[1], 'worker')\n"
    "redis.call('HSET', KEYS[1], 'state', 'ended', 'ended_ms', ARGV[2], 'url', ARGV[3])\n"
    "return redis.call('PERSIST', KEYS[1])";

void Sleep(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class Camera {
 public:
  Camera(const WorkerConfig& config, const EngineLibrary& library, const std::string& name,
         const std::string& url, const CameraSource& source, const CameraSettings& settings,
         WorkerCounters* counters, PassagePublishers* publishers)
      : config_(config),
        name_(name),
        url_(url),
        source_(source),
        settings_(settings),
        counters_(counters),
        publishers_(publishers),
        crops_(config.events_crops || (publishers != nullptr && publishers->wants_crops())),
        redis_(config.redis, 5000),
        engine_(library, config.CameraCountry(), config.config_file, config.runtime_dir),
        tracker_(PassageOptions{config.passage_gap_ms, static_cast<double>(config.min_confidence), 0.3}),
        lease_key_(config.LeaseKey(name)),
        status_key_(config.CameraStatusKey(name)) {}

  ~Camera() {
    StopGrabbing();
    capture_.release();
    CloseFile();
  }

  bool Run(const std::atomic<bool>& stop, int64_t leased_ms, std::string* failure) {
    last_renewed_ms_ = leased_ms;
    next_renew_ms_ = leased_ms + config_.lease_ms / 3;
    if (!engine_.loaded()) {
      *failure = "the engine did not load for country " + config_.CameraCountry();
      Release();
      return false;
    }
    engine_.Configure(config_.CameraCountry(), 10, "");
    // Starting the engine may have taken a good part of the lease.
    if (EpochMs() >= next_renew_ms_ && !Renew(EpochMs(), leased_ms)) return true;
    if (const std::string error = Open(); !error.empty()) {
      *failure = "cannot open " + Quoted(url_) + ": " + error;
      Release();
      return false;
    }
    Log("camera " + name_ + ": reading " + Quoted(url_));
    // The camera is read on a thread of its own, always to its newest
    // frame; recognition takes the next one when it is free. A camera
    // faster than recognition loses frames, never time: what is answered
    // is live.
    grabber_ = std::thread([this, &stop] { Grab(stop); });
    bool lost = false;
    bool ended = false;
    int64_t taken = 0;  // the grabbed frame last recognised, by its number
    int64_t cuts_seen = 0;
    int64_t skipped_seen = 0;
    int64_t dropped_logged_ms = 0;
    bool stall_written = false;
    cv::Mat frame;
    cv::Mat bgr;
    while (!stop) {
      const int64_t now = EpochMs();
      if (now >= next_renew_ms_ && !Renew(now, leased_ms)) {
        lost = true;
        break;
      }
      int64_t number = 0;
      int64_t grabbed_ms = 0;
      int64_t cuts = 0;
      int64_t skipped = 0;
      {
        std::unique_lock lock(latest_.mutex);
        latest_.wanted = latest_.number <= taken;
        // Woken at least every 100 ms: the lease is renewed however the camera goes.
        latest_.changed.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return latest_.number > taken || latest_.cuts != cuts_seen || latest_.ended || stop; });
        ended = latest_.ended && latest_.number == taken;
        cuts = latest_.cuts;
        skipped = latest_.skipped;
        if (latest_.number > taken) {
          latest_.wanted = false;
          number = latest_.number;
          grabbed_ms = latest_.grabbed_ms;
          std::swap(frame, latest_.frame);
        }
      }
      if (cuts != cuts_seen) {
        // A cut: what was in view has passed, whatever comes next.
        Queue(tracker_.Flush());
        cuts_seen = cuts;
      }
      if (stalled_ != stall_written) {
        stall_written = stalled_;
        WriteStatus(false, leased_ms);
      }
      if (number == 0) {
        Publish();
        if (ended) break;
        continue;
      }
      // Frames grabbed while the engine was busy were never recognised.
      const int64_t lost_frames = (number - taken - 1) + (skipped - skipped_seen);
      skipped_seen = skipped;
      if (lost_frames > 0) {
        dropped_ += lost_frames;
        counters_->dropped += lost_frames;
        if (now - dropped_logged_ms >= 60000) {
          Log("camera " + name_ + ": recognition is slower than the camera; " + std::to_string(dropped_) +
              " frames dropped to stay live");
          dropped_logged_ms = now;
        }
      }
      taken = number;
      if (frame.type() == CV_8UC3 && frame.isContinuous()) {
        bgr = frame;
      } else if (frame.channels() == 1) {
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
      } else if (frame.channels() == 4) {
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
      } else {
        frame.convertTo(bgr, CV_8UC3);
      }
      if (!bgr.isContinuous()) bgr = bgr.clone();
      const std::optional<std::string> answer = Recognize(bgr);
      ++frames_;
      ++counters_->frames;
      last_frame_ms_ = grabbed_ms;
      lag_ms_ = EpochMs() - grabbed_ms;
      if (frames_ == 1) WriteStatus(true, leased_ms);
      if (answer) {
        Queue(tracker_.Update(ReadSightings(*answer).plates, grabbed_ms));
        // Encoded only when the reading improves: a few per passage.
        if (crops_) {
          tracker_.KeepCrops(grabbed_ms, [&](const Box& box) {
            return CropJpeg(bgr, box, static_cast<size_t>(config_.crop_max_bytes));
          });
        }
      }
      Publish();
    }
    StopGrabbing();
    Queue(tracker_.Flush());
    Publish();
    if (!outbox_.empty()) Log("camera " + name_ + ": " + std::to_string(outbox_.size()) + " events not published");
    if (ended) {
      // Said before the lease goes: whoever takes it next sees it ended.
      MarkEnded(leased_ms);
      Release();
      Log("camera " + name_ + ": played once to its end");
    } else {
      if (!lost) Release();
      MarkStopped();
    }
    Log("camera " + name_ + ": stopped after " + std::to_string(frames_) + " frames (" + std::to_string(dropped_) +
        " dropped)");
    return true;
  }

 private:
  // The newest frame grabbed, and how many were grabbed so far.
  struct Latest {
    std::mutex mutex;
    std::condition_variable changed;
    cv::Mat frame;
    int64_t number = 0;
    int64_t grabbed_ms = 0;
    int64_t skipped = 0;  // frames grabbed, never converted: dropped
    int64_t cuts = 0;     // times the picture broke off (end of file, failure)
    bool ended = false;   // a file played once came to its end
    bool wanted = true;   // the engine waits for the next frame
  };

  // The grabber's loop: reads frames as fast as the camera gives them (a
  // file at its own frame rate) into latest_, reopening on failure. A
  // stream that stalls fails the read after FFmpeg's time-out, and is
  // reported stalled and reopened.
  void Grab(const std::atomic<bool>& stop) {
    const auto stopping = [&] { return stop || grab_stop_; };
    int64_t next_frame_ms = EpochMs();
    int64_t failed_since_ms = 0;
    int64_t grabbed = 0;
    cv::Mat frame;
    while (!stopping()) {
      const int64_t now = EpochMs();
      // A file behind its own clock skips the frames already due without
      // converting them, as a live camera would have shown them meanwhile.
      if (frame_interval_ms_ > 0 && grabbed > 0 && next_frame_ms + frame_interval_ms_ <= now &&
          now - next_frame_ms < 1000 && capture_.grab()) {
        next_frame_ms += frame_interval_ms_;
        Hand(nullptr, false);
        continue;
      }
      // A frame the engine is not waiting for is grabbed (FFmpeg decodes
      // it, as the frames after it may need) but never converted to BGR:
      // it will be dropped.
      bool got = capture_.grab();
      bool convert = true;
      if (got) {
        std::lock_guard lock(latest_.mutex);
        convert = latest_.wanted;
      }
      if (got && convert) got = capture_.retrieve(frame) && !frame.empty();
      if (!got) {
        Hand(nullptr, true);
        if (source_.file && settings_.once && grabbed > 0 && failed_since_ms == 0) {
          // Played to its end: the reader finishes what it holds and stops.
          {
            std::lock_guard lock(latest_.mutex);
            latest_.ended = true;
          }
          latest_.changed.notify_one();
          return;
        }
        if (source_.file && grabbed > 0 && failed_since_ms == 0) {
          // The file ended: play it again, as a camera that goes on.
          capture_.release();
          grabbed = 0;
          failed_since_ms = Open().empty() ? 0 : now;
          next_frame_ms = EpochMs();
          continue;
        }
        if (failed_since_ms == 0) {
          Log("camera " + name_ + ": no frame from " + Quoted(url_) + "; reopening");
          failed_since_ms = now;
          stalled_ = true;
          ++stalls_;
        }
        capture_.release();
        for (int slept = 0; slept < 500 && !stopping(); slept += 25) Sleep(25);
        if (!stopping() && Open().empty()) {
          failed_since_ms = 0;
          grabbed = 0;
          next_frame_ms = EpochMs();
        }
        continue;
      }
      stalled_ = false;
      ++grabbed;
      Hand(convert ? &frame : nullptr, false);
      if (frame_interval_ms_ > 0) {
        next_frame_ms += frame_interval_ms_;
        const int64_t after = EpochMs();
        if (next_frame_ms < after - 1000) next_frame_ms = after;  // far behind: start the clock afresh
        while (!stopping() && EpochMs() < next_frame_ms) Sleep(std::min<int64_t>(25, next_frame_ms - EpochMs()));
      }
    }
  }

  // A frame grabbed and converted (taken from *frame), one grabbed and
  // never converted (null), or a cut.
  void Hand(cv::Mat* frame, bool cut) {
    std::lock_guard lock(latest_.mutex);
    if (cut) {
      ++latest_.cuts;
    } else if (frame == nullptr) {
      ++latest_.skipped;
    } else {
      ++latest_.number;
      latest_.grabbed_ms = EpochMs();
      latest_.frame = std::move(*frame);
      *frame = cv::Mat();  // the next read decodes into a buffer of its own
    }
    latest_.changed.notify_one();
  }

  // The engine's answer over the camera's roi and mask.
  std::optional<std::string> Recognize(const cv::Mat& bgr) {
    if (!settings_.mask.empty() && bgr.size() != mask_size_) {
      const cv::Mat mask = settings_.MaskFor(bgr.size());
      engine_.SetMask(std::vector<unsigned char>(mask.datastart, mask.dataend), mask.cols, mask.rows);
      mask_size_ = bgr.size();
    }
    if (!settings_.has_roi) return engine_.Raw(bgr.data, 3, bgr.cols, bgr.rows);
    const cv::Rect roi = settings_.RoiFor(bgr.size());
    return engine_.Raw(bgr.data, 3, bgr.cols, bgr.rows, TAlprCRegionOfInterest{roi.x, roi.y, roi.width, roi.height});
  }

  void StopGrabbing() {
    grab_stop_ = true;
    if (grabber_.joinable()) grabber_.join();
  }

  // Empty when the camera is open; else why not.
  std::string Open() {
    if (source_.file) {
      // Opened here first without blocking, and kept open: FFmpeg reads
      // this very file through /proc, so nothing swapped in after the
      // check (a FIFO, a device) reaches it.
      if (file_ < 0) {
        file_ = open(source_.open.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (file_ < 0) return std::strerror(errno);
        struct stat info {};
        if (fstat(file_, &info) != 0 || !S_ISREG(info.st_mode)) {
          CloseFile();
          return "not a regular file";
        }
      }
      capture_.open("/proc/self/fd/" + std::to_string(file_), cv::CAP_FFMPEG);
    } else {
      // A stream that stalls must not hold this reader past its lease:
      // FFmpeg gives up opening or reading after a third of it (its own
      // default is 30 s, longer than a lease).
      const int timeout_ms = static_cast<int>(std::clamp<int64_t>(config_.lease_ms / 3, 300, 30000));
      capture_.open(source_.open, cv::CAP_FFMPEG,
                    {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, timeout_ms, cv::CAP_PROP_READ_TIMEOUT_MSEC, timeout_ms});
    }
    if (!capture_.isOpened()) return source_.file ? "FFmpeg cannot read it" : "FFmpeg cannot open it";
    const double fps = capture_.get(cv::CAP_PROP_FPS);
    frame_interval_ms_ = source_.file && fps > 0 && fps <= 240 ? static_cast<int64_t>(1000.0 / fps) : 0;
    return {};
  }

  void CloseFile() {
    if (file_ >= 0) close(file_);
    file_ = -1;
  }

  // False when the camera is no longer this worker's to read.
  bool Renew(int64_t now, int64_t leased_ms) {
    try {
      Reply renewed = redis_.Command({"EVAL", kRenewLeaseScript, "1", lease_key_, config_.worker_name,
                                      std::to_string(config_.lease_ms)});
      if (IsError(renewed.get())) throw std::runtime_error(ErrorText(renewed.get()));
      if (Integer(renewed.get()).value_or(0) != 1) {
        Log("camera " + name_ + ": lease lost to another worker; stopping");
        return false;
      }
      last_renewed_ms_ = now;
      next_renew_ms_ = now + config_.lease_ms / 3;
      // The length first: a URL swapped for a huge value is not read.
      Reply length = redis_.Command({"HSTRLEN", config_.cameras_key, name_});
      Reply registered = Integer(length.get()).value_or(-1) == static_cast<int64_t>(url_.size())
                             ? redis_.Command({"HGET", config_.cameras_key, name_})
                             : Reply();
      if (!registered || Text(registered.get()) != url_) {
        Log("camera " + name_ + ": unregistered or moved; stopping");
        return false;
      }
      const CameraSettings now_set = ReadCameraSettings(redis_, config_.CameraSettingsKey(name_), config_.max_field_bytes);
      if (!now_set.error.empty() || now_set.fields != settings_.fields) {
        Log("camera " + name_ + ": its settings changed; stopping, to be read anew");
        return false;
      }
      WriteStatus(false, leased_ms);
      if (redis_down_) Log("camera " + name_ + ": Redis reachable again");
      redis_down_ = false;
    } catch (const std::exception& error) {
      if (!redis_down_) Log("camera " + name_ + ": cannot renew the lease: " + error.what());
      redis_down_ = true;
      next_renew_ms_ = now + 200;
      if (now - last_renewed_ms_ >= config_.lease_ms) {
        Log("camera " + name_ + ": lease unrenewed for a whole lease time; stopping");
        return false;
      }
    }
    return true;
  }

  void WriteStatus(bool first_frame, int64_t leased_ms) {
    try {
      std::vector<std::string> command = {"HSET", status_key_, "worker", config_.worker_name,
                                          "frames", std::to_string(frames_), "last_frame_ms",
                                          std::to_string(last_frame_ms_), "leased_ms", std::to_string(leased_ms),
                                          "dropped", std::to_string(dropped_), "lag_ms", std::to_string(lag_ms_),
                                          "state", stalled_ ? "stalled" : "reading", "stalls",
                                          std::to_string(stalls_.load())};
      if (first_frame) {
        command.insert(command.end(), {"first_frame_ms", std::to_string(last_frame_ms_)});
      }
      redis_.Command(command);
      // A status this camera left stopped expires; read again, it stays.
      redis_.Command({"PERSIST", status_key_});
    } catch (const std::exception&) {
      // Status is advisory; the next renewal writes it again.
    }
  }

  // The status names no worker once this one stops reading, and goes away
  // after a while: a camera removed for good leaves nothing behind. A
  // status another worker has written since is left alone.
  void MarkStopped() {
    try {
      redis_.Command({"EVAL", kStopStatusScript, "1", status_key_, config_.worker_name, std::to_string(EpochMs()),
                      std::to_string(kStoppedStatusMs)});
    } catch (const std::exception&) {
      // Advisory, as above; a status left behind names a worker whose lease has lapsed.
    }
  }

  void MarkEnded(int64_t leased_ms) {
    try {
      WriteStatus(false, leased_ms);
      redis_.Command({"EVAL", kEndStatusScript, "1", status_key_, config_.worker_name, std::to_string(EpochMs()), url_});
    } catch (const std::exception& error) {
      Log("camera " + name_ + ": cannot say that it ended (it may be played again): " + error.what());
    }
  }

  void Queue(std::vector<Passage> passages) {
    for (const Passage& passage : passages) {
      Log("camera " + name_ + ": plate " + passage.plate + " passed (" + std::to_string(passage.frames) + " frames)");
      Fields fields = PassageFields(name_, config_.worker_name, passage);
      const std::string id = NewPassageId();
      if (config_.events_crops) {
        fields.emplace_back("id", id);
        if (!passage.crop_jpeg.empty()) fields.emplace_back("crop_jpeg", passage.crop_jpeg);
      }
      outbox_crop_bytes_ += CropBytes(fields);
      outbox_.push_back(std::move(fields));
      if (publishers_ != nullptr) publishers_->Offer(name_, id, passage);
    }
    // Bounded while Redis is away: the oldest go first.
    // Crops count by their bytes too: 64 MiB of them at most.
    while (outbox_.size() > 10000 || outbox_crop_bytes_ > (size_t{64} << 20)) PopEvent();
  }

  void Publish() {
    if (outbox_.empty() || (redis_down_ && EpochMs() < next_renew_ms_)) return;
    try {
      while (!outbox_.empty()) {
        std::vector<std::string> command = {"XADD", config_.events_stream, "MAXLEN", "~",
                                            std::to_string(config_.results_maxlen), "*"};
        for (const auto& [key, value] : outbox_.front()) {
          command.push_back(key);
          command.push_back(value);
        }
        Reply added = redis_.Command(command);
        if (IsError(added.get())) throw std::runtime_error(ErrorText(added.get()));
        PopEvent();
        ++counters_->events;
      }
    } catch (const std::exception& error) {
      if (!redis_down_) Log("camera " + name_ + ": cannot publish events: " + error.what());
      redis_down_ = true;
    }
  }

  static size_t CropBytes(const Fields& fields) {
    return fields.back().first == "crop_jpeg" ? fields.back().second.size() : 0;
  }

  void PopEvent() {
    outbox_crop_bytes_ -= CropBytes(outbox_.front());
    outbox_.pop_front();
  }

  void Release() {
    try {
      redis_.Command({"EVAL", kReleaseLeaseScript, "1", lease_key_, config_.worker_name});
    } catch (const std::exception& error) {
      Log("camera " + name_ + ": cannot release the lease (it lapses by itself): " + error.what());
    }
  }

  const WorkerConfig& config_;
  std::string name_;
  std::string url_;
  CameraSource source_;
  CameraSettings settings_;
  cv::Size mask_size_;  // the frame size the engine's mask was drawn for
  WorkerCounters* counters_;
  PassagePublishers* publishers_;
  bool crops_;
  RedisClient redis_;
  Engine engine_;
  PassageTracker tracker_;
  std::string lease_key_;
  std::string status_key_;
  cv::VideoCapture capture_;
  int file_ = -1;
  int64_t frame_interval_ms_ = 0;
  int64_t frames_ = 0;
  int64_t dropped_ = 0;  // frames the camera showed that were never recognised
  int64_t lag_ms_ = 0;   // from grabbing the last frame recognised to its answer
  int64_t last_frame_ms_ = 0;
  int64_t last_renewed_ms_ = 0;
  int64_t next_renew_ms_ = 0;
  bool redis_down_ = false;
  std::deque<Fields> outbox_;
  Latest latest_;
  std::thread grabber_;
  std::atomic<bool> grab_stop_{false};
  std::atomic<bool> stalled_{false};  // the stream gave no frame; being reopened
  std::atomic<int64_t> stalls_{0};
  size_t outbox_crop_bytes_ = 0;
};

}  // namespace

bool ReadCamera(const WorkerConfig& config, const EngineLibrary& library, const std::string& name,
                const std::string& url, const CameraSource& source, const CameraSettings& settings,
                int64_t leased_ms, WorkerCounters* counters, PassagePublishers* publishers,
                const std::atomic<bool>& stop, std::string* failure) {
  Camera camera(config, library, name, url, source, settings, counters, publishers);
  return camera.Run(stop, leased_ms, failure);
}

}  // namespace pelorin::service
