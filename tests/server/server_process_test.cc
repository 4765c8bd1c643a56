// pelorin-server as a process on a free port of 127.0.0.1, with the real
// engine: real photos give the answers the C++ client gets in this process,
// every limit answers its status with a reason, concurrent clients are
// served, and SIGTERM lets the requests in flight finish.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "pelorin/engine_client.h"
#include "tests/support/read_text.h"

namespace pelorin::server {
namespace {

using test_support::ReadText;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kSample = fs::path(ALPR_SAMPLE_DIR) / "image.jpg";
// PELORIN_DATA points elsewhere, e.g. from a worktree beside the data.
const fs::path kUsPhotos =
    fs::path(std::getenv("PELORIN_DATA") != nullptr ? std::getenv("PELORIN_DATA") : ALPR_SHARED_DATA) / "us";

// The answer without what changes from run to run: times, and the server's
// own timing member.
std::string Steady(std::string answer) {
  // The timing object holds no nested braces, so matching up to the first closing brace takes all
  // of it. The comma after it goes too, which leaves the text the client gives without that
  // member.
  static const std::regex timing("\"server_timing\":\\{[^}]*\\},?");
  static const std::regex times("\"(processing_time_ms|epoch_time)\":[0-9.eE+-]+");
  answer = std::regex_replace(answer, timing, "");
  // The keys stay and only their numbers become 0, so a missing time member still shows as a
  // difference.
  answer = std::regex_replace(answer, times, "\"$1\":0");
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

// A running pelorin-server and what it wrote to standard error.
class ServerProcess {
 public:
  // Starts the server, collects its standard error on a thread and returns once the port is known.
  // If the start fails or takes too long the port stays 0, which is why the tests check it before
  // anything else.
  explicit ServerProcess(const std::vector<std::string>& extra) {
    int err[2];
    // Both ends close by themselves at exec, so the server does not inherit them. The copy dup2
    // makes on standard error lacks that flag and stays open.
    if (pipe2(err, O_CLOEXEC) != 0) return;
    // Port 0 lets the system choose a free port, which is then read from the server's own log
    // line.
    std::vector<std::string> args = {PELORIN_SERVER_PATH, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      std::vector<char*> argv;
      // The pointers lead into args, which stays alive until execv has replaced the process.
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
#if defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer's dlopen does not see the program's RUNPATH.
      setenv("LD_LIBRARY_PATH", fs::path(PELORIN_SERVER_PATH).parent_path().c_str(), 1);
#endif
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test process.
      _exit(127);
    }
    // The parent must drop its write end, or the reader would never see the end of the pipe and
    // the join in the destructor would hang.
    close(err[1]);
    // Reads for as long as the server lives, since a full pipe would block the server while it
    // writes its log.
    reader_ = std::thread([this, fd = err[0]] {
      char buffer[4096];
      ssize_t got;
      while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        std::lock_guard lock(mutex_);
        if (got > 0) log_.append(buffer, static_cast<size_t>(got));
      }
      close(fd);
    });
    const auto give_up = Clock::now() + std::chrono::seconds(120);
    static const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    // Ends early if the server exits, so a start that fails does not cost the full two minutes.
    while (Clock::now() < give_up && port_ == 0 && !Exited()) {
      std::smatch match;
      const std::string text = Log();
      if (std::regex_search(text, match, listening)) port_ = std::stoi(match[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ServerProcess() {
    // A pid of -1 must not reach kill, where it means every process the user may signal.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    // Joined last: the reader stops when the pipe's last write end closes, which the death of the
    // server brings about.
    if (reader_.joinable()) reader_.join();
  }

  int port() const { return port_; }
  std::string Log() {
    // Returns a copy made under the lock, because the reader may append at any moment.
    std::lock_guard lock(mutex_);
    return log_;
  }
  void Signal(int signal) { kill(pid_, signal); }
  // The log once it has `lines` lines, or as it is after ten seconds.
  std::string WaitForLines(size_t lines) {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    std::string text = Log();
    while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < lines && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = Log();
    }
    return text;
  }
  // The exit status, or -1 when it did not end in time.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Polls instead of blocking in waitpid, so a server that hangs costs the limit and not the
    // whole run.
    const auto give_up = Clock::now() + limit;
    while (!Exited()) {
      if (Clock::now() > give_up) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    // Long enough for a request that waits in the queue before it is read.
    client.set_read_timeout(120, 0);
    client.set_write_timeout(30, 0);
    return client;
  }

 private:
  // A child can be reaped only once, so the result is kept and later calls answer from it without
  // asking waitpid again.
  bool Exited() {
    if (exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // Death by signal is given as 128 plus the signal's number, as shells do: SIGKILL, which is
      // 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exited_;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  bool exited_ = false;
  int status_ = -1;
  std::mutex mutex_;
  std::string log_;
  std::thread reader_;
};

// One raw connection, for what an HTTP client library would not send.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. A partial send also counts as failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes, or until `limit` passes.
  std::string ReceiveUntilClosed(std::chrono::milliseconds limit, bool* closed) {
    std::string data;
    *closed = false;
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up) {
      pollfd wait{fd_, POLLIN, 0};
      // Waits in steps of 50 ms so that the limit is looked at again even when nothing arrives.
      if (poll(&wait, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      // A reset (-1) counts as closed just like an orderly end (0).
      if (got <= 0) {
        *closed = true;
        break;
      }
      data.append(buffer, static_cast<size_t>(got));
    }
    return data;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The answer of the C++ client in this process, options as the server's.
class DirectClient {
 public:
  DirectClient(const std::string& country, int topn)
      : library_(PELORIN_ENGINE_PATH), engine_(library_, country, "", "") {
    engine_.SetTopN(topn);
    engine_.SetDetectRegion(false);
    engine_.SetDefaultRegion("");
  }
  EngineInstance& engine() { return engine_; }
  std::string Read(const std::string& bytes, TAlprCRegionOfInterest region = {0, 0, INT32_MAX, INT32_MAX}) {
    return engine_.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), region).text();
  }

 private:
  // Must come before the engine: members are built in this order and destroyed in reverse, so the
  // library outlives the instance made from it.
  EngineLibrary library_;
  EngineInstance engine_;
};

std::string ErrorOf(const std::string& body) {
  rapidjson::Document document;
  document.Parse(body.c_str());
  // The order matters, since members may only be looked up once the document is known to be an
  // object.
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("error") ||
      !document["error"].IsString()) {
    // Never empty and quotes the body, so a failed search for a reason shows what the server
    // really sent.
    return "<no JSON error in: " + body + ">";
  }
  return document["error"].GetString();
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (!fs::exists(kSample)) GTEST_SKIP() << "no sample image " << kSample;
    sample_ = ReadText(kSample);
  }
  std::string sample_;
};

TEST_F(ServerTest, TheSampleAnswersItsPlateAsTheClientDoesWhetherBodyOrForm) {
  ServerProcess server({"--engines", "1"});
  ASSERT_GT(server.port(), 0) << server.Log();
  httplib::Client client = server.Client();

  DirectClient direct("us", 10);
  const std::string expected = Steady(direct.Read(sample_));
  // Ties the reference answer to the known plate; without it, two equally empty answers would
  // compare as equal.
  ASSERT_NE(expected.find("\"plate\":\"7ABC123\""), std::string::npos) << expected;

  const auto body = client.Post("/v1/read", sample_, "image/jpeg");
  ASSERT_TRUE(body) << httplib::to_string(body.error());
  EXPECT_EQ(body->status, 200) << body->body;
  EXPECT_EQ(body->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Steady(body->body), expected);
  rapidjson::Document document;
  document.Parse(body->body.c_str());
  ASSERT_FALSE(document.HasParseError());
  // The engine's time is a part of the total, so it can never be the larger.
  EXPECT_GE(document["server_timing"]["total_ms"].GetDouble(), document["server_timing"]["engine_ms"].GetDouble());

  const httplib::MultipartFormDataItems form = {{"image", sample_, "image.jpg", "image/jpeg"}};
  const auto multipart = client.Post("/v1/read", form);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 200) << multipart->body;
  EXPECT_EQ(Steady(multipart->body), expected);

  // Options from the query and from the form reach the engine.
  direct.engine().SetTopN(3);
  const TAlprCRegionOfInterest region{300, 400, 400, 200};
  const std::string narrowed = Steady(direct.Read(sample_, region));
  // The sample goes out labelled as PNG and the answer must still match: the type only says that
  // the body is a picture.
  const auto query = client.Post("/v1/read?topn=3&roi=300,400,400,200", sample_, "image/png");
  ASSERT_TRUE(query);
  EXPECT_EQ(Steady(query->body), narrowed);
  const httplib::MultipartFormDataItems fields = {
      {"image", sample_, "image.jpg", "image/jpeg"}, {"topn", "3", "", ""}, {"roi", "300,400,400,200", "", ""}};
  const auto form_fields = client.Post("/v1/read", fields);
  ASSERT_TRUE(form_fields);
  EXPECT_EQ(Steady(form_fields->body), narrowed);

  // The next request on the same instance is back to the defaults.
  const auto again = client.Post("/v1/read", sample_, "image/jpeg");
  ASSERT_TRUE(again);
  // Compared with the first reference, so a topn of 3 or a region left over from the requests
  // before would show.
  EXPECT_EQ(Steady(again->body), expected);
}

TEST_F(ServerTest, EveryLimitAnswersItsStatusAndAReasonAndTheServerCarriesOn) {
  // The limit lies below the 400000 bytes of the oversized case, while the sample has to fit under
  // it.
  ServerProcess server({"--engines", "1", "--max-body", "300000"});
  ASSERT_GT(server.port(), 0) << server.Log();
  httplib::Client client = server.Client();

  struct Case {
    std::string what, method, path, body, type;
    int status;
    std::string reason_part;
  };
  const std::vector<Case> cases = {
      {"text body", "POST", "/v1/read", sample_, "text/plain", 415, "content type 'text/plain'"},
      {"gif", "POST", "/v1/read", sample_, "image/gif", 415, "content type 'image/gif'"},
      {"too large", "POST", "/v1/read", std::string(400000, 'x'), "image/jpeg", 413, "larger than 300000 bytes"},
      {"no picture", "POST", "/v1/read", "this is no picture", "image/jpeg", 422, "the engine refused the picture"},
      {"empty", "POST", "/v1/read", "", "image/jpeg", 400, "body is empty"},
      {"bad topn", "POST", "/v1/read?topn=0", sample_, "image/jpeg", 400, "topn '0'"},
      {"bad country", "POST", "/v1/read?country=zz", sample_, "image/jpeg", 400, "country 'zz'"},
      {"bad roi", "POST", "/v1/read?roi=1,2", sample_, "image/jpeg", 400, "roi '1,2'"},
      {"unknown field", "POST", "/v1/read?path=/etc/passwd", sample_, "image/jpeg", 400, "unknown field 'path'"},
      {"twice", "POST", "/v1/read?topn=1&topn=2", sample_, "image/jpeg", 400, "given twice"},
      {"get read", "GET", "/v1/read", "", "", 405, "POST the picture"},
      {"no such path", "GET", "/nothing", "", "", 404, "no such resource"},
  };
  for (const Case& c : cases) {
    httplib::Result result = c.method == "GET" ? client.Get(c.path.c_str())
                                               : client.Post(c.path.c_str(), c.body, c.type.c_str());
    ASSERT_TRUE(result) << c.what << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
    // Only a part of the reason is compared, which leaves the rest of its wording free to change.
    EXPECT_NE(ErrorOf(result->body).find(c.reason_part), std::string::npos) << c.what << ": " << result->body;
  }

  const httplib::MultipartFormDataItems no_image = {{"country", "us", "", ""}};
  const auto form = client.Post("/v1/read", no_image);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 400);
  EXPECT_NE(ErrorOf(form->body).find("no picture in a field 'image'"), std::string::npos) << form->body;

  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;
  const auto good = client.Post("/v1/read", sample_, "image/jpeg");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200) << good->body;

  // Each request was logged on one line, its fields escaped, no picture bytes.
  // A request is logged, and counted, just after its answer is sent.
  const auto odd = client.Get("/a%0Ab%1B[2J");
  ASSERT_TRUE(odd);
  // 1 + 12 + 4 = 17. The four are the form without a picture, the health check, the good read and
  // the odd path.
  const size_t expected_lines = 1 + cases.size() + 4;  // the listening line, then one per request
  const std::string log = server.WaitForLines(expected_lines);
  EXPECT_NE(log.find(" GET /a\\x0Ab\\x1B[2J 404 "), std::string::npos) << log;
  EXPECT_EQ(log.find("JFIF"), std::string::npos);
  EXPECT_EQ(log.find("this is no picture"), std::string::npos);
  // Equality, not a minimum: a request logged twice or split over two lines would fail here.
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), expected_lines) << log;

  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  // Two 415s come from the text and gif cases, two 200s from the health check and the good read;
  // this metrics request is not counted yet. The two timed reads are the refused picture and the
  // good one, as the other cases never got to the engine.
  for (const char* line : {"pelorin_http_requests_total{code=\"415\"} 2\n", "pelorin_http_requests_total{code=\"200\"} 2\n",
                           "pelorin_http_requests_total{code=\"422\"} 1\n", "pelorin_queue_depth 0\n",
                           "pelorin_engines_busy 0\n", "pelorin_read_duration_seconds_count 2\n"}) {
    EXPECT_NE(metrics->body.find(line), std::string::npos) << line << " in\n" << metrics->body;
  }
}

