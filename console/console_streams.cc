/*
 * Sends encoded text to one descriptor and discards a line of input from another. WriteLine
 * collects bytes in pending_, and Flush hands them to WriteFully; SkipLine flushes first, so a
 * prompt is out before the read blocks.
 */
#include "console/console_streams.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace pelorin::console {

namespace {

// Enough to keep the number of system calls low for a redirected report.
constexpr size_t kBufferLimit = 4096;

}  // namespace

void WriteFully(int fd, std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), std::string("Cannot write to ") + what);
    }
    // Without this, a write that makes no progress would repeat forever.
    if (written == 0) throw std::system_error(EIO, std::generic_category(), std::string("Cannot write to ") + what);
    // If 4 of 10 bytes went out, the next pass writes the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

ConsoleStreams::ConsoleStreams(int output_fd, int input_fd, TextEncoder encoder)
    : output_fd_(output_fd),
      input_fd_(input_fd),
      output_is_terminal_(::isatty(output_fd) == 1),
      encoder_(std::move(encoder)) {}

ConsoleStreams::~ConsoleStreams() {
  try {
    // An exception leaving a destructor would end the program, so it stops here.
    Flush();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor reports nothing
  }
}

void ConsoleStreams::WriteLine(std::string_view utf8) {
  pending_ += encoder_.Encode(utf8);
  pending_ += encoder_.Encode("\n");
  if (output_is_terminal_ || pending_.size() >= kBufferLimit) Flush();
}

void ConsoleStreams::Flush() {
  // Dropped before writing: a failed write is reported once, not again by
  // the destructor.
  const std::string bytes = std::exchange(pending_, std::string());
  WriteFully(output_fd_, bytes, "standard output");
}

void ConsoleStreams::SkipLine() {
  Flush();
  while (true) {
    char byte = 0;
    const ssize_t got = ::read(input_fd_, &byte, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Cannot read from standard input");
    }
    // A result of 0 is the end of input, which ends the line as a line feed does.
    if (got == 0 || byte == '\n') return;
  }
}

}  // namespace pelorin::console
