// Live cameras against a real redis-server and a real worker: a file camera
// faster than recognition (frames are dropped and counted, and the reader
// keeps to the camera's clock), a file camera that plays once, cameras kept
// to a roi or a mask, an RTSP camera served by GStreamer, and an MJPEG
// camera over HTTP that stalls mid-stream. Labels: camera, distributed.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "service/log.h"
#include "service/redis_client.h"
#include "tests/service/redis_fixture.h"

namespace pelorin::service {
namespace {

using std::chrono::seconds;
using test_support::ChildProcess;
using test_support::FreePort;
using test_support::RedisServer;
using test_support::TempDir;
using test_support::WaitFor;
using test_support::WorkerProcess;

// The plates painted on the sample video.
const std::set<std::string> kSamplePlates = {"52HKT9", "TX482BV"};

std::string SamplePath(const std::string& name) { return std::string(ALPR_SAMPLE_DIR) + "/" + name; }

std::vector<cv::Mat> SampleFrames() {
  std::vector<cv::Mat> frames;
  cv::VideoCapture capture(SamplePath("video.mp4"), cv::CAP_FFMPEG);
  for (cv::Mat frame; capture.read(frame);) frames.push_back(frame.clone());
  return frames;
}

class CameraTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--redis", redis_.url(), "--lease-ms", "1500", "--metrics-interval-ms", "300",
                                     "--passage-gap-ms", "600", "--job-threads", "0", "--capacity", "1",
                                     "--camera-country", "eu", "--allow-root", dir_.path().string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::map<std::string, std::string> Hash(const std::string& key) {
    std::map<std::string, std::string> hash;
    Reply reply = client_.Command({"HGETALL", key});
    for (size_t i = 0; reply && reply->type == REDIS_REPLY_ARRAY && i + 1 < reply->elements; i += 2) {
      hash[Text(reply->element[i])] = Text(reply->element[i + 1]);
    }
    return hash;
  }

  int64_t Field(const std::string& key, const std::string& field) {
    const std::string value = Hash(key)[field];
    return value.empty() ? -1 : std::stoll(value);
  }

  // Plates of the events the camera published.
  std::set<std::string> Plates(const std::string& camera) {
    std::set<std::string> plates;
    for (const StreamEntry& event : ParseEntries(client_.Command({"XRANGE", "pelorin:events", "-", "+"}).get())) {
      const std::string* name = event.Find("camera");
      const std::string* plate = event.Find("plate");
      if (name != nullptr && plate != nullptr && *name == camera) plates.insert(*plate);
    }
    return plates;
  }

  RedisServer redis_;
  RedisClient client_{redis_.address(), 10000};
  TempDir dir_;
};

// A file camera at 100 frames a second: far faster than recognition on a
// 640x480 picture. The reader answers only the newest frame and counts the
// others as dropped; frames read and dropped together follow the camera's
// own clock (a reader that read every frame would play the video in slow
// motion, further behind the live picture each second).
TEST_F(CameraTest, AFasterCameraHasItsFramesDroppedAndCountedAndNeverLags) {
  const std::vector<cv::Mat> frames = SampleFrames();
  ASSERT_FALSE(frames.empty()) << "the build makes " << SamplePath("video.mp4");
  const std::string path = (dir_.path() / "fast.avi").string();
  {
    // Twice the sample's size, so that reading a frame surely takes longer
    // than the camera's 10 ms, on an idle machine too.
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 100, frames[0].size() * 2);
    ASSERT_TRUE(writer.isOpened());
    cv::Mat large;
    for (int loop = 0; loop < 10; ++loop) {
      for (const cv::Mat& frame : frames) {
        cv::resize(frame, large, frame.size() * 2, 0, 0, cv::INTER_LINEAR);
        writer.write(large);
      }
    }
  }
  cv::VideoCapture check(path, cv::CAP_FFMPEG);
  ASSERT_NEAR(check.get(cv::CAP_PROP_FPS), 100, 0.5);
  check.release();

