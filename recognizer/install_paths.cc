#include "recognizer/install_paths.h"

#include <filesystem>
#include <system_error>

#include "base/program_folder.h"

// Set by the build from the install layout: the data and the local
// configuration folders relative to the library's folder.
#ifndef ALPR_DATA_FROM_LIBDIR
#define ALPR_DATA_FROM_LIBDIR "../share/pelorin"
#endif
#ifndef ALPR_CONFIG_FROM_LIBDIR
#define ALPR_CONFIG_FROM_LIBDIR "../etc/pelorin"
#endif

namespace pelorin::recognizer {
namespace {

// Any address inside this library names the library's file.
std::filesystem::path LibraryDir() { return LibraryFolder(reinterpret_cast<const void*>(&InstalledConfigFile)); }

std::string ConfigFileFor(const std::filesystem::path& library_dir) {
  // Only a missing local file falls back: one that is there but unreadable
  // or broken must fail to load rather than be quietly passed over.
  const std::filesystem::path local = (library_dir / ALPR_CONFIG_FROM_LIBDIR / "openalpr.conf").lexically_normal();
  std::error_code error;
  if (std::filesystem::symlink_status(local, error).type() != std::filesystem::file_type::not_found && !error) {
    return local.string();
  }
  return (library_dir / ALPR_DATA_FROM_LIBDIR / "openalpr.conf").lexically_normal().string();
}

}  // namespace

std::string InstalledConfigFile() {
  const std::filesystem::path dir = LibraryDir();
  return dir.empty() ? std::string() : ConfigFileFor(dir);
}

std::string InstalledRuntimeDir() {
  const std::filesystem::path dir = LibraryDir();
  return dir.empty() ? std::string() : (dir / ALPR_DATA_FROM_LIBDIR / "runtime_data").lexically_normal().string();
}

}  // namespace pelorin::recognizer
