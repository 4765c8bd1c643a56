// Which local files a job or a camera may name. Whoever can write to Redis
// can name any path or URL; the worker reads only files under the folders
// its operator allowed, with symbolic links resolved, and opens cameras
// only through FFmpeg with a short list of schemes.
#ifndef PELORIN_SERVICE_PATH_POLICY_H_
#define PELORIN_SERVICE_PATH_POLICY_H_

#include <optional>
#include <string>
#include <vector>

namespace pelorin::service {

class AllowedRoots {
 public:
  // Each root is resolved now. Throws std::invalid_argument for a root
  // that is relative or not an existing folder.
  explicit AllowedRoots(const std::vector<std::string>& roots);

  bool empty() const { return roots_.empty(); }
  const std::vector<std::string>& roots() const { return roots_; }

  // The path with its symbolic links resolved, when it is absolute and lies
  // within a root; nullopt otherwise. Whether the file exists does not
  // change the verdict on a path outside the roots: a missing tail is
  // resolved from its deepest existing folder.
  std::optional<std::string> Admit(const std::string& path) const;

 private:
  std::vector<std::string> roots_;
};

// What a job is told when its path is refused: the same words for a file
// that exists and one that does not.
std::string PathRefusal(const AllowedRoots& roots, const std::string& path);

// A camera's URL as the worker will open it.
struct CameraSource {
  std::string open;   // what FFmpeg is given: the URL, or the resolved file
  bool file = false;  // a local file, replayed when it ends
  std::string error;  // why it is refused; empty when it is not
};

// rtsp, rtsps, http and https URLs are network cameras; a file:// URL or
// an absolute path must lie within the roots.
CameraSource CheckCameraUrl(const std::string& url, const AllowedRoots& roots);

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_PATH_POLICY_H_
