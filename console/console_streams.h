// The console program's standard streams: lines of UTF-8 text written in the
// console's encoding, and one line of input read and discarded.
//
// Every write and read is checked; a failure throws std::system_error with the
// system's reason (an input/output error for the caller). Output is held
// until a line ends when standard output is a terminal; otherwise it is
// buffered and goes out at the latest before input is read, or by Flush.
#ifndef PELORIN_CONSOLE_CONSOLE_STREAMS_H_
#define PELORIN_CONSOLE_CONSOLE_STREAMS_H_

#include <string>
#include <string_view>

#include "console/text_encoding.h"

namespace pelorin::console {

class ConsoleStreams {
 public:
  // Takes the descriptors without owning them.
  ConsoleStreams(int output_fd, int input_fd, TextEncoder encoder);
  // Writes what is still held, ignoring failure: an error is reported by an
  // explicit Flush only.
  ~ConsoleStreams();
  ConsoleStreams(const ConsoleStreams&) = delete;
  ConsoleStreams& operator=(const ConsoleStreams&) = delete;

  // Converts one line and writes it with the line end.
  void WriteLine(std::string_view utf8);
  void Flush();
  // Writes what is held, then reads one line up to and including its line
  // feed, or to the end of input, and discards it. Reads byte by byte so
  // input after the line stays for whoever reads next.
  void SkipLine();

 private:
  void WriteAll(std::string_view bytes);

  int output_fd_;
  int input_fd_;
  bool output_is_terminal_;
  TextEncoder encoder_;
  std::string pending_;
};

// Writes `bytes` to `fd` completely, retrying interrupted and partial writes.
// Throws std::system_error on failure; `what` names the stream.
void WriteFully(int fd, std::string_view bytes, const char* what);

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_CONSOLE_STREAMS_H_
