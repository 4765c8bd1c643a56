// The service against a real redis-server and real worker processes: jobs
// survive killed workers and a restarted Redis, cameras move when their
// reader dies, bad pictures and failing jobs end without blocking the
// stream. Label: distributed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "pelorin_read/answer_lines.h"
#include "pelorin/engine_client.h"
#include "service/log.h"
#include "service/redis_client.h"
#include "tests/service/redis_fixture.h"
#include "tests/support/read_text.h"

namespace pelorin::service {
namespace {

using test_support::ReadText;

using test_support::ChildProcess;
using test_support::RedisServer;
using test_support::TempDir;
using test_support::WaitFor;
using test_support::WorkerProcess;
using std::chrono::seconds;

constexpr int kLeaseMs = 1500;
constexpr int kClaimIdleMs = 800;
constexpr int kMaxTries = 3;

std::string SamplePath(const std::string& name) { return std::string(ALPR_SAMPLE_DIR) + "/" + name; }

// The plates of an engine answer without the times that differ per call.
std::string PlatesOf(const std::string& answer) {
  rapidjson::Document document;
  document.Parse(answer.c_str());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("results")) return "<unreadable>";
  rapidjson::Value& results = document["results"];
  for (rapidjson::Value& result : results.GetArray()) {
    if (result.IsObject()) result.RemoveMember("processing_time_ms");
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  results.Accept(writer);
  return buffer.GetString();
}

class ServiceTest : public ::testing::Test {
 protected:
  // Arguments every worker of these tests gets: short times, so that
  // claims, leases and dead letters happen within seconds.
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--redis",         redis_.url(),
                                     "--lease-ms",      std::to_string(kLeaseMs),
                                     "--claim-idle-ms", std::to_string(kClaimIdleMs),
                                     "--max-tries",     std::to_string(kMaxTries),
                                     "--metrics-interval-ms", "300",
                                     "--passage-gap-ms", "600",
                                     "--allow-root", ALPR_SAMPLE_DIR,
                                     "--allow-root", pictures_.path().string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Pictures of the sample at several sizes: each one its own photograph.
  std::vector<std::string> MakePictures(int count, double smallest, double largest) {
    const cv::Mat sample = cv::imread(SamplePath("image.jpg"));
    EXPECT_FALSE(sample.empty()) << "the build makes " << SamplePath("image.jpg");
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const double scale = smallest + (largest - smallest) * i / std::max(1, count - 1);
      cv::Mat resized;
      cv::resize(sample, resized, cv::Size(), scale, scale, cv::INTER_AREA);
      const std::string path = (pictures_.path() / ("picture" + std::to_string(i) + ".jpg")).string();
      cv::imwrite(path, resized);
      paths.push_back(path);
    }
    return paths;
  }

  std::string AddJob(const std::vector<std::string>& fields) {
    const std::string id = "job-" + std::to_string(next_job_++);
    std::vector<std::string> command = {"XADD", "pelorin:jobs", "*", "id", id, "country", "us"};
    command.insert(command.end(), fields.begin(), fields.end());
    Reply reply = client_.Command(command);
    EXPECT_FALSE(IsError(reply.get())) << ErrorText(reply.get());
    return id;
  }

  std::vector<std::string> AddPathJobs(const std::vector<std::string>& paths) {
    std::vector<std::string> ids;
    for (const std::string& path : paths) ids.push_back(AddJob({"path", path}));
    return ids;
  }

  std::vector<StreamEntry> Range(const std::string& stream) {
    return ParseEntries(client_.Command({"XRANGE", stream, "-", "+"}).get());
  }

  // Every answer, by job id; a job answered twice has two.
  std::map<std::string, std::vector<StreamEntry>> Answers() {
    std::map<std::string, std::vector<StreamEntry>> answers;
    for (StreamEntry& entry : Range("pelorin:results")) {
      const std::string* job = entry.Find("job");
      if (job != nullptr) answers[*job].push_back(std::move(entry));
    }
    return answers;
  }

  bool AllAnswered(const std::vector<std::string>& ids) {
    try {
      const auto answers = Answers();
      return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return answers.count(id) != 0; });
    } catch (const RedisUnavailable&) {
      return false;
    }
  }

  int64_t Pending() {
    Reply reply = client_.Command({"XPENDING", "pelorin:jobs", "pelorin"});
    return Integer(Element(reply.get(), 0)).value_or(-1);
  }

  std::map<std::string, int64_t> PendingByConsumer() {
    std::map<std::string, int64_t> pending;
    Reply reply = client_.Command({"XPENDING", "pelorin:jobs", "pelorin"});
    const redisReply* consumers = Element(reply.get(), 3);
    for (size_t i = 0; consumers != nullptr && i < consumers->elements; ++i) {
      pending[Text(Element(consumers->element[i], 0))] = Integer(Element(consumers->element[i], 1)).value_or(0);
    }
    return pending;
  }

  // True once the worker's figures say its job thread reads the stream.
  bool Listening(const std::string& worker) { return Hash("pelorin:metrics:" + worker)["job_threads"] == "1"; }

  std::map<std::string, std::string> Hash(const std::string& key) {
    std::map<std::string, std::string> hash;
    Reply reply = client_.Command({"HGETALL", key});
    for (size_t i = 0; reply && reply->type == REDIS_REPLY_ARRAY && i + 1 < reply->elements; i += 2) {
      hash[Text(reply->element[i])] = Text(reply->element[i + 1]);
    }
    return hash;
  }

  RedisServer redis_;
  RedisClient client_{redis_.address(), 10000};
  TempDir pictures_;
  int next_job_ = 0;
};

TEST(ServicePrograms, VersionComesBeforeTheSettingsAreRead) {
  for (const auto& [path, name] : {std::pair{PELORIN_WORKER_PATH, "pelorin-worker"},
                                   std::pair{PELORIN_SUBMIT_PATH, "pelorin-submit"}}) {
    ChildProcess child({path, "--redis", "no-url", "--topn", "x", "--version"});
    EXPECT_EQ(child.Wait(seconds(20)), 0) << name;
    EXPECT_EQ(child.log(), std::string(name) + " (Pelorin) " PELORIN_VERSION "\n");
  }
}

TEST_F(ServiceTest, JobsOfAKilledWorkerAreClaimedAndEachAnsweredOnce) {
  const std::vector<std::string> pictures = MakePictures(6, 0.4, 0.6);
  std::vector<std::string> paths;
  for (int i = 0; i < 80; ++i) paths.push_back(pictures[i % pictures.size()]);
  const std::vector<std::string> ids = AddPathJobs(paths);

  auto doomed = std::make_unique<WorkerProcess>("doomed", Args({"--capacity", "0", "--batch", "8"}));
  ASSERT_TRUE(WaitFor([&] { return Answers().size() >= 5; }, seconds(120))) << doomed->log();
  doomed->Signal(SIGKILL);
  ASSERT_EQ(doomed->Wait(seconds(30)), 128 + SIGKILL);
  const int64_t held = PendingByConsumer()["doomed"];
  ASSERT_GT(held, 0) << "the worker was to die holding jobs";
  ASSERT_LT(Answers().size(), ids.size()) << "the worker was to die before the end";

  WorkerProcess heir("heir", Args({"--capacity", "0"}));
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(180))) << heir.log();
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));

  const auto answers = Answers();
  std::set<std::string> answered;
  int claimed = 0;
  for (const auto& [job, entries] : answers) {
    answered.insert(job);
    // Duplicates may come (at least once); every copy is a full answer.
    for (const StreamEntry& entry : entries) {
      EXPECT_EQ(*entry.Find("status"), "ok") << job;
      ASSERT_NE(entry.Find("answer"), nullptr);
      if (*entry.Find("worker") == "heir" && std::stoi(*entry.Find("tries")) > 1) ++claimed;
    }
  }
  EXPECT_EQ(answered, std::set<std::string>(ids.begin(), ids.end()));
  EXPECT_GE(claimed, 1) << "the jobs the dead worker held were answered by a claim";
  EXPECT_THAT(heir.log(), ::testing::HasSubstr("claimed job"));
  // Answered jobs leave the job stream (all but the last delivered one);
  // that no job was trimmed before its answer is what the checks above say.
  EXPECT_TRUE(WaitFor([&] { return Integer(client_.Command({"XLEN", "pelorin:jobs"}).get()).value_or(-1) <= 1; },
                      seconds(30)));
  heir.Signal(SIGTERM);
  EXPECT_EQ(heir.Wait(seconds(60)), 0) << heir.log();
}

