#include "pelorin_read/countries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/program_folder.h"

namespace pelorin::read_tool {

namespace fs = std::filesystem;

std::vector<std::string> KnownCountries(const std::string& runtime_dir) {
  std::vector<std::string> countries;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(runtime_dir) / "countries", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (fs::is_regular_file(it->path() / "plate.conf", ignored)) countries.push_back(it->path().filename().string());
  }
  std::sort(countries.begin(), countries.end());
  return countries;
}

std::string InstalledRuntimeDir(const void* address, const std::string& data_from_libdir) {
  const fs::path library_folder = LibraryFolder(address);
  if (library_folder.empty()) return {};
  return (library_folder / data_from_libdir / "runtime_data").lexically_normal().string();
}

}  // namespace pelorin::read_tool
