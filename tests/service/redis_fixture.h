// Real processes for the service's tests: a redis-server on 127.0.0.1 with
// a free port and its own temporary folder, and pelorin-worker processes
// that can be killed and restarted. Waiting is always on a condition with a
// generous deadline, never a fixed sleep, so a busy machine only slows the
// tests down.
#ifndef PELORIN_TESTS_SERVICE_REDIS_FIXTURE_H_
#define PELORIN_TESTS_SERVICE_REDIS_FIXTURE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "service/redis_client.h"

namespace pelorin::test_support {

using service::RedisAddress;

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
  // Starts redis-server with append-only persistence in a temporary folder;
  // `settings` go on its command line (e.g. {"--requirepass", "..."}).
  // A server that asks for a password is reached with admin_password.
  explicit RedisServer(std::vector<std::string> settings = {}, std::string admin_password = "");
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // SIGTERM (Redis saves its append-only file and exits), then the same
  // port and folder again.
  void Restart();
  int port() const { return port_; }
  // Without the password, as a worker's command line gives it.
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  RedisAddress address() const;  // with the admin password
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  void Start();
  void Stop();

  TempDir dir_;
  std::vector<std::string> settings_;
  std::string admin_password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A program run in the sample folder (where the engine's configuration and
// data are), its standard output and error kept in a file.
class ChildProcess {
 public:
  // environment: variables set for the child on top of this process's.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~ChildProcess();  // SIGKILL if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal);
  // Waits for the exit; the exit status, or 128 + signal, or -1 on time-out.
  int Wait(std::chrono::milliseconds deadline);
  bool running();
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// pelorin-worker --worker-name name args... (the program is the build's,
// or PELORIN_TEST_WORKER's when set, to test another build of it).
class WorkerProcess : public ChildProcess {
 public:
  WorkerProcess(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment = {});
};

// A line of /proc/PID/status in kB (VmRSS, VmHWM), or -1.
int64_t ProcessStatusKb(pid_t pid, const std::string& field);

// An unused TCP port on 127.0.0.1.
int FreePort();

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SERVICE_REDIS_FIXTURE_H_