TEST_F(ServiceTest, TwoWorkersShareTheStreamAndAnswerAsOneEngine) {
  const std::vector<std::string> pictures = MakePictures(30, 0.35, 1.0);
  WorkerProcess first("first", Args({"--capacity", "0", "--batch", "1"}));
  WorkerProcess second("second", Args({"--capacity", "0", "--batch", "1"}));
  ASSERT_TRUE(WaitFor([&] { return Listening("first") && Listening("second"); }, seconds(120)))
      << first.log() << second.log();
  const std::vector<std::string> ids = AddPathJobs(pictures);
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(180))) << first.log() << second.log();

  pelorin::EngineLibrary library(PELORIN_ENGINE_PATH);
  pelorin::EngineInstance engine(library, "us", SamplePath("openalpr.conf"), SamplePath("runtime_data"));
  ASSERT_TRUE(engine.IsLoaded());
  const auto answers = Answers();
  std::set<std::string> workers;
  int with_plates = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const StreamEntry& entry = answers.at(ids[i]).front();
    workers.insert(*entry.Find("worker"));
    const std::string bytes = ReadText(pictures[i]);
    const std::string expected = PlatesOf(
        engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, INT32_MAX, INT32_MAX}).text());
    ASSERT_NE(entry.Find("answer"), nullptr) << ids[i];
    EXPECT_EQ(PlatesOf(*entry.Find("answer")), expected) << pictures[i];
    if (expected != "[]") ++with_plates;
  }
  EXPECT_EQ(workers, (std::set<std::string>{"first", "second"})) << "both workers took jobs";
  EXPECT_GT(with_plates, static_cast<int>(ids.size()) / 2) << "the comparison is about plates, not empty answers";
}

TEST_F(ServiceTest, ACameraMovesToAnotherWorkerWhenItsReaderDies) {
  client_.Command({"HSET", "pelorin:cameras", "gate", SamplePath("video.mp4")});
  std::map<std::string, std::unique_ptr<WorkerProcess>> workers;
  for (const char* name : {"left", "right"}) {
    workers[name] = std::make_unique<WorkerProcess>(name, Args({"--job-threads", "0", "--capacity", "1",
                                                                "--camera-country", "eu"}));
  }
  const std::string status_key = "pelorin:camera:gate:status";
  ASSERT_TRUE(WaitFor([&] { return !Hash(status_key)["first_frame_ms"].empty(); }, seconds(120)))
      << workers["left"]->log() << workers["right"]->log();
  const std::string owner = Text(client_.Command({"GET", "pelorin:camera:gate:lease"}).get());
  ASSERT_TRUE(owner == "left" || owner == "right") << owner;
  const std::string heir = owner == "left" ? "right" : "left";
  EXPECT_EQ(Hash(status_key)["worker"], owner);

  const int64_t killed_ms = EpochMs();
  workers[owner]->Signal(SIGKILL);
  ASSERT_EQ(workers[owner]->Wait(seconds(30)), 128 + SIGKILL);
  ASSERT_TRUE(WaitFor(
      [&] {
        auto status = Hash(status_key);
        return status["worker"] == heir && !status["first_frame_ms"].empty();
      },
      seconds(120)))
      << workers[heir]->log();
  const auto status = Hash(status_key);
  const int64_t leased_ms = std::stoll(status.at("leased_ms"));
  // Never two readers: the heir's lease began after the owner was gone ...
  EXPECT_GE(leased_ms, killed_ms);
  // ... and it did not wait for anything but the lapse of the dead one's
  // lease (plus the heir's look-up round, with room for a busy machine).
  EXPECT_LT(leased_ms - killed_ms, kLeaseMs + 10000);
  EXPECT_THAT(workers[heir]->log(), ::testing::HasSubstr("camera gate: leased"));

  // Passages of the sample's plates reach the events stream, one per
  // passage: a plate's events never overlap in time.
  ASSERT_TRUE(WaitFor([&] { return Range("pelorin:events").size() >= 2; }, seconds(120))) << workers[heir]->log();
  workers[heir]->Signal(SIGTERM);
  EXPECT_EQ(workers[heir]->Wait(seconds(60)), 0) << workers[heir]->log();
  EXPECT_EQ(Integer(client_.Command({"EXISTS", "pelorin:camera:gate:lease"}).get()), 0)
      << "a worker that stops gives its lease back";
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<int64_t, int64_t>>> spans;
  for (const StreamEntry& event : Range("pelorin:events")) {
    EXPECT_EQ(*event.Find("camera"), "gate");
    const int64_t first = std::stoll(*event.Find("first_seen_ms"));
    const int64_t last = std::stoll(*event.Find("last_seen_ms"));
    EXPECT_LE(first, last);
    EXPECT_FALSE(event.Find("plate")->empty());
    EXPECT_GE(std::stod(*event.Find("confidence")), 80.0);
    rapidjson::Document box;
    box.Parse(event.Find("box")->c_str());
    ASSERT_TRUE(box.IsObject()) << *event.Find("box");
    EXPECT_GT(box["width"].GetInt(), 0);
    rapidjson::Document candidates;
    candidates.Parse(event.Find("candidates")->c_str());
    ASSERT_TRUE(candidates.IsArray());
    EXPECT_FALSE(candidates.Empty());
    spans[{*event.Find("worker"), *event.Find("plate")}].emplace_back(first, last);
  }
  for (auto& [key, list] : spans) {
    std::sort(list.begin(), list.end());
    for (size_t i = 1; i < list.size(); ++i) {
      EXPECT_GT(list[i].first, list[i - 1].second) << "two events for one passage of " << key.second;
    }
  }
}

// An HTTP camera that stalls: it answers with the headers and the first half
// of a video, then sends nothing more and keeps the connection open.
class StalledCamera {
 public:
  explicit StalledCamera(std::string bytes) : bytes_(std::move(bytes)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StalledCamera() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
    for (int connection : connections_) close(connection);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      connections_.push_back(connection);
      char request[4096];
      if (recv(connection, request, sizeof request, 0) <= 0) continue;
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                std::to_string(bytes_.size()) + "\r\n\r\n" + bytes_.substr(0, bytes_.size() / 2);
      if (send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) continue;
    }
  }

  std::string bytes_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> connections_;
  std::thread thread_;
};

TEST_F(ServiceTest, AStalledCameraGivesUpWithinItsLeaseAndTheWorkerStops) {
  StalledCamera camera(ReadText(SamplePath("video.mp4")));
  ASSERT_GT(camera.port(), 0);
  client_.Command({"HSET", "pelorin:cameras", "stalled",
                   "http://127.0.0.1:" + std::to_string(camera.port()) + "/stalled.mp4"});
  WorkerProcess worker("only", Args({"--job-threads", "0", "--capacity", "1", "--camera-country", "eu"}));
  // FFmpeg alone would wait 30 s for the stalled stream; the reader gives up
  // after a third of the lease and says so.
  ASSERT_TRUE(WaitFor([&] { return worker.log().find("camera stalled: cannot open") != std::string::npos; },
                      seconds(15)))
      << worker.log();
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(30)), 0) << worker.log();
}

TEST_F(ServiceTest, AWorkerTakesCamerasUpToItsCapacity) {
  const std::vector<std::string> cameras = {"north", "south", "east"};
  for (const std::string& name : cameras) client_.Command({"HSET", "pelorin:cameras", name, SamplePath("video.mp4")});
  const auto leased_by = [&](const std::string& worker) {
    int leased = 0;
    for (const std::string& name : cameras) {
      if (Text(client_.Command({"GET", "pelorin:camera:" + name + ":lease"}).get()) == worker) ++leased;
    }
    return leased;
  };
  const std::vector<std::string> args = {"--job-threads", "0", "--capacity", "2", "--camera-country", "eu"};
  WorkerProcess first("first", Args(args));
  ASSERT_TRUE(WaitFor([&] { return leased_by("first") == 2; }, seconds(120))) << first.log();
  // The keeper looks for cameras every quarter lease; over two whole leases
  // of its rounds (its figures are written each round) it takes no third.
  const int64_t from = EpochMs();
  int most = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        most = std::max(most, leased_by("first"));
        const std::string updated = Hash("pelorin:metrics:first")["updated_ms"];
        return !updated.empty() && std::stoll(updated) > from + 2 * kLeaseMs;
      },
      seconds(120)));
  EXPECT_EQ(most, 2);
  EXPECT_EQ(Hash("pelorin:metrics:first")["cameras"], "2");

  WorkerProcess second("second", Args(args));
  ASSERT_TRUE(WaitFor([&] { return leased_by("second") == 1; }, seconds(120))) << second.log();
  EXPECT_EQ(leased_by("first"), 2) << "a camera with a live reader stays where it is";
}