TEST_F(ServerTest, SlowAndOversizedBodiesAreCutOffWithoutHoldingOthersUp) {
  ServerProcess server({"--engines", "1", "--max-body", "300000", "--read-timeout-ms", "800"});
  ASSERT_GT(server.port(), 0) << server.Log();

  // A body that stops half-way: 408 when the time is up, then the connection ends.
  RawConnection slow(server.port());
  ASSERT_TRUE(slow.connected());
  // 1000 bytes are announced and 100 sent, so the server is left waiting for the rest.
  ASSERT_TRUE(slow.Send("POST /v1/read HTTP/1.1\r\nHost: x\r\nContent-Type: image/jpeg\r\nContent-Length: 1000\r\n\r\n" +
                        std::string(100, 'x')));
  // Meanwhile another client is served.
  httplib::Client client = server.Client();
  const auto good = client.Post("/v1/read", sample_, "image/jpeg");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  bool closed = false;
  // Longer than the 800 ms the server allows, so the deadline has passed by the time the next byte
  // is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  ASSERT_TRUE(slow.Send("y"));  // the body's deadline is looked at as bytes come
  const std::string slow_answer = slow.ReceiveUntilClosed(std::chrono::seconds(10), &closed);
  EXPECT_EQ(slow_answer.rfind("HTTP/1.1 408 ", 0), 0u) << slow_answer;
  EXPECT_TRUE(closed);

  // A chunked body past the limit: 413, then the connection ends instead of
  // the rest being read as requests.
  RawConnection chunked(server.port());
  ASSERT_TRUE(chunked.connected());
  std::string request = "POST /v1/read HTTP/1.1\r\nHost: x\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 2710 is hexadecimal for 10000, so the 40 chunks carry 400000 bytes, which is over the limit of
  // 300000.
  for (int i = 0; i < 40; ++i) request += "2710\r\n" + std::string(10000, 'z') + "\r\n";
  // The result is not checked, because the server may close the connection before it has taken
  // everything.
  chunked.Send(request + "0\r\n\r\n");
  const std::string chunked_answer = chunked.ReceiveUntilClosed(std::chrono::seconds(10), &closed);
  EXPECT_EQ(chunked_answer.rfind("HTTP/1.1 413 ", 0), 0u) << chunked_answer;
  // The search starts after the first character, so it finds only a second answer, which would
  // mean that leftover body bytes were read as a request.
  EXPECT_EQ(chunked_answer.find("HTTP/1.1", 1), std::string::npos) << chunked_answer;
  EXPECT_TRUE(closed);

  // A client that sends nothing is let go.
  RawConnection silent(server.port());
  ASSERT_TRUE(silent.connected());
  silent.ReceiveUntilClosed(std::chrono::seconds(15), &closed);
  EXPECT_TRUE(closed);

  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ServerTest, AFullQueueAnswers429WithRetryAfterAndTheOthersAreRead) {
  // There are more threads than the 12 clients, so requests meet the queue's limit and do not wait
  // unseen for a free thread.
  ServerProcess server({"--engines", "1", "--queue", "1", "--http-threads", "16"});
  ASSERT_GT(server.port(), 0) << server.Log();
  constexpr int kClients = 12;
  std::vector<int> statuses(kClients, 0);
  std::vector<std::string> retry_after(kClients), reasons(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client = server.Client();
      const auto result = client.Post("/v1/read", sample_, "image/jpeg");
      if (!result) return;
      // Each thread writes only its own elements, so the vectors need no lock. A request that got
      // no answer leaves its status at 0 and fails the check for 429 below.
      statuses[i] = result->status;
      retry_after[i] = result->get_header_value("Retry-After");
      if (result->status != 200) reasons[i] = ErrorOf(result->body);
    });
  }
  for (std::thread& client : clients) client.join();
  int read = 0, refused = 0;
  for (int i = 0; i < kClients; ++i) {
    if (statuses[i] == 200) {
      ++read;
    } else {
      EXPECT_EQ(statuses[i], 429) << reasons[i];
      EXPECT_EQ(retry_after[i], "1");
      EXPECT_NE(reasons[i].find("queue is full"), std::string::npos) << reasons[i];
      ++refused;
    }
  }
  // Only lower bounds are certain, since timing decides how many more get in as places become
  // free.
  EXPECT_GE(read, 2);  // the one on the engine and the one waiting
  EXPECT_GE(refused, 1);
  EXPECT_EQ(read + refused, kClients);
}

