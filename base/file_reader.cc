#include "pelorin/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelorin {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

FileStatus Fault(FileFault fault, uint64_t max_bytes, int system_error = 0, bool while_reading = false) {
  return FileStatus{fault, system_error, max_bytes, while_reading};
}

// The kind of file from its mode; kNone for a regular one.
FileFault KindFault(mode_t mode) {
  if (S_ISDIR(mode)) return FileFault::kDirectory;
  if (!S_ISREG(mode)) return FileFault::kNotRegular;
  return FileFault::kNone;
}

template <typename Bytes>
FileStatus Read(const std::string& path, uint64_t max_bytes, Bytes* bytes) {
  bytes->clear();
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return Fault(FileFault::kCannotOpen, max_bytes, errno);
  struct stat info {};
  if (fstat(file.get(), &info) != 0) return Fault(FileFault::kCannotOpen, max_bytes, errno);
  if (const FileFault kind = KindFault(info.st_mode); kind != FileFault::kNone) return Fault(kind, max_bytes);
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return Fault(FileFault::kTooLarge, max_bytes);

  Bytes buffer(static_cast<size_t>(info.st_size), 0);
  size_t used = 0;
  for (;;) {
    unsigned char probe[4096];
    // Once the expected size is in, read on into a small probe, so that a
    // file that did not grow costs no second buffer. Files of /proc say 0.
    const bool full = used == buffer.size();
    void* target = full ? static_cast<void*>(probe) : static_cast<void*>(buffer.data() + used);
    const size_t room = full ? sizeof probe : buffer.size() - used;
    const ssize_t got = read(file.get(), target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fault(FileFault::kCannotRead, max_bytes, errno, true);
    }
    if (got == 0) break;
    if (used + static_cast<size_t>(got) > max_bytes) return Fault(FileFault::kTooLarge, max_bytes, 0, true);
    if (full) buffer.insert(buffer.end(), probe, probe + got);
    used += static_cast<size_t>(got);
  }
  buffer.resize(used);
  *bytes = std::move(buffer);
  return {};
}

}  // namespace

std::string FileStatus::Reason() const {
  switch (fault) {
    case FileFault::kNone:
      return {};
    case FileFault::kCannotOpen:
    case FileFault::kCannotRead:
      return std::strerror(system_error);
    case FileFault::kDirectory:
      return std::strerror(EISDIR);
    case FileFault::kNotRegular:
      return "Not a regular file";
    case FileFault::kTooLarge:
      if (max_bytes != 0 && max_bytes % (uint64_t{1} << 20) == 0) return "Larger than " + std::to_string(max_bytes >> 20) + " MiB";
      return "Larger than " + std::to_string(max_bytes) + " bytes";
  }
  return "Unknown fault";
}

FileStatus ReadWholeFile(const std::string& path, uint64_t max_bytes, std::string* bytes) {
  return Read(path, max_bytes, bytes);
}

FileStatus ReadWholeFile(const std::string& path, uint64_t max_bytes, std::vector<unsigned char>* bytes) {
  return Read(path, max_bytes, bytes);
}

FileStatus CheckRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Fault(FileFault::kCannotOpen, 0, errno);
  return Fault(KindFault(info.st_mode), 0);
}

}  // namespace pelorin
