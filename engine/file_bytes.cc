/*
 * Turns the status that ReadWholeFile returns into an exception, so callers get either the whole
 * file's bytes or a std::runtime_error.
 */
#include "engine/file_bytes.h"

#include <stdexcept>

#include "pelorin/file_reader.h"

namespace pelorin {

std::vector<unsigned char> ReadPictureFile(const std::string& file_name) {
  return ReadRegularFile(file_name, kMaxPictureFileBytes);
}

std::vector<unsigned char> ReadRegularFile(const std::string& file_name, uint64_t max_bytes) {
  std::vector<unsigned char> bytes;
  const FileStatus status = ReadWholeFile(file_name, max_bytes, &bytes);
  if (!status.ok()) {
    // A directory, or a file already over the cap when opened, fails before while_reading is set
    // and so reads "Cannot open file".
    throw std::runtime_error(std::string(status.while_reading ? "Cannot read file" : "Cannot open file") + " \"" +
                             file_name + "\". " + status.Reason());
  }
  return bytes;
}

}  // namespace pelorin