// Pictures that no worker will ever read: each is answered with an error at
// its first delivery and acknowledged, so it is never delivered again.
TEST_F(ServiceTest, UnreadablePicturesGetOneErrorAnswerAtOnce) {
  const std::string sample = ReadText(SamplePath("image.jpg"));
  const std::string not_a_picture = (pictures_.path() / "notes.jpg").string();
  std::ofstream(not_a_picture) << "these are not the pixels you are looking for\n";
  struct Case {
    const char* what;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"random bytes", {"image", std::string(4096, '\x5a')}},
      {"a PNG signature and nothing else", {"image", std::string("\x89PNG\r\n\x1a\n", 8)}},
      {"a JPEG header alone", {"image", sample.substr(0, 20)}},
      {"an empty picture", {"image", ""}},
      {"a text file by path", {"path", not_a_picture}},
      {"neither image nor path", {"note", "nothing"}},
      {"a top-N that is no number", {"path", SamplePath("image.jpg"), "topn", "many"}},
  };
  WorkerProcess worker("only", Args({"--capacity", "0"}));
  std::vector<std::string> ids;
  for (const Case& c : cases) ids.push_back(AddJob(c.fields));
  const std::string good = AddJob({"path", SamplePath("image.jpg")});
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids) && AllAnswered({good}); }, seconds(120))) << worker.log();
  // Once acknowledged nothing can deliver a job again: no retry to wait for.
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));

  const auto answers = Answers();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(answers.at(ids[i]).size(), 1u);
    const StreamEntry& answer = answers.at(ids[i]).front();
    EXPECT_EQ(*answer.Find("status"), "error");
    ASSERT_NE(answer.Find("error"), nullptr);
    EXPECT_FALSE(answer.Find("error")->empty());
    EXPECT_EQ(*answer.Find("tries"), "1");
  }
  EXPECT_EQ(*answers.at(good).front().Find("status"), "ok");
  EXPECT_TRUE(Range("pelorin:dead").empty());
}

// Paths that name no regular file, wherever they are read: a FIFO (opening
// it would wait for a writer, holding the job thread for ever), a directory
// and /dev/zero (reading it would fill the memory). Each job gets its error
// answer at once, the worker goes on to the next job, and SIGTERM stops it.
TEST_F(ServiceTest, PathsToAFifoADirectoryOrADeviceAreAnsweredAtOnce) {
  const std::string fifo = (pictures_.path() / "x.jpg").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (pictures_.path() / "folder.jpg").string();
  std::filesystem::create_directory(folder);
  struct Case {
    const char* what;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a FIFO", fifo, fifo + " is not a regular file"},
      {"a directory", folder, folder + " is a directory"},
      // Its folder allowed, so that the reader is what refuses it.
      {"/dev/zero", "/dev/zero", "/dev/zero is not a regular file"},
  };
  WorkerProcess worker("only", Args({"--capacity", "0", "--job-threads", "1", "--allow-root", "/dev"}));
  std::vector<std::string> ids;
  for (const Case& c : cases) ids.push_back(AddJob({"path", c.path}));
  const std::string good = AddJob({"path", SamplePath("image.jpg")});
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids) && AllAnswered({good}); }, seconds(60))) << worker.log();

  const auto answers = Answers();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(answers.at(ids[i]).size(), 1u);
    const StreamEntry& answer = answers.at(ids[i]).front();
    EXPECT_EQ(*answer.Find("status"), "error");
    ASSERT_NE(answer.Find("error"), nullptr);
    EXPECT_EQ(*answer.Find("error"), cases[i].error);
    EXPECT_EQ(*answer.Find("tries"), "1");
  }
  EXPECT_EQ(*answers.at(good).front().Find("status"), "ok");
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(30)), 0) << worker.log();
}

// A camera whose file is a FIFO: the video decoder would wait on it for
// ever; the reader refuses it and the worker still stops when told.
TEST_F(ServiceTest, ACameraFileThatIsAFifoIsRefused) {
  const std::string fifo = (pictures_.path() / "gate.mp4").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  client_.Command({"HSET", "pelorin:cameras", "pipe", fifo});
  WorkerProcess worker("only", Args({"--job-threads", "0", "--capacity", "1", "--camera-country", "eu"}));
  const std::string said = "camera pipe: cannot open " + fifo + ": not a regular file";
  ASSERT_TRUE(WaitFor([&] { return worker.log().find(said) != std::string::npos; }, seconds(30))) << worker.log();
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(30)), 0) << worker.log();
}

// A path this worker cannot open may be readable on another machine, so
// the job is left pending and tried again; after max-tries deliveries it
// goes to the dead-letter stream, without holding up the jobs behind it.
TEST_F(ServiceTest, AJobThatAlwaysFailsGoesToTheDeadLetterStreamAfterMaxTries) {
  WorkerProcess worker("only", Args({"--capacity", "0"}));
  const std::string doomed = AddJob({"path", (pictures_.path() / "not-here" / "car.jpg").string()});
  const std::vector<std::string> behind = AddPathJobs(MakePictures(4, 0.5, 0.8));
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(behind); }, seconds(120))) << worker.log();
  ASSERT_TRUE(WaitFor([&] { return !Range("pelorin:dead").empty() && AllAnswered({doomed}); }, seconds(120)))
      << worker.log();
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));

  const std::vector<StreamEntry> dead = Range("pelorin:dead");
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(*dead[0].Find("id"), doomed);
  EXPECT_EQ(*dead[0].Find("tries"), std::to_string(kMaxTries + 1)) << "delivered max-tries times, then dead";
  EXPECT_NE(dead[0].Find("path"), nullptr) << "the job's own fields go along";
  const auto answers = Answers();
  ASSERT_EQ(answers.at(doomed).size(), 1u);
  EXPECT_EQ(*answers.at(doomed).front().Find("status"), "error");
  for (const std::string& id : behind) EXPECT_EQ(*answers.at(id).front().Find("status"), "ok");
  // Each try is logged; the first came straight away, the others by claims.
  const std::string log = worker.log();
  size_t tries = 0;
  for (size_t at = log.find("left for another try"); at != std::string::npos;
       at = log.find("left for another try", at + 1)) {
    ++tries;
  }
  EXPECT_EQ(tries, static_cast<size_t>(kMaxTries));
}

TEST_F(ServiceTest, WorkersReconnectAfterRedisRestartsAndFinishTheStream) {
  const std::vector<std::string> pictures = MakePictures(6, 0.4, 0.6);
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) paths.push_back(pictures[i % pictures.size()]);
  client_.Command({"HSET", "pelorin:cameras", "gate", SamplePath("video.mp4")});
  const std::string status_key = "pelorin:camera:gate:status";
  WorkerProcess first("first", Args({"--capacity", "1", "--camera-country", "eu"}));
  WorkerProcess second("second", Args({"--capacity", "0"}));
  ASSERT_TRUE(WaitFor([&] { return !Hash(status_key)["first_frame_ms"].empty(); }, seconds(120))) << first.log();
  const std::vector<std::string> ids = AddPathJobs(paths);
  ASSERT_TRUE(WaitFor([&] { return Answers().size() >= 3; }, seconds(120))) << first.log() << second.log();
  redis_.Restart();
  const int64_t restarted_ms = EpochMs();
  client_.Disconnect();
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(180))) << first.log() << second.log();
  // The camera is read on: its reader writes its status again after the
  // restart, under a lease that is still (or again) the first worker's.
  ASSERT_TRUE(WaitFor(
      [&] {
        auto status = Hash(status_key);
        return status["worker"] == "first" && !status["last_frame_ms"].empty() &&
               std::stoll(status["last_frame_ms"]) > restarted_ms;
      },
      seconds(120)))
      << first.log();
  EXPECT_EQ(Text(client_.Command({"GET", "pelorin:camera:gate:lease"}).get()), "first");
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
  EXPECT_THAT(first.log(), ::testing::HasSubstr("reachable again"));
  // Their figures come back too, written by the reconnected keepers.
  EXPECT_TRUE(WaitFor([&] { return !Hash("pelorin:metrics:first")["updated_ms"].empty(); }, seconds(60)));
  const auto metrics = Hash("pelorin:metrics:second");
  for (const char* field : {"jobs_per_s", "frames_per_s", "pending", "lag", "jobs_total"}) {
    EXPECT_EQ(metrics.count(field), 1u) << field;
  }
  first.Signal(SIGTERM);
  second.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(seconds(60)), 0) << first.log();
  EXPECT_EQ(second.Wait(seconds(60)), 0) << second.log();
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));
}