  // Every frame searched whole: frames that repeat would otherwise cost the
  // engine next to nothing, and it would keep up with the camera.
  const std::string config = (dir_.path() / "whole-frames.conf").string();
  {
    std::ifstream shipped(SamplePath("openalpr.conf"));
    ASSERT_TRUE(shipped) << SamplePath("openalpr.conf");
    std::ofstream(config) << shipped.rdbuf() << "\nvideo_motion_gating = 0\nvideo_tracking = 0\n";
  }
  client_.Command({"HSET", "pelorin:cameras", "fast", path});
  WorkerProcess worker("only", Args({"--config", config}));
  const std::string status_key = "pelorin:camera:fast:status";
  ASSERT_TRUE(WaitFor([&] { return Field(status_key, "frames") > 0; }, seconds(120))) << worker.log();
  const int64_t first_frame_ms = Field(status_key, "first_frame_ms");
  // Read on for a while: the status is written every third of the lease.
  ASSERT_TRUE(WaitFor([&] { return Field(status_key, "last_frame_ms") - first_frame_ms >= 4000; }, seconds(120)))
      << worker.log();
  const auto status = Hash(status_key);
  const int64_t read = std::stoll(status.at("frames"));
  const int64_t dropped = std::stoll(status.at("dropped"));
  const int64_t span_ms = std::stoll(status.at("last_frame_ms")) - first_frame_ms;
  EXPECT_GT(dropped, read) << "recognition takes longer than the camera's 10 ms per frame";
  // The camera showed about one frame per 10 ms; each was read or dropped.
  // (Loose: on a busy machine the grabber itself may be late.)
  EXPECT_GE(read + dropped, span_ms / 10 / 2) << "read " << read << ", dropped " << dropped << " in " << span_ms
                                              << " ms";
  EXPECT_LE(read + dropped, span_ms / 10 + 100);
  // What is answered is a frame grabbed moments before, not seconds.
  EXPECT_GE(std::stoll(status.at("lag_ms")), 0);
  EXPECT_LT(std::stoll(status.at("lag_ms")), 5000);
  EXPECT_EQ(status.at("state"), "reading");

  ASSERT_TRUE(WaitFor([&] { return Field("pelorin:metrics:only", "frames_dropped_total") >= dropped; }, seconds(30)));
  // Dropping frames does not blind the camera: its plates are published.
  ASSERT_TRUE(WaitFor([&] { return !Plates("fast").empty(); }, seconds(60))) << worker.log();
  for (const std::string& plate : Plates("fast")) EXPECT_EQ(kSamplePlates.count(plate), 1u) << plate;
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(60)), 0) << worker.log();
  EXPECT_THAT(worker.log(), ::testing::HasSubstr("frames dropped to stay live"));
  EXPECT_THAT(worker.log(), ::testing::ContainsRegex("camera fast: stopped after [0-9]+ frames \\([1-9][0-9]* dropped\\)"));
}

// Events the camera published, by plate.
std::map<std::string, int> PassagesByPlate(RedisClient& client, const std::string& camera) {
  std::map<std::string, int> plates;
  for (const StreamEntry& event : ParseEntries(client.Command({"XRANGE", "pelorin:events", "-", "+"}).get())) {
    const std::string* name = event.Find("camera");
    const std::string* plate = event.Find("plate");
    if (name != nullptr && plate != nullptr && *name == camera) ++plates[*plate];
  }
  return plates;
}

// The sample video (60 frames, 12 a second) as a file camera set to play
// once: its passages are published, its status says it ended, the lease is
// given back and it is not read again, by this worker or another, until its
// URL changes.
TEST_F(CameraTest, AFileCameraSetToPlayOncePublishesItsPassagesAndEnds) {
  const std::filesystem::path first = dir_.path() / "once.mp4";
  const std::filesystem::path second = dir_.path() / "again.mp4";
  std::filesystem::copy_file(SamplePath("video.mp4"), first);
  std::filesystem::copy_file(SamplePath("video.mp4"), second);
  client_.Command({"HSET", "pelorin:camera:gate:settings", "once", "1"});
  client_.Command({"HSET", "pelorin:cameras", "gate", first.string()});
  // A gap longer than a frame's recognition on a busy machine: one passage per plate.
  WorkerProcess worker("one", Args({"--passage-gap-ms", "4000"}));
  const std::string status_key = "pelorin:camera:gate:status";
  ASSERT_TRUE(WaitFor([&] { return Hash(status_key)["state"] == "ended"; }, seconds(120))) << worker.log();
  auto status = Hash(status_key);
  EXPECT_EQ(status["url"], first.string());
  EXPECT_EQ(status.count("worker"), 0u);
  EXPECT_GT(std::stoll(status.at("ended_ms")), 0);
  const int64_t read = std::stoll(status.at("frames"));
  const int64_t dropped = std::stoll(status.at("dropped"));
  EXPECT_GT(read, 0);
  // Each of the video's frames was read or dropped once at most: no replay.
  EXPECT_LE(read + dropped, 60) << "read " << read << ", dropped " << dropped;
  EXPECT_EQ(Integer(client_.Command({"EXISTS", "pelorin:camera:gate:lease"}).get()), 0);
  EXPECT_EQ(Integer(client_.Command({"TTL", status_key}).get()), -1) << "an ended status lasts";
  const std::map<std::string, int> published = PassagesByPlate(client_, "gate");
  EXPECT_EQ(published, (std::map<std::string, int>{{"52HKT9", 1}, {"TX482BV", 1}}));

  // A second worker with room, and time for both to look again: nobody
  // reads it anew.
  WorkerProcess other("two", Args({}));
  std::this_thread::sleep_for(seconds(4));
  EXPECT_EQ(Hash(status_key), status);
  EXPECT_EQ(PassagesByPlate(client_, "gate"), published);
  EXPECT_THAT(worker.log(), ::testing::HasSubstr("camera gate: played once to its end"));

  // Registered anew at another URL, it plays once more.
  client_.Command({"HSET", "pelorin:cameras", "gate", second.string()});
  ASSERT_TRUE(WaitFor([&] { return Hash(status_key)["url"] == second.string(); }, seconds(120)))
      << worker.log() << other.log();
  EXPECT_EQ(Hash(status_key)["state"], "ended");
  for (const auto& [plate, passages] : PassagesByPlate(client_, "gate")) EXPECT_EQ(passages, 2) << plate;
  worker.Signal(SIGTERM);
  other.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(60)), 0) << worker.log();
  EXPECT_EQ(other.Wait(seconds(60)), 0) << other.log();
}

