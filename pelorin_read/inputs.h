// pelorin-read's reading of the files it is named (base/folder_walk.h finds
// them), with the words it has always used for what cannot be read.
#ifndef PELORIN_PELORIN_READ_INPUTS_H_
#define PELORIN_PELORIN_READ_INPUTS_H_

#include <string>
#include <vector>

#include "base/folder_walk.h"

namespace pelorin::read_tool {

using Input = InputPath;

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
