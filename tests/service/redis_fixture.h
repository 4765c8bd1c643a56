// Real processes for the service's tests: a redis-server on 127.0.0.1 with
// a free port and its own temporary folder, and pelorin-worker processes
// that can be killed and restarted. Waiting is always on a condition with a
// generous deadline, never a fixed sleep, so a busy machine only slows the
// tests down.
#ifndef PELORIN_TESTS_SERVICE_REDIS_FIXTURE_H_
#define PELORIN_TESTS_SERVICE_REDIS_FIXTURE_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/redis_client.h"

namespace pelorin::service::testing {

// Polls until condition() holds or the deadline passes; true if it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
             std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class RedisServer {
 public:
  // Starts redis-server with append-only persistence in a temporary folder.
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // SIGTERM (Redis saves its append-only file and exits), then the same
  // port and folder again.
  void Restart();
  int port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  RedisAddress address() const { return RedisAddress::Parse(url()); }

 private:
  void Start();
  void Stop();

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A program run in the sample folder (where the engine's configuration and
// data are), its standard output and error kept in a file.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // SIGKILL if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal);
  // Waits for the exit; the exit status, or 128 + signal, or -1 on time-out.
  int Wait(std::chrono::milliseconds deadline);
  bool running();
  std::string log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// pelorin-worker --worker-name name args...
class WorkerProcess : public ChildProcess {
 public:
  WorkerProcess(const std::string& name, const std::vector<std::string>& args);
};

// An unused TCP port on 127.0.0.1.
int FreePort();

}  // namespace pelorin::service::testing

#endif  // PELORIN_TESTS_SERVICE_REDIS_FIXTURE_H_
