// The Pelorin program as started from a shell: --help and --version need no
// display, and without a usable display it says so and exits 1 rather than
// aborting inside Qt.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_text.h"

namespace {

using pelorin::test_support::ReadText;

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status; 128 + signal when killed by one; -1 on time-out
  std::string out, err;
};

// Runs Pelorin in an empty folder with exactly `environment`.
Outcome RunPelorin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  char pattern[] = "/tmp/pelorin_program_test.XXXXXX";
  Outcome outcome;
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp";
    return outcome;
  }
  const fs::path dir = pattern;
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();
  std::vector<char*> argv = {const_cast<char*>(PELORIN_PROGRAM)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::execve(PELORIN_PROGRAM, argv.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status != -1) outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadText(dir / "out");
  outcome.err = ReadText(dir / "err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return outcome;
}

// Nothing that names a display or a platform.
const std::vector<std::string> kNoDisplay = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=/nonexistent"};

std::vector<std::string> With(std::vector<std::string> environment, const std::string& entry) {
  environment.push_back(entry);
  return environment;
}

TEST(PelorinProgram, HelpAndVersionNeedNoDisplay) {
  const Outcome help = RunPelorin({"--help"}, kNoDisplay);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: Pelorin", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const Outcome version = RunPelorin({"-platform", "xcb", "--version"}, kNoDisplay);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string("Pelorin (Pelorin) ") + PELORIN_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

// One video or camera URL at most, and no option Pelorin does not know.
TEST(PelorinProgram, WrongCommandLinesSayWhyAndExitTwo) {
  const std::vector<std::string> offscreen = With(kNoDisplay, "QT_QPA_PLATFORM=offscreen");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"a.mp4", "b.mp4"}, std::vector<std::string>{"--fast"}}) {
    const Outcome outcome = RunPelorin(arguments, offscreen);
    EXPECT_EQ(outcome.status, 2) << arguments.front() << ": " << outcome.err;
    EXPECT_NE(outcome.err.find("expected one video or camera URL at most"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(PelorinProgram, WithoutAUsableDisplayItSaysSoAndExitsOne) {
  struct Row {
    const char* name;
    std::vector<std::string> environment;
    const char* message;
  };
  // No X server answers on display 4711 (its socket would be in
  // /tmp/.X11-unix); a platform Qt does not have fails inside Qt as well.
  ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4711"));
  for (const Row& row : {Row{"nothing set", kNoDisplay, "no display"},
                         Row{"empty DISPLAY", With(kNoDisplay, "DISPLAY="), "no display"},
                         Row{"no X server there", With(kNoDisplay, "DISPLAY=:4711"), "cannot open a window"},
                         Row{"unknown platform", With(kNoDisplay, "QT_QPA_PLATFORM=nosuchplatform"),
                             "cannot open a window"}}) {
    const Outcome outcome = RunPelorin({}, row.environment);
    EXPECT_EQ(outcome.status, 1) << row.name << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(std::string("Pelorin: ") + row.message), std::string::npos)
        << row.name << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "") << row.name;
  }
}

}  // namespace
