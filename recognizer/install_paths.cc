#include "recognizer/install_paths.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

// Set by the build from the install layout: the data folder relative to the
// library's folder.
#ifndef ALPR_DATA_FROM_LIBDIR
#define ALPR_DATA_FROM_LIBDIR "../share/pelorin"
#endif

namespace pelorin::recognizer {
namespace {

std::filesystem::path InstalledDataDir() {
  Dl_info info{};
  // Any address inside this library names the library's file.
  if (dladdr(reinterpret_cast<void*>(&InstalledConfigFile), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  // Resolves the libopenalpr.so link to the real file's folder.
  const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
  if (error) return {};
  return (library.parent_path() / ALPR_DATA_FROM_LIBDIR).lexically_normal();
}

}  // namespace

std::string InstalledConfigFile() {
  const std::filesystem::path dir = InstalledDataDir();
  return dir.empty() ? std::string() : (dir / "openalpr.conf").string();
}

std::string InstalledRuntimeDir() {
  const std::filesystem::path dir = InstalledDataDir();
  return dir.empty() ? std::string() : (dir / "runtime_data").string();
}

}  // namespace pelorin::recognizer