// The sample shows 52HKT9 in its left half and TX482BV in its right half.
// One camera searches only the left half (a roi in pixels), another only
// the right (a mask polygon in fractions): each publishes its own plate
// alone. A camera with a setting it cannot use is refused with the reason.
TEST_F(CameraTest, ARoiOrAMaskKeepsACameraToItsPartOfThePicture) {
  std::filesystem::copy_file(SamplePath("video.mp4"), dir_.path() / "cars.mp4");
  const std::string path = (dir_.path() / "cars.mp4").string();
  client_.Command({"HSET", "pelorin:camera:left:settings", "once", "1", "roi", "0,0,320,480"});
  client_.Command({"HSET", "pelorin:camera:right:settings", "once", "true", "mask",
                   "0.5,0.0 1.0,0.0 1.0,1.0 0.5,1.0"});
  client_.Command({"HSET", "pelorin:camera:wrong:settings", "roi", "0,0,-5,5"});
  client_.Command({"HSET", "pelorin:cameras", "left", path, "right", path, "wrong", path});
  WorkerProcess worker("only", Args({"--capacity", "2", "--passage-gap-ms", "4000"}));
  for (const std::string camera : {"left", "right"}) {
    ASSERT_TRUE(WaitFor([&] { return Hash("pelorin:camera:" + camera + ":status")["state"] == "ended"; },
                        seconds(180)))
        << camera << "\n" << worker.log();
  }
  EXPECT_EQ(PassagesByPlate(client_, "left"), (std::map<std::string, int>{{"52HKT9", 1}}));
  EXPECT_EQ(PassagesByPlate(client_, "right"), (std::map<std::string, int>{{"TX482BV", 1}}));
  EXPECT_TRUE(Hash("pelorin:camera:wrong:status").empty());
  // Said once the worker looks at it: with both readers running it has no room to.
  const std::string refusal = "camera wrong: refused: setting roi: \"-5\" is not a number";
  EXPECT_TRUE(WaitFor([&] { return worker.log().find(refusal) != std::string::npos; }, seconds(60))) << worker.log();
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(60)), 0) << worker.log();
}

#ifdef PELORIN_RTSP_SERVER_PATH
// The sample video served over RTSP by GStreamer, re-encoded to H.264: the
// worker reads the stream and publishes a passage of the sample's plates.
TEST_F(CameraTest, AnRtspCameraPublishesThePlatesItShows) {
  const int port = FreePort();
  ChildProcess server({PELORIN_RTSP_SERVER_PATH, std::to_string(port), SamplePath("video.mp4")});
  ASSERT_TRUE(WaitFor([&] { return server.log().find("serving rtsp://") != std::string::npos || !server.running(); },
                      seconds(30)));
  ASSERT_TRUE(server.running()) << server.log();
  client_.Command({"HSET", "pelorin:cameras", "street", "rtsp://127.0.0.1:" + std::to_string(port) + "/cam"});
  // Opening takes the server a few seconds (a pipeline per client), longer
  // than the short lease of the other tests allows FFmpeg (a third of it).
  WorkerProcess worker("only", Args({"--lease-ms", "15000"}));
  ASSERT_TRUE(WaitFor([&] { return !Plates("street").empty(); }, seconds(120))) << worker.log() << server.log();
  for (const std::string& plate : Plates("street")) EXPECT_EQ(kSamplePlates.count(plate), 1u) << plate;
  const auto status = Hash("pelorin:camera:street:status");
  EXPECT_EQ(status.at("worker"), "only");
  EXPECT_GT(std::stoll(status.at("frames")), 0);
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(60)), 0) << worker.log();
}
#endif

