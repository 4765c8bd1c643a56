// The files a program is named: files as given, folders searched
// recursively for pictures and videos in name order. pelorin-read and
// pelorin-submit walk folders the same way, so both take the same pictures.
#ifndef PELORIN_BASE_FOLDER_WALK_H_
#define PELORIN_BASE_FOLDER_WALK_H_

#include <string>
#include <vector>

namespace pelorin {

struct InputPath {
  std::string path;
  bool video = false;
  std::string error;  // set when the input cannot be read at all
};

// By the extension, in any case: .jpg .jpeg .jpe .png .bmp
bool IsPictureName(const std::string& path);
// .mp4 .avi .mkv .mov .webm .m4v .mpg .mpeg .wmv .ts
bool IsVideoName(const std::string& path);

// Every argument gives at least one InputPath, so nothing named is lost: a
// missing path, an unreadable folder or one with nothing to read gives one
// with `error` set. A file named directly is kept whatever its extension;
// special files are left for the reader to refuse with its reason.
std::vector<InputPath> ExpandInputs(const std::vector<std::string>& arguments);

}  // namespace pelorin

#endif  // PELORIN_BASE_FOLDER_WALK_H_
