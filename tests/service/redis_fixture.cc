#include "tests/service/redis_fixture.h"
#include "tests/support/read_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pelorin::test_support {

using service::RedisClient;
using service::RedisUnavailable;
using service::Text;
namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
            const std::filesystem::path& output,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Dies with the test, even when the test itself is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid with a deadline; the raw status, or -1 on time-out.
int WaitPid(pid_t pid, std::chrono::milliseconds deadline) {
  int status = -1;
  const bool done = WaitFor(
      [&] {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        return got == pid || got < 0;
      },
      deadline, std::chrono::milliseconds(10));
  return done ? status : -1;
}

}  // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
             std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-service-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  close(fd);
  return ntohs(address.sin_port);
}

RedisServer::RedisServer(std::vector<std::string> settings, std::string admin_password)
    : settings_(std::move(settings)), admin_password_(std::move(admin_password)) {
  port_ = FreePort();
  Start();
}

RedisAddress RedisServer::address() const {
  RedisAddress address = RedisAddress::Parse(url());
  address.password = admin_password_;
  return address;
}

RedisServer::~RedisServer() { Stop(); }

void RedisServer::Start() {
  std::vector<std::string> argv = {"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--dir",
                                   dir_.path().string(), "--appendonly", "yes", "--save", "", "--daemonize", "no",
                                   "--protected-mode", "yes"};
  argv.insert(argv.end(), settings_.begin(), settings_.end());
  pid_ = Spawn(argv, dir_.path(), dir_.path() / "redis.log");
  RedisClient client(address(), 2000);
  const bool up = WaitFor(
      [&] {
        try {
          return Text(client.Command({"PING"}).get()) == "PONG";
        } catch (const RedisUnavailable&) {
          return false;
        }
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50));
  if (!up) {
    throw std::runtime_error("redis-server did not answer on port " + std::to_string(port_) +
                             " (is it installed? scripts/install-deps.sh installs it): " +
                             test_support::ReadText(dir_.path() / "redis.log"));
  }
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (WaitPid(pid_, std::chrono::seconds(30)) == -1) {
    kill(pid_, SIGKILL);
    WaitPid(pid_, std::chrono::seconds(10));
  }
  pid_ = -1;
}

void RedisServer::Restart() {
  Stop();
  Start();
}

namespace {

std::vector<std::string> WorkerArgv(const std::string& name, const std::vector<std::string>& args) {
  const char* other = std::getenv("PELORIN_TEST_WORKER");
  std::vector<std::string> argv = {other != nullptr ? other : PELORIN_WORKER_PATH, "--worker-name", name};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

WorkerProcess::WorkerProcess(const std::string& name, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& environment)
    : ChildProcess(WorkerArgv(name, args), environment) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  pid_ = Spawn(argv, ALPR_SAMPLE_DIR, dir_.path() / "output.log", environment);
}

int64_t ProcessStatusKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtoll(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

void ChildProcess::Signal(int signal) {
  if (running()) kill(pid_, signal);
}

bool ChildProcess::running() {
  if (status_ != -1) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int ChildProcess::Wait(std::chrono::milliseconds deadline) {
  WaitFor([&] { return !running(); }, deadline, std::chrono::milliseconds(10));
  return status_;
}

std::string ChildProcess::log() const { return test_support::ReadText(dir_.path() / "output.log"); }

}  // namespace pelorin::test_support
