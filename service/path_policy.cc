#include "service/path_policy.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace pelorin::service {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool Within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

bool HasControl(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

AllowedRoots::AllowedRoots(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (root.empty() || root.front() != '/') throw std::invalid_argument("--allow-root " + root + " is not absolute");
    const std::optional<std::string> resolved = RealPath(root);
    struct stat info {};
    if (!resolved || stat(resolved->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw std::invalid_argument("--allow-root " + root + " is not a folder");
    }
    roots_.push_back(*resolved);
  }
}

std::optional<std::string> AllowedRoots::Admit(const std::string& path) const {
  if (roots_.empty() || path.empty() || path.front() != '/' || path.size() >= PATH_MAX ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // The deepest part of the path that exists, resolved; the missing rest
  // is appended as it is, and may not climb with "..".
  std::string head = path;
  std::string tail;
  std::optional<std::string> resolved = RealPath(head);
  while (!resolved) {
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string part = head.substr(slash + 1);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") tail = "/" + part + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
    resolved = RealPath(head);
  }
  const std::string full = (*resolved == "/" && !tail.empty()) ? tail : *resolved + tail;
  for (const std::string& root : roots_) {
    if (Within(full, root)) return full;
  }
  return std::nullopt;
}

std::string PathRefusal(const AllowedRoots& roots, const std::string& path) {
  if (roots.empty()) return "this worker reads no paths (it has no --allow-root): send the picture's bytes";
  if (path.empty() || path.front() != '/') return "the path is refused: it is not absolute";
  return "the path is refused: it is not within a folder this worker may read";
}

CameraSource CheckCameraUrl(const std::string& url, const AllowedRoots& roots) {
  CameraSource source;
  if (url.empty() || HasControl(url)) {
    source.error = "refused: an empty URL or one with control characters";
    return source;
  }
  const size_t separator = url.find("://");
  std::string path;
  if (separator == std::string::npos) {
    path = url;
  } else {
    std::string scheme = url.substr(0, separator);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "rtsp" || scheme == "rtsps" || scheme == "http" || scheme == "https") {
      source.open = url;
      return source;
    }
    if (scheme != "file") {
      source.error = "refused: only rtsp, rtsps, http, https and files within the allowed folders are opened";
      return source;
    }
    path = url.substr(separator + 3);
  }
  const std::optional<std::string> admitted = roots.Admit(path);
  if (!admitted) {
    source.error = "refused: " + PathRefusal(roots, path);
    return source;
  }
  source.open = *admitted;
  source.file = true;
  return source;
}

}  // namespace pelorin::service