// The client side: a folder in, one line per picture out in the folder's
// order, the first answer of a job kept and later copies dropped.
TEST_F(ServiceTest, SubmitPrintsOneAnswerPerPictureInTheFoldersOrder) {
  MakePictures(4, 0.4, 0.7);
  std::ofstream(pictures_.path() / "picture9_broken.jpg") << "broken";
  std::ofstream(pictures_.path() / "readme.txt") << "not a picture, not sent";
  ChildProcess submit({PELORIN_SUBMIT_PATH, "--redis", redis_.url(), "--country", "us", "--timeout-s", "170",
                       pictures_.path().string()});
  // Before any worker runs, the first job gets an answer from elsewhere: a
  // worker that answered and died before acknowledging leaves such a copy.
  std::string first_job;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<StreamEntry> jobs = Range("pelorin:jobs");
        if (jobs.size() < 5) return false;
        first_job = *jobs.front().Find("id");
        return true;
      },
      seconds(60)))
      << submit.log();
  client_.Command({"XADD", "pelorin:results", "*", "job", first_job, "worker", "earlier", "status", "ok", "answer",
                   R"({"data_type":"alpr_results","results":[]})"});
  WorkerProcess worker("only", Args({"--capacity", "0"}));
  // The broken picture's error answer makes the status 1.
  ASSERT_EQ(submit.Wait(seconds(180)), 1) << submit.log() << worker.log();

  std::vector<rapidjson::Document> lines;
  std::istringstream output(submit.log());
  for (std::string line; std::getline(output, line);) {
    if (line.empty() || line.front() != '{') continue;
    lines.emplace_back().Parse(line.c_str());
    ASSERT_TRUE(lines.back().IsObject()) << line;
  }
  const std::vector<std::string> files = {"picture0.jpg", "picture1.jpg", "picture2.jpg", "picture3.jpg",
                                          "picture9_broken.jpg"};
  ASSERT_EQ(lines.size(), files.size()) << submit.log();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(std::filesystem::path(lines[i]["file"].GetString()).filename(), files[i]);
    const bool broken = i + 1 == files.size();
    EXPECT_EQ(lines[i].HasMember("error"), broken);
    ASSERT_TRUE(lines[i].HasMember("answer"));
    EXPECT_STREQ(lines[i]["answer"]["data_type"].GetString(), "alpr_results");
    EXPECT_STREQ(lines[i]["worker"].GetString(), i == 0 ? "earlier" : "only");
  }
  EXPECT_THAT(submit.log(), ::testing::HasSubstr("5 of 5 answered, 1 with an error, 1 repeated answers dropped"));
}

// pelorin-read --redis prints what pelorin-read prints for an engine of its
// own: the same lines in the folder's order, the broken file reported.
TEST_F(ServiceTest, PelorinReadThroughRedisPrintsWhatItReadsItself) {
  const std::vector<std::string> pictures = MakePictures(5, 0.4, 1.0);
  const std::string broken = (pictures_.path() / "picture7_broken.jpg").string();
  std::ofstream(broken) << "broken";
  WorkerProcess worker("only", Args({"--capacity", "0"}));
  ChildProcess remote({PELORIN_READ_PATH, "--redis", redis_.url(), "--country", "us", pictures_.path().string()});
  ASSERT_EQ(remote.Wait(seconds(120)), 1) << remote.log() << worker.log();

  // The workers use the engine's installed data, as this engine does.
  pelorin::EngineLibrary library(PELORIN_ENGINE_PATH);
  pelorin::EngineInstance engine(library, "us", "", "");
  ASSERT_TRUE(engine.IsLoaded());
  std::string expected;
  for (const std::string& picture : pictures) {
    const std::string bytes = ReadText(picture);
    expected += pelorin::read_tool::ReadableLines(
        picture, std::nullopt,
        engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, INT32_MAX, INT32_MAX}).text(), false);
  }
  std::string printed;
  std::vector<std::string> errors;
  std::istringstream output(remote.log());
  for (std::string line; std::getline(output, line);) {
    if (line.rfind("pelorin-read:", 0) == 0) {
      errors.push_back(line);
    } else {
      printed += line + "\n";
    }
  }
  EXPECT_EQ(printed, expected);
  ASSERT_EQ(errors.size(), 1u) << remote.log();
  EXPECT_THAT(errors[0], ::testing::HasSubstr(broken));
  EXPECT_EQ(Answers().size(), 6u) << "every picture went through the service";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A field of an answer, or "<none>": a missing field fails the comparison
// instead of the test binary.
std::string FieldOf(const StreamEntry& entry, const std::string& name) {
  const std::string* value = entry.Find(name);
  return value != nullptr ? *value : "<none>";
}

// A TCP server that accepts connections and never says a word: a camera
// whose stream does not answer while it is being opened.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(listener_, 8) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(listener_); }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// A camera must not hold its worker: a FIFO registered as a camera (which
// blocks whoever opens it for reading) is refused, and a stream that does
// not answer while opening does not keep the worker from stopping.
TEST_F(ServiceTest, ACameraThatWouldBlockDoesNotHoldTheWorker) {
  const std::string fifo = (pictures_.path() / "camera.mp4").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  client_.Command({"HSET", "pelorin:cameras", "fifo", fifo});
  {
    WorkerProcess worker("only", Args({"--job-threads", "0", "--capacity", "1", "--camera-country", "eu"}));
    ASSERT_TRUE(WaitFor([&] { return worker.log().find("camera fifo: cannot open") != std::string::npos; },
                        seconds(60)))
        << worker.log();
    EXPECT_THAT(worker.log(), ::testing::HasSubstr("not a regular file"));
    worker.Signal(SIGTERM);
    EXPECT_EQ(worker.Wait(seconds(10)), 0) << worker.log();
  }
  client_.Command({"DEL", "pelorin:cameras"});

  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  client_.Command({"HSET", "pelorin:cameras", "silent", "http://127.0.0.1:" + std::to_string(silent.port()) + "/x"});
  // A long lease gives FFmpeg 20 s to open; the stop does not wait for it.
  std::vector<std::string> args = Args({"--job-threads", "0", "--capacity", "1", "--camera-country", "eu",
                                        "--stop-grace-ms", "500"});
  args[3] = "60000";  // --lease-ms
  WorkerProcess worker("patient", args);
  ASSERT_TRUE(WaitFor([&] { return worker.log().find("camera silent: leased") != std::string::npos; }, seconds(60)))
      << worker.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside FFmpeg's open
  const auto stopped_from = std::chrono::steady_clock::now();
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(8)), 0) << worker.log();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_from, seconds(5));
  EXPECT_EQ(Integer(client_.Command({"EXISTS", "pelorin:camera:silent:lease"}).get()), 0)
      << "the lease of the camera left opening is given back";
}

// While Redis will not take an answer (full, or the results key of the
// wrong type), the worker keeps the answers it computed and their jobs, says
// so once, and writes them when Redis takes them again: every job answered
// once, on its first delivery, none dead-lettered, the engine run once each.
TEST_F(ServiceTest, AnswersRedisRefusesAreKeptAndWrittenWhenItTakesThem) {
  const std::vector<std::string> pictures = MakePictures(3, 0.4, 0.6);
  struct Case {
    const char* what;
    std::vector<std::string> refuse;
    std::vector<std::string> allow;
  };
  const std::vector<Case> cases = {
      {"Redis full", {"CONFIG", "SET", "maxmemory", "1"}, {"CONFIG", "SET", "maxmemory", "0"}},
      {"results key of the wrong type", {"SET", "pelorin:results", "not a stream"}, {"DEL", "pelorin:results"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_.Command({"DEL", "pelorin:jobs", "pelorin:results", "pelorin:dead"});
    client_.Command({"XGROUP", "CREATE", "pelorin:jobs", "pelorin", "0", "MKSTREAM"});
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(AddJob({"path", pictures[i % pictures.size()]}));
    ASSERT_FALSE(IsError(client_.Command(c.refuse).get()));
    WorkerProcess worker("only", Args({"--capacity", "0", "--batch", "3"}));
    ASSERT_TRUE(WaitFor([&] { return worker.log().find("cannot write answers") != std::string::npos; }, seconds(120)))
        << worker.log();
    // A claim time and more go by: nothing is claimed, tried again or
    // dead-lettered meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kClaimIdleMs));
    ASSERT_FALSE(IsError(client_.Command(c.allow).get()));
    ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(120))) << worker.log();
    ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));
    const auto answers = Answers();
    for (const std::string& id : ids) {
      ASSERT_EQ(answers.at(id).size(), 1u) << id;
      EXPECT_EQ(FieldOf(answers.at(id).front(), "status"), "ok") << id;
      EXPECT_EQ(FieldOf(answers.at(id).front(), "tries"), "1") << id;
    }
    EXPECT_TRUE(Range("pelorin:dead").empty());
    const std::string log = worker.log();
    EXPECT_EQ(Count(log, "cannot write answers"), 1u) << log;
    EXPECT_EQ(Count(log, "left for another try"), 0u) << log;
    EXPECT_EQ(Count(log, "claimed job"), 0u) << log;
    EXPECT_THAT(log, ::testing::HasSubstr("answers written again"));
    worker.Signal(SIGTERM);
    EXPECT_EQ(worker.Wait(seconds(60)), 0) << worker.log();
  }
}

