// A live camera read on a thread of its own, as fast as it sends frames.
// The window takes a frame when it is ready for one: the first frame that
// arrives after it asked. The frames that arrive while it is busy are
// dropped (never converted to pixels) and counted, so the picture stays
// live however slow recognition is, and nothing queues.
#ifndef PELORIN_VIDEO_WINDOW_LIVE_FRAMES_H_
#define PELORIN_VIDEO_WINDOW_LIVE_FRAMES_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

namespace pelorin::window {

class LiveFrames {
 public:
  LiveFrames() = default;
  LiveFrames(const LiveFrames&) = delete;
  LiveFrames& operator=(const LiveFrames&) = delete;
  // Stops reading; waits for the frame being read (at most timeout_ms).
  ~LiveFrames();

  // Opens `url` through FFmpeg and starts reading it; timeout_ms bounds
  // opening and each wait for a frame. False when it cannot be opened.
  bool Open(const std::string& url, int timeout_ms);

  // The next frame, waiting at most `wait` for it; false when none came
  // meanwhile (or the stream has ended).
  bool Take(cv::Mat* frame, std::chrono::milliseconds wait);

  // The stream ended or failed: no frame will come.
  bool Ended() const;
  // Frames that came while no one asked for one.
  int64_t Dropped() const;

 private:
  void Read();

  cv::VideoCapture capture_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  bool wanted_ = false;  // the window waits for a frame
  bool fresh_ = false;   // frame_ arrived and is not taken yet
  bool ended_ = false;
  int64_t dropped_ = 0;
  cv::Mat frame_;
};

}  // namespace pelorin::window

#endif  // PELORIN_VIDEO_WINDOW_LIVE_FRAMES_H_
