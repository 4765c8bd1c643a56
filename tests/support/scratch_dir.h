// A fresh folder for one test's files, removed with everything in it
// afterwards.
#ifndef PELORIN_TESTS_SUPPORT_SCRATCH_DIR_H_
#define PELORIN_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelorin::test_support {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelorin_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes bytes to a file in the folder, making the folders on its way, and
  // returns its full name.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file_name = path_ / name;
    std::filesystem::create_directories(file_name.parent_path());
    std::ofstream file(file_name, std::ios::binary);
    file << bytes;
    if (!file.flush()) throw std::runtime_error("cannot write " + file_name.string());
    return file_name.string();
  }
  std::string Fifo(const std::string& name) const {
    const std::string path = Path(name);
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + path);
    return path;
  }
  std::string Link(const std::string& name, const std::string& target) const {
    const std::string path = Path(name);
    std::filesystem::create_symlink(target, path);
    return path;
  }
  // A name in the folder; "" names the folder.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SUPPORT_SCRATCH_DIR_H_
