#include "console/console_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

using namespace pelorin::console;

namespace {

// Both ends of a pipe, closed on destruction.
struct Pipe {
  int read_fd = -1;
  int write_fd = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read_fd >= 0) ::close(read_fd);
    read_fd = -1;
  }
  void CloseWrite() {
    if (write_fd >= 0) ::close(write_fd);
    write_fd = -1;
  }
};

// What can be read from `fd` without waiting.
std::string Available(int fd) {
  std::string out;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return out;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<size_t>(got));
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(ConsoleStreams, RedirectedOutputIsConvertedAndHeldUntilFlush) {
  Pipe out;
  Pipe in;
  ConsoleStreams console(out.write_fd, in.read_fd, TextEncoder("KOI8-R"));
  console.WriteLine("Ж\t ");
  console.WriteLine("№");
  EXPECT_EQ(Available(out.read_fd), "");
  console.Flush();
  EXPECT_EQ(Available(out.read_fd), "\xF6\t \n?\n");
}

TEST(ConsoleStreams, LongRedirectedOutputGoesOutBeforeFlush) {
  Pipe out;
  Pipe in;
  ConsoleStreams console(out.write_fd, in.read_fd, TextEncoder("UTF-8"));
  const std::string line(99, 'x');
  for (int i = 0; i < 100; ++i) console.WriteLine(line);
  EXPECT_GE(Available(out.read_fd).size(), 4096u);
}

TEST(ConsoleStreams, TerminalGetsEachLineAtOnce) {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_GE(master.get(), 0);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  Fd terminal(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
  ASSERT_GE(terminal.get(), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal.get(), &raw), 0);
  ::cfmakeraw(&raw);  // no "\n" -> "\r\n" translation by the terminal
  ASSERT_EQ(::tcsetattr(terminal.get(), TCSANOW, &raw), 0);

  Pipe in;
  ConsoleStreams console(terminal.get(), in.read_fd, TextEncoder("UTF-8"));
  console.WriteLine("Номер");
  // The terminal side may take a moment to pass the bytes on.
  std::string seen;
  for (int i = 0; i < 200 && seen.size() < 11; ++i) {
    pollfd p{master.get(), POLLIN, 50};
    if (::poll(&p, 1, 50) == 1) seen += Available(master.get());
  }
  EXPECT_EQ(seen, "Номер\n");
}

TEST(ConsoleStreams, FailedWriteIsAnError) {
  Fd full(::open("/dev/full", O_WRONLY));
  ASSERT_GE(full.get(), 0);
  Pipe in;
  ConsoleStreams console(full.get(), in.read_fd, TextEncoder("UTF-8"));
  console.WriteLine("text");
  try {
    console.Flush();
    FAIL() << "a write to a full device succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
    EXPECT_NE(std::string(error.what()).find("standard output"), std::string::npos) << error.what();
  }
  // Reported once: the held text is gone, and destruction stays quiet.
  EXPECT_NO_THROW(console.Flush());
}

TEST(ConsoleStreams, SkipLineWritesHeldOutputFirst) {
  Pipe out;
  Pipe in;
  ConsoleStreams console(out.write_fd, in.read_fd, TextEncoder("UTF-8"));
  console.WriteLine("prompt");
  in.CloseWrite();
  console.SkipLine();
  EXPECT_EQ(Available(out.read_fd), "prompt\n");
}

TEST(ConsoleStreams, SkipLineTakesExactlyOneLine) {
  struct Row {
    const char* name;
    std::string input;
    std::string left;
  };
  const Row rows[] = {
      {"TwoLines", "first\nsecond\n", "second\n"},
      {"EmptyLine", "\nrest", "rest"},
      {"NoLineEnd", "partial", ""},
      {"EndOfInput", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pipe out;
    Pipe in;
    ASSERT_EQ(::write(in.write_fd, row.input.data(), row.input.size()), static_cast<ssize_t>(row.input.size()));
    in.CloseWrite();
    ConsoleStreams console(out.write_fd, in.read_fd, TextEncoder("UTF-8"));
    console.SkipLine();
    EXPECT_EQ(Available(in.read_fd), row.left);
  }
}

TEST(ConsoleStreams, FailedReadIsAnError) {
  Fd directory(::open("/", O_RDONLY | O_DIRECTORY));
  ASSERT_GE(directory.get(), 0);
  Pipe out;
  ConsoleStreams console(out.write_fd, directory.get(), TextEncoder("UTF-8"));
  try {
    console.SkipLine();
    FAIL() << "reading a directory succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EISDIR);
    EXPECT_NE(std::string(error.what()).find("standard input"), std::string::npos) << error.what();
  }
}

}  // namespace
