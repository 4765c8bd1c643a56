#include "base/folder_walk.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/settings.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

template <size_t N>
bool HasExtension(const std::string& path, const std::array<std::string_view, N>& extensions) {
  const std::string extension = AsciiLower(fs::path(path).extension().string());
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

void AddFolder(const fs::path& folder, std::vector<InputPath>* inputs) {
  std::error_code error;
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    if (IsPictureName(it->path().string()) || IsVideoName(it->path().string())) found.push_back(it->path());
  }
  if (error) {
    inputs->push_back({folder.string(), false, "cannot read folder: " + error.message()});
    return;
  }
  if (found.empty()) {
    // Nothing read must not pass for nothing found in what was read.
    inputs->push_back({folder.string(), false, "no pictures or videos in this folder"});
    return;
  }
  std::sort(found.begin(), found.end());
  for (const fs::path& path : found) inputs->push_back({path.string(), IsVideoName(path.string()), ""});
}

}  // namespace

bool IsPictureName(const std::string& path) {
  constexpr std::array<std::string_view, 5> kPictures = {".jpg", ".jpeg", ".png", ".bmp", ".jpe"};
  return HasExtension(path, kPictures);
}

bool IsVideoName(const std::string& path) {
  constexpr std::array<std::string_view, 10> kVideos = {".mp4", ".avi", ".mkv", ".mov", ".webm",
                                                        ".m4v", ".mpg", ".mpeg", ".wmv", ".ts"};
  return HasExtension(path, kVideos);
}

std::vector<InputPath> ExpandInputs(const std::vector<std::string>& arguments) {
  std::vector<InputPath> inputs;
  for (const std::string& argument : arguments) {
    std::error_code error;
    const fs::file_status status = fs::status(argument, error);
    if (fs::is_directory(status)) {
      AddFolder(argument, &inputs);
    } else if (!fs::exists(status)) {
      inputs.push_back({argument, false, "no such file or folder"});
    } else {
      inputs.push_back({argument, IsVideoName(argument), ""});
    }
  }
  return inputs;
}

}  // namespace pelorin
