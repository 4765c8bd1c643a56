// The binding's face of the whole-file reader (pelorin/file_reader.h): reads a
// picture file for RecognizeFile, SetMask and the picture loader, bounded to
// regular files (symbolic links are followed) of at most kMaxPictureFileBytes,
// and throws with the binding's own words.
//
// Failures throw std::runtime_error naming the file and the reason:
//   Cannot open file "<name>". <system reason | Is a directory | Not a regular file | Larger than 512 MiB>
//   Cannot read file "<name>". <system reason | Larger than 512 MiB>
#ifndef PELORIN_ENGINE_FILE_BYTES_H_
#define PELORIN_ENGINE_FILE_BYTES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "pelorin/file_reader.h"

namespace pelorin {

std::vector<unsigned char> ReadPictureFile(const std::string& file_name);

// The same for any file of the binding, with its own cap (a whole number of
// MiB, named in the message: "Larger than <n> MiB").
std::vector<unsigned char> ReadRegularFile(const std::string& file_name, uint64_t max_bytes);

}  // namespace pelorin

#endif  // PELORIN_ENGINE_FILE_BYTES_H_
