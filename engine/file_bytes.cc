#include "engine/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

[[noreturn]] void Fail(const char* what, const std::string& file_name, const std::string& reason) {
  throw std::runtime_error(std::string(what) + " \"" + file_name + "\". " + reason);
}

std::string TooLarge(uint64_t max_bytes) { return "Larger than " + std::to_string(max_bytes >> 20) + " MiB"; }

}  // namespace

// Others may write the file meanwhile, so the size found at opening is only
// a first guess; the cap holds for what is actually read.
std::vector<unsigned char> ReadPictureFile(const std::string& file_name) {
  return ReadRegularFile(file_name, kMaxPictureFileBytes);
}

std::vector<unsigned char> ReadRegularFile(const std::string& file_name, uint64_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  FileDescriptor file(open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) Fail("Cannot open file", file_name, std::strerror(errno));
  struct stat info {};
  if (fstat(file.get(), &info) != 0) Fail("Cannot open file", file_name, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) Fail("Cannot open file", file_name, std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) Fail("Cannot open file", file_name, "Not a regular file");
  if (static_cast<uint64_t>(info.st_size) > max_bytes) Fail("Cannot open file", file_name, TooLarge(max_bytes));

  std::vector<unsigned char> buffer(static_cast<size_t>(info.st_size));
  size_t used = 0;
  for (;;) {
    unsigned char probe[4096];
    // Once the expected size is in, read on into a small probe so that a
    // file that did not grow costs no second buffer.
    const bool full = used == buffer.size();
    unsigned char* target = full ? probe : buffer.data() + used;
    const size_t room = full ? sizeof probe : buffer.size() - used;
    const ssize_t got = read(file.get(), target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read file", file_name, std::strerror(errno));
    }
    if (got == 0) break;
    if (used + static_cast<size_t>(got) > max_bytes) Fail("Cannot read file", file_name, TooLarge(max_bytes));
    if (full) buffer.insert(buffer.end(), probe, probe + got);
    used += static_cast<size_t>(got);
  }
  buffer.resize(used);
  return buffer;
}

}  // namespace pelorin
