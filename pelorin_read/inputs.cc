#include "pelorin_read/inputs.h"

#include "pelorin/file_reader.h"

namespace pelorin::read_tool {
namespace {

// The words pelorin-read has always used; the system's reason otherwise.
std::string Why(const FileStatus& status) {
  switch (status.fault) {
    case FileFault::kNone:
      return {};
    case FileFault::kDirectory:
    case FileFault::kNotRegular:
      return "not a regular file";
    case FileFault::kTooLarge:
      return "larger than 512 MiB";
    case FileFault::kCannotOpen:
    case FileFault::kCannotRead:
      break;
  }
  return status.Reason();
}

template <typename Bytes>
std::string ReadPicture(const std::string& path, Bytes* bytes) {
  return Why(ReadWholeFile(path, kMaxPictureFileBytes, bytes));
}

}  // namespace

std::string ReadPictureFile(const std::string& path, std::string* bytes) { return ReadPicture(path, bytes); }

std::string ReadPictureFile(const std::string& path, std::vector<unsigned char>* bytes) {
  return ReadPicture(path, bytes);
}

std::string CheckVideoFile(const std::string& path) { return Why(CheckRegularFile(path)); }

}  // namespace pelorin::read_tool
