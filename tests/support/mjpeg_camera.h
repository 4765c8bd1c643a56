// An MJPEG camera over HTTP (multipart/x-mixed-replace) on 127.0.0.1, for
// the readers of live cameras.
#ifndef PELORIN_TESTS_SUPPORT_MJPEG_CAMERA_H_
#define PELORIN_TESTS_SUPPORT_MJPEG_CAMERA_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace pelorin::test_support {

// Serves `frames` JPEGs, one every `interval_ms`, then ends the stream;
// frames < 0 goes on until the camera is destroyed.
class MjpegCamera {
 public:
  MjpegCamera(std::vector<std::string> jpegs, int frames, int interval_ms) : jpegs_(std::move(jpegs)) {
    server_.Get("/cam.mjpg", [this, frames, interval_ms](const httplib::Request&, httplib::Response& response) {
      // The content provider is called again for each part after this handler has returned, so the
      // count lives in a shared_ptr the provider holds. It belongs to one request: a second reader
      // starts again at the first picture.
      auto sent = std::make_shared<int>(0);
      response.set_content_provider(
          "multipart/x-mixed-replace; boundary=frame", [this, sent, frames, interval_ms](size_t, httplib::DataSink& sink) {
            // Tested before a part is made, so frames == 0 ends the stream without sending one.
            // With a negative count, closing_ is what ends it.
            if ((frames >= 0 && *sent >= frames) || closing_) {
              sink.done();
              return true;
            }
            // Pictures repeat in turn: with two of them, parts 0, 1, 2 carry pictures 0, 1, 0. The
            // list must not be empty, or this divides by zero.
            const std::string& jpeg = jpegs_[static_cast<size_t>(*sent) % jpegs_.size()];
            const std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                     std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
            ++*sent;
            // Counted before the pause and the write, so a part whose write fails is included.
            ++frames_sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
            return sink.write(part.data(), part.size());
          });
    });
    // The port is bound before the thread starts, so url() is complete as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~MjpegCamera() {
    // Set before the server is stopped, so a provider still running ends its stream at its next
    // call and join() can return.
    closing_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cam.mjpg"; }
  int frames_sent() const { return frames_sent_; }

 private:
  std::vector<std::string> jpegs_;
  httplib::Server server_;
  std::atomic<bool> closing_{false};
  std::atomic<int> frames_sent_{0};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SUPPORT_MJPEG_CAMERA_H_
