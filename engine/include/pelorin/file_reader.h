// Reads a whole file into memory, bounded, for any path a user or a job may
// name. Only a regular file (symbolic links followed) of at most the caller's
// cap is read: opening never waits (a FIFO without a writer would block the
// thread for ever), and a directory or a device such as /dev/zero is refused
// from fstat before a byte is read. The size found at opening is only a first
// guess, since others may write the file meanwhile: the cap holds for what is
// actually read.
//
// Nothing is thrown for a bad path: the status says what went wrong and each
// caller words its own message from it. Thread-safe; no state is kept.
//
// Its code is in base/; the header is installed with the binding, whose
// archive holds that code, so that the Python package built against the
// SDK reads files by the same rules.
#ifndef PELORIN_PELORIN_FILE_READER_H_
#define PELORIN_PELORIN_FILE_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin {

// The cap on a picture file: twice the largest BMP the picture loader takes
// (2^26 pixels of 4 bytes).
inline constexpr uint64_t kMaxPictureFileBytes = uint64_t{512} << 20;

enum class FileFault {
  kNone,
  kCannotOpen,  // open or fstat failed; system_error holds errno
  kDirectory,
  kNotRegular,  // a FIFO, socket or device
  kTooLarge,    // more than max_bytes, at opening or while reading
  kCannotRead,  // read failed; system_error holds errno
};

struct FileStatus {
  FileFault fault = FileFault::kNone;
  int system_error = 0;
  uint64_t max_bytes = 0;      // the cap asked for, for the message
  bool while_reading = false;  // the fault came after the file was opened and checked

  bool ok() const { return fault == FileFault::kNone; }
  // "No such file or directory", "Is a directory", "Not a regular file",
  // "Larger than 512 MiB" (or "... 1000 bytes" when not whole MiB), ...
  std::string Reason() const;
};

// On success *bytes holds the file; on failure it is left empty.
FileStatus ReadWholeFile(const std::string& path, uint64_t max_bytes, std::string* bytes);
FileStatus ReadWholeFile(const std::string& path, uint64_t max_bytes, std::vector<unsigned char>* bytes);

// Whether `path` names a regular file, for callers that hand the path to a
// library that opens it itself (a video decoder would wait on a FIFO). It
// only looks (stat), so it opens nothing; max_bytes is not checked.
FileStatus CheckRegularFile(const std::string& path);

}  // namespace pelorin

#endif  // PELORIN_PELORIN_FILE_READER_H_