// pelorin-submit against a Redis that fills up part way: every picture
// still gets its line, saying which jobs were queued (and where) and which
// were not, and why.
TEST_F(ServiceTest, SubmitSaysWhatItQueuedWhenRedisIsFull) {
  MakePictures(10, 0.9, 1.0);
  Reply info = client_.Command({"INFO", "memory"});
  const std::string memory = Text(info.get());
  const size_t at = memory.find("used_memory:");
  ASSERT_NE(at, std::string::npos);
  const int64_t used = std::stoll(memory.substr(at + 12));
  const size_t picture_bytes = ReadText((pictures_.path() / "picture0.jpg").string()).size();
  // Room for a few pictures (each also passes through the query buffer).
  client_.Command({"CONFIG", "SET", "maxmemory", std::to_string(used + 6 * picture_bytes)});
  ChildProcess submit({PELORIN_SUBMIT_PATH, "--redis", redis_.url(), "--timeout-s", "2", pictures_.path().string()});
  ASSERT_EQ(submit.Wait(seconds(60)), 1) << submit.log();
  client_.Command({"CONFIG", "SET", "maxmemory", "0"});

  std::vector<rapidjson::Document> lines;
  std::istringstream output(submit.log());
  for (std::string line; std::getline(output, line);) {
    if (line.empty() || line.front() != '{') continue;
    lines.emplace_back().Parse(line.c_str());
    ASSERT_TRUE(lines.back().IsObject()) << line;
  }
  ASSERT_EQ(lines.size(), 10u) << submit.log();
  // No worker ever came: at the time-out the queued jobs were cancelled,
  // each line still naming where its job was.
  EXPECT_EQ(Integer(client_.Command({"XLEN", "pelorin:jobs"}).get()), 0);
  size_t queued = 0;
  std::set<std::string> entries;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string error = lines[i]["error"].GetString();
    if (lines[i].HasMember("entry")) {
      EXPECT_EQ(i, queued) << "jobs are queued in the folder's order until Redis refuses one";
      ++queued;
      EXPECT_EQ(error, "no answer in time; cancelled");
      EXPECT_TRUE(entries.insert(lines[i]["entry"].GetString()).second);
    } else {
      EXPECT_THAT(error, ::testing::StartsWith("not queued: Redis refused it: OOM"));
    }
  }
  ASSERT_GT(queued, 0u) << submit.log();
  ASSERT_LT(queued, 10u) << "Redis was to refuse some jobs";
  EXPECT_THAT(submit.log(), ::testing::HasSubstr(std::to_string(queued) + " of 10 queued"));
  EXPECT_THAT(submit.log(), ::testing::HasSubstr(std::to_string(queued) + " of the " + std::to_string(queued) +
                                                 " jobs unanswered in time cancelled"));
}

// File names are bytes: one that is not UTF-8, or holds a quote or a tab,
// still makes a valid JSON line naming it (a byte that is no UTF-8 as U+FFFD).
TEST_F(ServiceTest, SubmitLinesStayValidJsonWhateverTheFileNames) {
  TempDir folder;
  const struct Case {
    std::string name;
    std::string read_back;
  } cases[] = {
      {"caf\xe9.jpg", "caf\xEF\xBF\xBD.jpg"},
      {"say \"cheese\".jpg", "say \"cheese\".jpg"},
      {"tab\there.jpg", "tab\there.jpg"},
      {"\xc3\xa9t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg"},
  };
  for (const Case& c : cases) std::ofstream(folder.path() / c.name) << "bytes";
  // No worker: every line says that no answer came in time.
  ChildProcess submit({PELORIN_SUBMIT_PATH, "--redis", redis_.url(), "--timeout-s", "1", folder.path().string()});
  ASSERT_EQ(submit.Wait(seconds(60)), 1) << submit.log();

  std::set<std::string> files;
  std::istringstream output(submit.log());
  for (std::string line; std::getline(output, line);) {
    if (line.empty() || line.front() != '{') continue;
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
    ASSERT_FALSE(document.HasParseError()) << line;
    EXPECT_STREQ(document["error"].GetString(), "no answer in time; cancelled");
    files.insert(std::filesystem::path(document["file"].GetString()).filename().string());
  }
  std::set<std::string> expected;
  for (const Case& c : cases) expected.insert(c.read_back);
  EXPECT_EQ(files, expected) << submit.log();
}

// Paths are read only within the allowed folders, symbolic links resolved;
// a refused path gets one error answer at once, the same whether or not the
// file exists, and no worker reads a path unless allowed to.
TEST_F(ServiceTest, PathsAreReadOnlyWithinTheAllowedFolders) {
  const std::filesystem::path allowed = pictures_.path() / "allowed";
  const std::filesystem::path outside = pictures_.path() / "outside";
  const std::filesystem::path sibling = pictures_.path() / "allowedx";  // shares the prefix
  for (const auto& dir : {allowed, outside, sibling}) std::filesystem::create_directories(dir);
  const std::string sample = ReadText(SamplePath("image.jpg"));
  std::ofstream(allowed / "car.jpg", std::ios::binary) << sample;
  std::ofstream(outside / "secret.jpg", std::ios::binary) << sample;
  std::ofstream(sibling / "car.jpg", std::ios::binary) << sample;
  std::filesystem::create_symlink(outside / "secret.jpg", allowed / "link.jpg");
  std::filesystem::create_directory_symlink(outside, allowed / "door");

  struct Case {
    const char* what;
    std::string path;
  };
  const std::vector<Case> refused = {
      {"a file outside", (outside / "secret.jpg").string()},
      {"a missing file outside", (outside / "missing.jpg").string()},
      {"a symbolic link out", (allowed / "link.jpg").string()},
      {"a missing file behind a folder link out", (allowed / "door" / "missing.jpg").string()},
      {"a file behind a folder link out", (allowed / "door" / "secret.jpg").string()},
      {"dot-dot out", (allowed / ".." / "outside" / "secret.jpg").string()},
      {"dot-dot out through a missing folder", (allowed / "none" / ".." / ".." / "outside" / "secret.jpg").string()},
      {"a folder sharing the prefix", (sibling / "car.jpg").string()},
      {"a relative path", "car.jpg"},
  };
  WorkerProcess worker("only", {"--redis", redis_.url(), "--capacity", "0", "--claim-idle-ms", "800", "--allow-root",
                                allowed.string()});
  const std::string good = AddJob({"path", (allowed / "car.jpg").string()});
  std::vector<std::string> ids;
  for (const Case& c : refused) ids.push_back(AddJob({"path", c.path}));
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids) && AllAnswered({good}); }, seconds(120))) << worker.log();
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));
  const auto answers = Answers();
  EXPECT_EQ(FieldOf(answers.at(good).front(), "status"), "ok");
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i].what);
    ASSERT_EQ(answers.at(ids[i]).size(), 1u);
    const StreamEntry& answer = answers.at(ids[i]).front();
    EXPECT_EQ(FieldOf(answer, "status"), "error");
    EXPECT_EQ(answer.Find("answer"), nullptr);
    EXPECT_EQ(FieldOf(answer, "tries"), "1");
    EXPECT_THAT(FieldOf(answer, "error"), ::testing::StartsWith("the path is refused"));
  }
  // Whether the file exists is not to be told from the answer.
  EXPECT_EQ(FieldOf(answers.at(ids[0]).front(), "error"), FieldOf(answers.at(ids[1]).front(), "error"));
  EXPECT_EQ(FieldOf(answers.at(ids[3]).front(), "error"), FieldOf(answers.at(ids[4]).front(), "error"));
  EXPECT_TRUE(Range("pelorin:dead").empty());
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(60)), 0);

  // By default a worker reads no path at all: jobs carry their bytes.
  WorkerProcess strict("strict", {"--redis", redis_.url(), "--capacity", "0"});
  const std::string by_path = AddJob({"path", (allowed / "car.jpg").string()});
  const std::string by_bytes = AddJob({"image", sample});
  ASSERT_TRUE(WaitFor([&] { return AllAnswered({by_path, by_bytes}); }, seconds(120))) << strict.log();
  const auto strict_answers = Answers();
  EXPECT_EQ(FieldOf(strict_answers.at(by_path).front(), "status"), "error");
  EXPECT_THAT(FieldOf(strict_answers.at(by_path).front(), "error"), ::testing::HasSubstr("send the picture's bytes"));
  EXPECT_EQ(FieldOf(strict_answers.at(by_bytes).front(), "status"), "ok");
}