TEST_F(ServerTest, ConcurrentClientsOnRealPhotosGetTheClientsAnswers) {
  std::vector<fs::path> photos = {kSample};
  if (fs::is_directory(kUsPhotos)) {
    for (const auto& entry : fs::directory_iterator(kUsPhotos)) {
      if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    }
  } else {
    std::cout << "no " << kUsPhotos << ": the sample alone\n";
  }
  // Folders are listed in no fixed order, so the photos are sorted to keep runs alike. The sample
  // stays first.
  std::sort(photos.begin() + 1, photos.end());
  std::vector<std::string> expected;
  {
    // The expected answers are worked out before the server starts, and the block frees this
    // engine again first.
    DirectClient direct("us", 10);
    for (const fs::path& photo : photos) expected.push_back(Steady(direct.Read(ReadText(photo))));
  }

  ServerProcess server({"--engines", "2"});
  ASSERT_GT(server.port(), 0) << server.Log();
  std::atomic<size_t> next{0};
  std::vector<std::string> got(photos.size());
  std::vector<int> statuses(photos.size(), 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      httplib::Client client = server.Client();
      client.set_keep_alive(true);
      // The shared counter gives each photo to exactly one thread, and a thread stops when it
      // draws an index past the end.
      for (size_t i; (i = next++) < photos.size();) {
        const auto result = client.Post("/v1/read", ReadText(photos[i]), "image/jpeg");
        // The status stays 0, so the comparison below reports this photo.
        if (!result) continue;
        statuses[i] = result->status;
        got[i] = result->status == 200 ? Steady(result->body) : ErrorOf(result->body);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < photos.size(); ++i) {
    rapidjson::Document engine;
    engine.Parse(expected[i].c_str());
    // For a picture the engine refuses, the client's answer holds an "error" member and the server
    // says 422. The two texts are worded differently, so only the status is compared then.
    const bool refused = !engine.HasParseError() && engine.HasMember("error");
    EXPECT_EQ(statuses[i], refused ? 422 : 200) << photos[i];
    if (!refused) {
      EXPECT_EQ(got[i], expected[i]) << photos[i];
    }
  }
}

TEST_F(ServerTest, SigtermFinishesTheRequestsInFlightAndStops) {
  // Room for 8 waiting requests, so none of the four can be turned away with 429.
  ServerProcess server({"--engines", "1", "--queue", "8"});
  ASSERT_GT(server.port(), 0) << server.Log();
  constexpr int kClients = 4;
  std::vector<int> statuses(kClients, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client = server.Client();
      const auto result = client.Post("/v1/read", sample_, "image/jpeg");
      statuses[i] = result ? result->status : -1;
    });
  }
  // Once every request is in, with one on the engine and the others waiting.
  httplib::Client watcher = server.Client();
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < give_up) {
    const auto health = watcher.Get("/healthz");
    // With four clients, three waiting means that the fourth is on the engine. If this is never
    // seen, the loop ends at its limit and the signal is sent all the same.
    if (health && health->body.find("\"waiting\":" + std::to_string(kClients - 1)) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server.Signal(SIGTERM);
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(statuses[i], 200) << i;
  // 0 means that the server ended by itself; death by the signal would give 128 + 15 = 143.
  EXPECT_EQ(server.Wait(), 0) << server.Log();
  EXPECT_NE(server.Log().find("pelorin-server: stopped"), std::string::npos) << server.Log();
}

TEST_F(ServerTest, EnginesThatDidNotLoadShowInHealthAndReads) {
  // The process id keeps test runs side by side from sharing the folder.
  const fs::path empty = fs::temp_directory_path() / ("pelorin_server_no_data_" + std::to_string(getpid()));
  fs::create_directories(empty);
  ServerProcess server({"--engines", "1", "--runtime-data", empty.string()});
  // The server has to come up and listen even without a usable engine, since the 503 answers are
  // how the trouble shows.
  ASSERT_GT(server.port(), 0) << server.Log();
  httplib::Client client = server.Client();
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503) << health->body;
  const auto read = client.Post("/v1/read", sample_, "image/jpeg");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 503) << read->body;
  EXPECT_NE(ErrorOf(read->body).find("not loaded"), std::string::npos) << read->body;
  fs::remove_all(empty);
}

}  // namespace
}  // namespace pelorin::server
