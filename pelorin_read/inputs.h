// The work named on the command line: files as given, folders searched
// recursively for pictures and videos in name order.
#ifndef PELORIN_PELORIN_READ_INPUTS_H_
#define PELORIN_PELORIN_READ_INPUTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::read_tool {

struct Input {
  std::string path;
  bool video = false;
  std::string error;  // set when the input cannot be read at all
};

bool IsVideoName(const std::string& path);

// Every argument gives at least one Input, so nothing named is lost: a
// missing path or an unreadable folder gives one with `error` set.
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments);

// No engine takes a picture file larger than this.
inline constexpr uint64_t kMaxPictureFileBytes = uint64_t{512} << 20;

// Reads a picture file whole: empty, or why not ("not a regular file",
// "larger than 512 MiB", the system's reason). A FIFO or a device is refused
// without waiting or reading.
std::string ReadPictureFile(const std::string& path, std::string* bytes);
std::string ReadPictureFile(const std::string& path, std::vector<unsigned char>* bytes);

// Empty when `path` is a regular file, else why not: a video decoder opening
// a FIFO would wait for a writer for ever.
std::string CheckVideoFile(const std::string& path);

}  // namespace pelorin::read_tool

#endif  // PELORIN_PELORIN_READ_INPUTS_H_