// A job over the bounds (a picture past --max-picture-bytes, any other field
// past --max-field-bytes, too many fields) is answered with an error at its
// first delivery, without its bytes ever reaching the worker: the worker's
// peak memory stays where it was.
TEST_F(ServiceTest, OversizedJobsAreRefusedWithoutReachingTheWorker) {
  WorkerProcess worker("only", Args({"--capacity", "0", "--max-picture-bytes", "1048576"}));
  ASSERT_TRUE(WaitFor([&] { return Listening("only"); }, seconds(120))) << worker.log();
  const std::string warm = AddJob({"path", SamplePath("image.jpg")});
  ASSERT_TRUE(WaitFor([&] { return AllAnswered({warm}); }, seconds(120))) << worker.log();
  const int64_t peak_before_kb = test_support::ProcessStatusKb(worker.pid(), "VmHWM");
  ASSERT_GT(peak_before_kb, 0);

  const std::string big(24 << 20, 'x');
  std::vector<std::string> many_fields;
  for (int i = 0; i < 100; ++i) many_fields.insert(many_fields.end(), {"f" + std::to_string(i), "v"});
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a picture of 24 MB", {"image", big}, "the field image is 25165824 bytes long, more than 1048576"},
      {"another", {"image", big}, "the field image is 25165824 bytes long"},
      {"a path of 24 MB", {"path", big}, "the field path is 25165824 bytes long, more than 4096"},
      {"a region of 24 MB", {"region", big, "image", "x"}, "the field region is"},
      {"a hundred fields", many_fields, "fields, more than 64"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) ids.push_back(AddJob(c.fields));
  const std::string after = AddJob({"path", SamplePath("image.jpg")});
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids) && AllAnswered({after}); }, seconds(120))) << worker.log();
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));
  const auto answers = Answers();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(answers.at(ids[i]).size(), 1u);
    EXPECT_EQ(FieldOf(answers.at(ids[i]).front(), "status"), "error");
    EXPECT_EQ(FieldOf(answers.at(ids[i]).front(), "tries"), "1");
    EXPECT_THAT(FieldOf(answers.at(ids[i]).front(), "error"), ::testing::HasSubstr(cases[i].error));
  }
  EXPECT_EQ(FieldOf(answers.at(after).front(), "status"), "ok");
  const int64_t peak_after_kb = test_support::ProcessStatusKb(worker.pid(), "VmHWM");
  // A field that reached the worker would add at least its 24 MB; the
  // margin is for the worker's own threads and connections (more under ASan).
  EXPECT_LT(peak_after_kb - peak_before_kb, 16 * 1024) << "the 24 MB fields reached the worker";
  EXPECT_TRUE(Range("pelorin:dead").empty());
}

// Only FFmpeg opens cameras, and only rtsp, rtsps, http, https and files
// within the allowed folders: anything else (a GStreamer pipeline, another
// scheme, a file outside, a relative path) is refused without a lease, and
// said once.
TEST_F(ServiceTest, CameraUrlsOutsideTheAllowListAreRefused) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"pipeline", "videotestsrc ! videoconvert ! appsink"},
      {"ftp", "ftp://127.0.0.1/stream"},
      {"outside", "/etc/hostname"},
      {"outside-url", "file:///etc/hostname"},
      {"relative", "video.mp4"},
      {"udp", "udp://127.0.0.1:5000"},
  };
  for (const auto& [name, url] : refused) client_.Command({"HSET", "pelorin:cameras", name, url});
  client_.Command({"HSET", "pelorin:cameras", "gate", "file://" + SamplePath("video.mp4")});
  WorkerProcess worker("only", Args({"--job-threads", "0", "--capacity", "8", "--camera-country", "eu"}));
  ASSERT_TRUE(WaitFor([&] { return !Hash("pelorin:camera:gate:status")["first_frame_ms"].empty(); }, seconds(120)))
      << worker.log();
  // Several rounds of the keeper go by.
  const int64_t from = EpochMs();
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string updated = Hash("pelorin:metrics:only")["updated_ms"];
        return !updated.empty() && std::stoll(updated) > from + 2 * kLeaseMs;
      },
      seconds(60)));
  const std::string log = worker.log();
  for (const auto& [name, url] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Integer(client_.Command({"EXISTS", "pelorin:camera:" + name + ":lease"}).get()), 0);
    EXPECT_TRUE(Hash("pelorin:camera:" + name + ":status").empty());
    EXPECT_EQ(Count(log, "camera " + name + ": refused"), 1u) << log;
  }
  EXPECT_EQ(Hash("pelorin:metrics:only")["cameras"], "1");
}

// Job fields cannot forge or flood log lines: control characters are
// escaped, long values cut, and every line of the log is the worker's own.
TEST_F(ServiceTest, JobFieldsCannotForgeLogLines) {
  WorkerProcess worker("only", Args({"--capacity", "0", "--max-picture-bytes", "4096", "--max-tries", "1"}));
  const std::string too_big(8192, 'x');
  const std::string missing = (pictures_.path() / "missing.jpg").string();
  const auto add = [&](const std::vector<std::string>& fields) {
    std::vector<std::string> command = {"XADD", "pelorin:jobs", "*"};
    command.insert(command.end(), fields.begin(), fields.end());
    client_.Command(command);
  };
  // A path that cannot be read is logged with the job's id: the old way in.
  add({"id", "a\n2030-01-01T00:00:00.000Z pelorin-worker only: FORGED", "path", missing});
  add({"id", std::string("cut\0short", 9), "path", missing});
  add({"id", "long", "path", "/" + std::string(10 << 20, 'p')});
  add({"id", std::string(3000, 'i'), "image", too_big});
  add({"id", "\x1b[2J\x1b[31mred", "image", too_big});
  // Each is logged before it is answered (the unreadable ones at their
  // second delivery, as dead letters).
  ASSERT_TRUE(WaitFor([&] { return Range("pelorin:results").size() >= 5; }, seconds(120))) << worker.log();
  const std::string log = worker.log();
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::string start = line.substr(0, 300);  // what a failure prints
    EXPECT_THAT(start, ::testing::MatchesRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z pelorin-worker only: .*"));
    EXPECT_LT(line.size(), 600u) << start;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << start;
  }
  EXPECT_EQ(log.find(std::string(1, '\0')), std::string::npos);
  EXPECT_EQ(Count(log, "\n2030-01-01T00:00:00.000Z pelorin-worker only: FORGED"), 0u) << "a forged line";
  EXPECT_THAT(log, ::testing::HasSubstr("job a\\x0a2030-01-01"));
  EXPECT_THAT(log, ::testing::HasSubstr("job cut\\x00short"));
  EXPECT_THAT(log, ::testing::HasSubstr("(3000 bytes)"));
  EXPECT_THAT(log, ::testing::HasSubstr("job \\x1b[2J"));
  EXPECT_THAT(log, ::testing::HasSubstr("job long ("));
}

// The worker's standard error holds its own lines only, one per cause: a
// camera that will not open is tried again and again, quietly.
TEST_F(ServiceTest, CamerasThatFailSayItOnceInTheWorkersOwnWords) {
  const int closed_port = test_support::FreePort();
  client_.Command({"HSET", "pelorin:cameras", "down", "rtsp://127.0.0.1:" + std::to_string(closed_port) + "/stream"});
  const std::string junk = (pictures_.path() / "junk.mp4").string();
  std::ofstream(junk) << "not a video at all, though its name says so\n";
  client_.Command({"HSET", "pelorin:cameras", "junk", junk});
  WorkerProcess worker("only", Args({"--job-threads", "0", "--capacity", "2", "--camera-country", "eu",
                                     "--camera-retry-ms", "300"}));
  // Each camera leased, refused by FFmpeg and let go three times over.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = worker.log();
        return Count(log, "camera down: leased") >= 3 && Count(log, "camera junk: leased") >= 3;
      },
      seconds(120)))
      << worker.log();
  const std::string log = worker.log();
  EXPECT_EQ(Count(log, "camera down: cannot open"), 1u) << log;
  EXPECT_EQ(Count(log, "camera junk: cannot open"), 1u) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line, ::testing::MatchesRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z pelorin-worker only: .*")) << line;
  }
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(30)), 0) << worker.log();
}