// An MJPEG camera (multipart/x-mixed-replace over HTTP) that sends a few
// frames on each connection, then nothing more, keeping the connection open.
class StallingMjpegCamera {
 public:
  StallingMjpegCamera(std::vector<std::string> jpegs, int frames_before_stall) : jpegs_(std::move(jpegs)) {
    server_.Get("/cam.mjpg", [this, frames_before_stall](const httplib::Request&, httplib::Response& response) {
      ++connections_;
      auto sent = std::make_shared<int>(0);
      response.set_content_provider(
          "multipart/x-mixed-replace; boundary=frame", [this, sent, frames_before_stall](size_t, httplib::DataSink& sink) {
            if (*sent >= frames_before_stall) {
              // The stall: silent, and the connection stays open.
              std::unique_lock lock(mutex_);
              ended_.wait_for(lock, seconds(120), [&] { return closing_; });
              return false;
            }
            const std::string& jpeg = jpegs_[static_cast<size_t>(*sent) % jpegs_.size()];
            const std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                     std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
            ++*sent;
            ++frames_sent_;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return sink.write(part.data(), part.size());
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a client that comes early waits in the backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StallingMjpegCamera() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ended_.notify_all();
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  int frames_sent() const { return frames_sent_; }

 private:
  std::vector<std::string> jpegs_;
  httplib::Server server_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool closing_ = false;
  std::atomic<int> connections_{0};
  std::atomic<int> frames_sent_{0};
  int port_ = 0;
  std::thread thread_;
};

TEST_F(CameraTest, AStalledMjpegCameraIsReportedAndReconnectedWithoutHoldingTheWorker) {
  std::vector<std::string> jpegs;
  for (const cv::Mat& frame : SampleFrames()) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", frame, bytes);
    jpegs.emplace_back(bytes.begin(), bytes.end());
    if (jpegs.size() == 10) break;
  }
  ASSERT_EQ(jpegs.size(), 10u);
  StallingMjpegCamera camera(jpegs, 40);
  ASSERT_GT(camera.port(), 0);
  client_.Command({"HSET", "pelorin:cameras", "door", "http://127.0.0.1:" + std::to_string(camera.port()) + "/cam.mjpg"});
  WorkerProcess worker("only", Args({}));
  const std::string status_key = "pelorin:camera:door:status";
  // The first connection's frames are read, then the stall is noticed
  // (FFmpeg's read time-out is a third of the lease), reported, and the
  // camera opened again: a second connection that sends frames anew.
  ASSERT_TRUE(WaitFor([&] { return Hash(status_key)["state"] == "stalled"; }, seconds(60))) << worker.log();
  EXPECT_GE(Field(status_key, "stalls"), 1);
  EXPECT_GT(Field(status_key, "frames"), 0);
  EXPECT_THAT(worker.log(), ::testing::HasSubstr("camera door: no frame from"));
  ASSERT_TRUE(WaitFor([&] { return camera.connections() >= 2; }, seconds(60))) << worker.log();
  const int64_t frames_before = Field(status_key, "frames");
  ASSERT_TRUE(WaitFor([&] { return Field(status_key, "frames") > frames_before; }, seconds(60))) << worker.log();
  // Stalls keep coming (each connection stalls) and each is survived.
  ASSERT_TRUE(WaitFor([&] { return Field(status_key, "stalls") >= 2; }, seconds(60))) << worker.log();
  // The lease was held throughout: the stall does not hold the reader.
  EXPECT_EQ(Text(client_.Command({"GET", "pelorin:camera:door:lease"}).get()), "only");
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(30)), 0) << worker.log();
  EXPECT_EQ(Integer(client_.Command({"EXISTS", "pelorin:camera:door:lease"}).get()), 0);
}

}  // namespace
}  // namespace pelorin::service
