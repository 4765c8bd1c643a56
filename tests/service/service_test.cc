// The service against a real redis-server and real worker processes: jobs
// survive killed workers and a restarted Redis, cameras move when their
// reader dies, bad pictures and failing jobs end without blocking the
// stream. Label: distributed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
#include "bench/engine_client.h"
#include "service/log.h"
#include "service/redis_client.h"
#include "tests/service/redis_fixture.h"

namespace pelorin::service {
namespace {

using testing::ChildProcess;
using testing::RedisServer;
using testing::TempDir;
using testing::WaitFor;
using testing::WorkerProcess;
using std::chrono::seconds;

constexpr int kLeaseMs = 1500;
constexpr int kClaimIdleMs = 800;
constexpr int kMaxTries = 3;

std::string SamplePath(const std::string& name) { return std::string(ALPR_SAMPLE_DIR) + "/" + name; }

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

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
                                     "--passage-gap-ms", "600"};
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

  alpr_client::EngineLibrary library(PELORIN_ENGINE_PATH);
  alpr_client::Engine engine(library, "us", SamplePath("openalpr.conf"), SamplePath("runtime_data"));
  ASSERT_TRUE(engine.IsLoaded());
  const auto answers = Answers();
  std::set<std::string> workers;
  int with_plates = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const StreamEntry& entry = answers.at(ids[i]).front();
    workers.insert(*entry.Find("worker"));
    const std::string bytes = ReadBytes(pictures[i]);
    const std::string expected = PlatesOf(
        engine.Encoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, INT32_MAX, INT32_MAX}).text());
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
  StalledCamera camera(ReadBytes(SamplePath("video.mp4")));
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
  const std::string sample = ReadBytes(SamplePath("image.jpg"));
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

// A job is acknowledged only together with its answer: while the answer
// cannot be written the job stays pending, and it is answered once it can.
TEST_F(ServiceTest, AJobIsAcknowledgedOnlyWithItsAnswer) {
  client_.Command({"SET", "pelorin:results", "not a stream"});
  WorkerProcess worker("only", Args({"--capacity", "0", "--max-tries", "100"}));
  const std::string id = AddJob({"path", SamplePath("image.jpg")});
  ASSERT_TRUE(WaitFor([&] { return worker.log().find("WRONGTYPE") != std::string::npos; }, seconds(120)))
      << worker.log();
  EXPECT_EQ(Pending(), 1);
  client_.Command({"DEL", "pelorin:results"});
  ASSERT_TRUE(WaitFor([&] { return AllAnswered({id}); }, seconds(60))) << worker.log();
  ASSERT_TRUE(WaitFor([&] { return Pending() == 0; }, seconds(30)));
  const auto answers = Answers();
  ASSERT_EQ(answers.at(id).size(), 1u);
  EXPECT_EQ(*answers.at(id).front().Find("status"), "ok");
  EXPECT_GE(std::stoi(*answers.at(id).front().Find("tries")), 2) << "answered by a later delivery";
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
  ASSERT_EQ(submit.Wait(seconds(180)), 0) << submit.log() << worker.log();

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
  alpr_client::EngineLibrary library(PELORIN_ENGINE_PATH);
  alpr_client::Engine engine(library, "us", "", "");
  ASSERT_TRUE(engine.IsLoaded());
  std::string expected;
  for (const std::string& picture : pictures) {
    const std::string bytes = ReadBytes(picture);
    expected += pelorin::read_tool::ReadableLines(
        picture, std::nullopt,
        engine.Encoded(bytes.data(), static_cast<int64_t>(bytes.size()), {0, 0, INT32_MAX, INT32_MAX}).text(), false);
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

}  // namespace
}  // namespace pelorin::service