// A Redis that asks for a password, and a user allowed only the commands a
// worker needs: the password reaches the worker through the environment or
// a file, never its command line; a wrong one stops it at once.
TEST(ServiceLogin, AWorkerLogsInWithAPasswordKeptOffItsCommandLine) {
  const std::string admin = "admin-secret";
  const std::string worker_password = "worker-secret";
  TempDir files;
  RedisServer redis({"--requirepass", admin}, admin);
  RedisClient admin_client(redis.address(), 10000);
  // The workers' and the clients' users exactly as the operator's guide
  // gives them.
  for (const std::string user : {"pelorin", "submitter"}) {
    std::vector<std::string> set_user = {"ACL", "SETUSER"};
    std::ifstream guide(PELORIN_SERVICE_DOC);
    for (std::string line; std::getline(guide, line);) {
      if (line.rfind("user " + user + " on ", 0) != 0) continue;
      std::istringstream words(line.substr(5));
      for (std::string word; words >> word;) set_user.push_back(word == ">PASSWORD" ? ">" + worker_password : word);
    }
    ASSERT_GT(set_user.size(), 6u) << "no 'user " << user << " on' line in " << PELORIN_SERVICE_DOC;
    Reply user_set = admin_client.Command(set_user);
    ASSERT_FALSE(IsError(user_set.get())) << ErrorText(user_set.get());
  }
  const std::filesystem::path password_file = files.path() / "password";
  std::ofstream(password_file) << worker_password << "\n";
  const std::string port = std::to_string(redis.port());
  const std::vector<std::string> common = {"--capacity", "1", "--camera-country", "eu", "--lease-ms", "1500",
                                           "--metrics-interval-ms", "300", "--allow-root", ALPR_SAMPLE_DIR};

  // Refused before any work: a password on the command line, a wrong one,
  // none at all.
  {
    std::vector<std::string> args = {"--redis", "redis://:" + admin + "@127.0.0.1:" + port};
    WorkerProcess on_argv("argv", args);
    EXPECT_EQ(on_argv.Wait(seconds(30)), 2);
    EXPECT_THAT(on_argv.log(), ::testing::HasSubstr("process list"));
    WorkerProcess wrong("wrong", common, {{"PELORIN_REDIS_URL", "redis://:nope@127.0.0.1:" + port}});
    EXPECT_EQ(wrong.Wait(seconds(60)), 1) << wrong.log();
    EXPECT_THAT(wrong.log(), ::testing::HasSubstr("Redis refused this worker's login"));
    EXPECT_EQ(wrong.log().find("nope"), std::string::npos) << "the password is not logged";
    std::vector<std::string> bare = {"--redis", redis.url()};
    bare.insert(bare.end(), common.begin(), common.end());
    WorkerProcess none("none", bare);
    EXPECT_EQ(none.Wait(seconds(60)), 1) << none.log();
    EXPECT_THAT(none.log(), ::testing::HasSubstr("NOAUTH"));
  }

  // The default user's password in the environment's URL; the worker's own
  // user with its password in a file, taking jobs and reading a camera.
  // Settings too: reading them, and saying the camera ended, stay within the user's commands.
  admin_client.Command({"HSET", "pelorin:camera:gate:settings", "once", "1", "roi", "0.0,0.0,1.0,1.0"});
  admin_client.Command({"HSET", "pelorin:cameras", "gate", SamplePath("video.mp4")});
  const std::string sample = ReadText(SamplePath("image.jpg"));
  std::vector<std::string> by_file = {"--redis", "redis://pelorin@127.0.0.1:" + port, "--redis-password-file",
                                      password_file.string()};
  by_file.insert(by_file.end(), common.begin(), common.end());
  WorkerProcess from_env("from-env", {"--capacity", "0"}, {{"PELORIN_REDIS_URL", "redis://:" + admin + "@127.0.0.1:" + port}});
  WorkerProcess from_file("from-file", by_file);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back("login-" + std::to_string(i));
    admin_client.Command({"XADD", "pelorin:jobs", "*", "id", ids.back(), "country", "us", "image", sample});
  }
  const auto answered = [&] {
    std::set<std::string> jobs;
    std::set<std::string> workers;
    for (const StreamEntry& entry : ParseEntries(admin_client.Command({"XRANGE", "pelorin:results", "-", "+"}).get())) {
      if (FieldOf(entry, "status") == "ok") jobs.insert(FieldOf(entry, "job"));
      workers.insert(FieldOf(entry, "worker"));
    }
    return std::make_pair(jobs.size(), workers);
  };
  ASSERT_TRUE(WaitFor([&] { return answered().first == ids.size(); }, seconds(120)))
      << from_env.log() << from_file.log();
  ASSERT_TRUE(WaitFor(
      [&] {
        Reply events = admin_client.Command({"XLEN", "pelorin:events"});
        Reply metrics = admin_client.Command({"HGET", "pelorin:metrics:from-file", "frames_total"});
        return Integer(events.get()).value_or(0) > 0 && Integer(metrics.get()).value_or(0) > 0;
      },
      seconds(120)))
      << from_file.log();
  ASSERT_TRUE(WaitFor(
      [&] {
        return Text(admin_client.Command({"HGET", "pelorin:camera:gate:status", "state"}).get()) == "ended";
      },
      seconds(120)))
      << from_file.log();
  // A client that may only add jobs and read answers sends a folder.
  std::filesystem::create_directory(files.path() / "photos");
  std::ofstream(files.path() / "photos" / "car.jpg", std::ios::binary) << sample;
  ChildProcess submit({PELORIN_SUBMIT_PATH, "--timeout-s", "60", (files.path() / "photos").string()},
                      {{"PELORIN_REDIS_URL", "redis://submitter:" + worker_password + "@127.0.0.1:" + port}});
  EXPECT_EQ(submit.Wait(seconds(90)), 0) << submit.log();
  EXPECT_THAT(submit.log(), ::testing::HasSubstr("1 of 1 answered, 0 with an error"));
  from_env.Signal(SIGTERM);
  from_file.Signal(SIGTERM);
  EXPECT_EQ(from_env.Wait(seconds(60)), 0) << from_env.log();
  EXPECT_EQ(from_file.Wait(seconds(60)), 0) << from_file.log();
  EXPECT_EQ(from_file.log().find("NOPERM"), std::string::npos) << from_file.log();
  EXPECT_EQ(from_file.log().find("no permissions"), std::string::npos) << from_file.log();
  EXPECT_EQ(from_file.log().find("can't run this command"), std::string::npos) << from_file.log();
  EXPECT_THAT(from_file.log(), ::testing::HasSubstr("started against redis://pelorin@127.0.0.1"));
}

// The consumers of the job group, with the jobs each holds.
std::map<std::string, int64_t> Consumers(RedisClient* client) {
  std::map<std::string, int64_t> consumers;
  Reply reply = client->Command({"XINFO", "CONSUMERS", "pelorin:jobs", "pelorin"});
  for (size_t i = 0; reply && reply->type == REDIS_REPLY_ARRAY && i < reply->elements; ++i) {
    consumers[Text(Field(reply->element[i], "name"))] = Integer(Field(reply->element[i], "pending")).value_or(-1);
  }
  return consumers;
}

// With the default claim time a killed worker's jobs go to another worker
// within seconds (the default was once 30 s): the heir, its engine loaded,
// answers them all well within a bound the old default could not meet.
TEST_F(ServiceTest, AKilledWorkersJobsAreTakenOverWithinSecondsByDefault) {
  const auto with_default_claim = [&](std::vector<std::string> more) {
    std::vector<std::string> args = Args(std::move(more));
    const auto flag = std::find(args.begin(), args.end(), "--claim-idle-ms");
    args.erase(flag, flag + 2);
    return args;
  };
  const std::vector<std::string> pictures = MakePictures(4, 0.4, 0.6);
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) paths.push_back(pictures[i % pictures.size()]);
  const std::vector<std::string> ids = AddPathJobs(paths);
  auto doomed = std::make_unique<WorkerProcess>("doomed", with_default_claim({"--capacity", "0", "--batch", "12"}));
  ASSERT_TRUE(WaitFor([&] { return !Answers().empty(); }, seconds(120))) << doomed->log();
  doomed->Signal(SIGKILL);
  ASSERT_EQ(doomed->Wait(seconds(30)), 128 + SIGKILL);
  ASSERT_GT(PendingByConsumer()["doomed"], 0) << "the worker was to die holding jobs";

  WorkerProcess heir("heir", with_default_claim({"--capacity", "0"}));
  ASSERT_TRUE(WaitFor([&] { return Listening("heir"); }, seconds(120))) << heir.log();
  EXPECT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(12))) << heir.log();
  EXPECT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(120))) << heir.log();
  EXPECT_THAT(heir.log(), ::testing::HasSubstr("claimed job"));
}

// A worker renews the claim on the jobs it holds: with a claim time much
// shorter than its batch takes, a second worker takes none of them, so
// every job is delivered once and answered once.
TEST_F(ServiceTest, ALiveWorkersJobsAreNotClaimedHoweverLongItsBatch) {
  // Enlarged pictures, slow enough that a batch of them outlasts the claim time.
  const std::vector<std::string> pictures = MakePictures(32, 4.0, 5.0);
  const std::vector<std::string> args = {"--capacity", "0", "--batch", "16", "--claim-idle-ms", "500"};
  WorkerProcess first("first", Args(args));
  WorkerProcess second("second", Args(args));
  ASSERT_TRUE(WaitFor([&] { return Listening("first") && Listening("second"); }, seconds(120)))
      << first.log() << second.log();
  const int64_t started = EpochMs();
  const std::vector<std::string> ids = AddPathJobs(pictures);
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(180))) << first.log() << second.log();
  ASSERT_GT(EpochMs() - started, 3 * 500) << "the batches were to outlast the claim time";
  for (const auto& [job, entries] : Answers()) {
    ASSERT_EQ(entries.size(), 1u) << job << first.log() << second.log();
    EXPECT_EQ(FieldOf(entries.front(), "tries"), "1") << job;
  }
  EXPECT_EQ(first.log().find("claimed job"), std::string::npos) << first.log();
  EXPECT_EQ(second.log().find("claimed job"), std::string::npos) << second.log();
}

