/*
 * Open starts a reader thread that grabs without pause; Take sets wanted_ and sleeps until that
 * thread has decoded a frame, set fresh_ and woken it. mutex_ guards the flags, the count and
 * frame_, while grabbing and decoding run outside it. stop_ is atomic because the loop reads it
 * without the lock.
 */
#include "video_window/live_frames.h"

#include <utility>

#include <opencv2/core.hpp>

namespace pelorin::window {

LiveFrames::~LiveFrames() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

bool LiveFrames::Open(const std::string& url, int timeout_ms) {
  try {
    capture_.open(url, cv::CAP_FFMPEG,
                  {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, timeout_ms, cv::CAP_PROP_READ_TIMEOUT_MSEC, timeout_ms});
  } catch (const cv::Exception&) {
    return false;
  }
  if (!capture_.isOpened()) return false;
  reader_ = std::thread([this] { Read(); });
  return true;
}

void LiveFrames::Read() {
  cv::Mat frame;
  while (!stop_) {
    bool grabbed = false;
    try {
      grabbed = capture_.grab();
    } catch (const cv::Exception&) {
    }
    if (!grabbed) break;
    {
      std::lock_guard lock(mutex_);
      if (!wanted_ || fresh_) {
        ++dropped_;
        continue;
      }
    }
    bool retrieved = false;
    try {
      retrieved = capture_.retrieve(frame) && !frame.empty();
    } catch (const cv::Exception&) {
    }
    if (!retrieved) continue;
    std::lock_guard lock(mutex_);
    // Take moves the previous buffer out, so this copy gets a new one and leaves the caller's
    // picture alone.
    frame.copyTo(frame_);
    fresh_ = true;
    arrived_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

bool LiveFrames::Take(cv::Mat* frame, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  wanted_ = true;
  arrived_.wait_for(lock, wait, [this] { return fresh_ || ended_; });
  // After a timeout wanted_ stays true, so a later frame is kept for the next call.
  if (!fresh_) return false;
  *frame = std::move(frame_);
  fresh_ = false;
  wanted_ = false;
  return true;
}

bool LiveFrames::Ended() const {
  std::lock_guard lock(mutex_);
  // A frame kept before the end can still be taken.
  return ended_ && !fresh_;
}

int64_t LiveFrames::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace pelorin::window