// Consumers idle past --forget-consumer-ms leave the group once they hold
// no job: at once when they hold none, after their jobs are claimed when
// they do. A live worker stays.
TEST_F(ServiceTest, GoneConsumersLeaveTheGroupOnceTheyHoldNoJob) {
  client_.Command({"XGROUP", "CREATE", "pelorin:jobs", "pelorin", "0", "MKSTREAM"});
  client_.Command({"XGROUP", "CREATECONSUMER", "pelorin:jobs", "pelorin", "ghost-idle"});
  const std::vector<std::string> pictures = MakePictures(2, 0.5, 0.6);
  std::vector<std::string> ids = AddPathJobs({pictures[0]});
  client_.Command({"XREADGROUP", "GROUP", "pelorin", "ghost-busy", "COUNT", "1", "STREAMS", "pelorin:jobs", ">"});
  // A job for the first worker, which joins the group by reading it.
  ids.push_back(AddJob({"path", pictures[1]}));
  ASSERT_EQ(Consumers(&client_), (std::map<std::string, int64_t>{{"ghost-busy", 1}, {"ghost-idle", 0}}));
  // Both ghosts idle past the limit before a worker looks.
  const auto all_idle_past = [&](int64_t ms) {
    Reply reply = client_.Command({"XINFO", "CONSUMERS", "pelorin:jobs", "pelorin"});
    for (size_t i = 0; i < reply->elements; ++i) {
      if (Integer(Field(reply->element[i], "idle")).value_or(0) <= ms) return false;
    }
    return true;
  };
  ASSERT_TRUE(WaitFor([&] { return all_idle_past(1200); }, seconds(30)));

  {
    WorkerProcess keeper("keeper", Args({"--capacity", "0", "--forget-consumer-ms", "1000", "--claim-idle-ms",
                                         "600000"}));
    ASSERT_TRUE(WaitFor([&] { return keeper.log().find("consumer ghost-idle idle over 1000 ms") != std::string::npos; },
                        seconds(120)))
        << keeper.log();
    // The worker joins the group when it reads its job, after its first look.
    EXPECT_TRUE(WaitFor(
        [&] { return Consumers(&client_) == std::map<std::string, int64_t>{{"ghost-busy", 1}, {"keeper", 0}}; },
        seconds(30)))
        << "a consumer holding a job stays, and so does the live worker";
    keeper.Signal(SIGTERM);
    ASSERT_EQ(keeper.Wait(seconds(60)), 0) << keeper.log();
  }
  // The next worker claims the ghost's job; then the ghost and the stopped
  // worker, idle and holding nothing, go.
  WorkerProcess heir("heir", Args({"--capacity", "0", "--forget-consumer-ms", "1000"}));
  ASSERT_TRUE(WaitFor([&] { return AllAnswered(ids); }, seconds(120))) << heir.log();
  ASSERT_TRUE(WaitFor([&] { return Consumers(&client_) == std::map<std::string, int64_t>{{"heir", 0}}; },
                      seconds(60)))
      << heir.log();
  // The worker says so after Redis has forgotten the consumer.
  EXPECT_TRUE(WaitFor([&] { return heir.log().find("consumer ghost-busy idle over 1000 ms") != std::string::npos; },
                      seconds(30)))
      << heir.log();
}

// A camera removed from the registry leaves a status that names no worker
// and expires; registered again, it is read again and its status stays.
TEST_F(ServiceTest, ARemovedCamerasStatusSaysStoppedAndExpires) {
  const std::string status_key = "pelorin:camera:gate:status";
  const auto ttl = [&] { return Integer(client_.Command({"PTTL", status_key}).get()).value_or(-3); };
  client_.Command({"HSET", "pelorin:cameras", "gate", SamplePath("video.mp4")});
  WorkerProcess worker("only", Args({"--job-threads", "0", "--capacity", "1"}));
  ASSERT_TRUE(WaitFor([&] { return Hash(status_key)["worker"] == "only"; }, seconds(120))) << worker.log();
  EXPECT_EQ(Hash(status_key)["state"], "reading");
  EXPECT_EQ(ttl(), -1);

  client_.Command({"HDEL", "pelorin:cameras", "gate"});
  ASSERT_TRUE(WaitFor([&] { return Hash(status_key)["state"] == "stopped"; }, seconds(60))) << worker.log();
  const auto stopped = Hash(status_key);
  EXPECT_EQ(stopped.count("worker"), 0u) << "a stopped camera names no worker";
  EXPECT_FALSE(stopped.at("stopped_ms").empty());
  EXPECT_GT(ttl(), 0);
  EXPECT_LE(ttl(), 3600000);

  client_.Command({"HSET", "pelorin:cameras", "gate", SamplePath("video.mp4")});
  ASSERT_TRUE(WaitFor([&] { return Hash(status_key)["state"] == "reading"; }, seconds(60))) << worker.log();
  EXPECT_EQ(Hash(status_key)["worker"], "only");
  EXPECT_EQ(ttl(), -1) << "a camera read again keeps its status";
  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait(seconds(60)), 0) << worker.log();
}

// What pelorin-submit says, and its status, when it cannot start: a clear
// sentence, never the library's exception text.
TEST(ServicePrograms, SubmitRefusesAMissingFolderInPlainWords) {
  TempDir files;
  std::ofstream(files.path() / "car.jpg") << "a file, not a folder";
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{(files.path() / "nowhere").string()}, "no such folder: "},
      {{(files.path() / "car.jpg").string()}, "car.jpg is not a folder"},
      {{}, "give exactly one folder"},
      {{files.path().string(), files.path().string()}, "give exactly one folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {PELORIN_SUBMIT_PATH, "--redis", "redis://127.0.0.1:1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess submit(argv);
    EXPECT_EQ(submit.Wait(seconds(30)), 2) << submit.log();
    EXPECT_THAT(submit.log(), ::testing::StartsWith("pelorin-submit: "));
    EXPECT_THAT(submit.log(), ::testing::HasSubstr(c.says));
    EXPECT_EQ(submit.log().find("filesystem"), std::string::npos) << submit.log();
  }
}

// pelorin-submit takes the pictures pelorin-read would (subfolders too, its
// extensions, in name order; no videos, no other files) and exits 0 when
// every one is read.
TEST_F(ServiceTest, SubmitWalksSubfoldersAndExitsZeroWhenEveryPictureIsRead) {
  const std::vector<std::string> made = MakePictures(3, 0.4, 0.6);
  std::filesystem::create_directories(pictures_.path() / "lane" / "deep");
  std::filesystem::rename(made[1], pictures_.path() / "lane" / "b.PNG.jpe");
  std::filesystem::rename(made[2], pictures_.path() / "lane" / "deep" / "c.jpeg");
  std::filesystem::copy_file(SamplePath("video.mp4"), pictures_.path() / "lane" / "clip.mp4");
  std::ofstream(pictures_.path() / "lane" / "notes.txt") << "not a picture";
  WorkerProcess worker("only", Args({"--capacity", "0"}));
  ChildProcess submit({PELORIN_SUBMIT_PATH, "--redis", redis_.url(), "--timeout-s", "170",
                       pictures_.path().string()});
  ASSERT_EQ(submit.Wait(seconds(180)), 0) << submit.log() << worker.log();
  std::vector<std::string> files;
  std::istringstream output(submit.log());
  for (std::string line; std::getline(output, line);) {
    if (line.empty() || line.front() != '{') continue;
    rapidjson::Document document;
    document.Parse(line.c_str());
    ASSERT_TRUE(document.IsObject() && document.HasMember("answer")) << line;
    files.push_back(std::filesystem::relative(document["file"].GetString(), pictures_.path()).string());
  }
  EXPECT_EQ(files, (std::vector<std::string>{"lane/b.PNG.jpe", "lane/deep/c.jpeg", "picture0.jpg"}));
  EXPECT_THAT(submit.log(), ::testing::HasSubstr("3 of 3 answered, 0 with an error"));
}

// At the time-out pelorin-submit deletes its unanswered jobs from the
// stream, taken or not, and says how many; other clients' jobs stay.
TEST_F(ServiceTest, SubmitCancelsItsUnansweredJobsWhenTimeRunsOut) {
  MakePictures(3, 0.4, 0.6);
  client_.Command({"XGROUP", "CREATE", "pelorin:jobs", "pelorin", "0", "MKSTREAM"});
  const std::string others = AddJob({"path", "/elsewhere/a.jpg"});
  ChildProcess submit({PELORIN_SUBMIT_PATH, "--redis", redis_.url(), "--timeout-s", "5", pictures_.path().string()});
  // A worker that takes one of the jobs and dies with it.
  ASSERT_TRUE(WaitFor([&] { return Range("pelorin:jobs").size() == 4; }, seconds(4))) << submit.log();
  client_.Command({"XREADGROUP", "GROUP", "pelorin", "ghost", "COUNT", "2", "STREAMS", "pelorin:jobs", ">"});
  ASSERT_EQ(submit.Wait(seconds(60)), 1) << submit.log();
  const std::vector<StreamEntry> left = Range("pelorin:jobs");
  ASSERT_EQ(left.size(), 1u) << submit.log();
  EXPECT_EQ(FieldOf(left.front(), "id"), others);
  EXPECT_THAT(submit.log(), ::testing::HasSubstr("3 of the 3 jobs unanswered in time cancelled"));
  EXPECT_EQ(Count(submit.log(), "\"error\":\"no answer in time; cancelled\""), 3u) << submit.log();
}

}  // namespace
}  // namespace pelorin::service
