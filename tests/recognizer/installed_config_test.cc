// Which configuration the engine reads when given empty paths: a copy of
// the built libopenalpr.so in a temporary tree laid out as installed, with a
// local configuration (/etc/pelorin/openalpr.conf in the packages) and the
// shipped one beside the data.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelorin/engine_client.h"
#include "tests/support/read_text.h"

namespace {

using pelorin::test_support::ReadText;

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

// The built engine under <root>/a/b/c (deep enough for any layout's "../"),
// with its data and both configurations where the build says they go.
class InstalledTree {
 public:
  InstalledTree() {
    char name[] = "/tmp/alpr_installed_XXXXXX";
    root_ = mkdtemp(name) == nullptr ? fs::path() : fs::path(name);
    library_dir_ = root_ / "a" / "b" / "c";
    data_dir_ = (library_dir_ / ALPR_DATA_FROM_LIBDIR).lexically_normal();
    local_config_ = (library_dir_ / ALPR_CONFIG_FROM_LIBDIR / "openalpr.conf").lexically_normal();
  }
  ~InstalledTree() {
    std::error_code error;
    if (!root_.empty()) fs::remove_all(root_, error);
  }
  InstalledTree(const InstalledTree&) = delete;
  InstalledTree& operator=(const InstalledTree&) = delete;

  // Copies the library and the shipped configuration, links the data.
  void Populate() {
    ASSERT_FALSE(root_.empty());
    // Both folders must stay inside the tree, or the test would read the
    // machine's own configuration.
    for (const fs::path& inside : {data_dir_, local_config_}) {
      ASSERT_EQ(inside.string().rfind(root_.string() + "/", 0), 0u) << inside;
    }
    fs::create_directories(library_dir_);
    fs::copy_file(fs::canonical(ALPR_REAL_ENGINE), library_dir_ / "libopenalpr.so");
    fs::create_directories(data_dir_);
    fs::create_directory_symlink(fs::path(ALPR_SAMPLE_DIR) / "runtime_data", data_dir_ / "runtime_data");
    WriteFile(data_dir_ / "openalpr.conf", shipped_config());
  }

  std::string shipped_config() const { return ReadText(fs::path(ALPR_SAMPLE_DIR) / "openalpr.conf"); }
  fs::path library() const { return library_dir_ / "libopenalpr.so"; }
  fs::path shipped_config_file() const { return data_dir_ / "openalpr.conf"; }
  const fs::path& local_config() const { return local_config_; }

 private:
  fs::path root_, library_dir_, data_dir_, local_config_;
};

struct Outcome {
  bool loaded = false;
  std::string answer;  // to a picture of 1.2 million pixels
};

// Loads the copy, starts an instance with the given configuration path and
// reads a blank 1200 x 1000 grey picture.
Outcome StartAndRead(const fs::path& library_path, const std::string& config) {
  Outcome outcome;
  const pelorin::EngineLibrary library(library_path.string());
  const pelorin::EngineInstance instance(library, "us", config, "");
  outcome.loaded = instance.IsLoaded();
  if (outcome.loaded) {
    std::vector<unsigned char> grey(1200 * 1000, 128);
    outcome.answer = instance.RecognizeRaw(grey.data(), 1, 1200, 1000, TAlprCRegionOfInterest{0, 0, 1200, 1000}).text();
  }
  return outcome;
}

bool RefusedAsTooLarge(const Outcome& outcome) {
  return outcome.answer.find("picture too large") != std::string::npos;
}

TEST(InstalledConfigTest, LocalConfigurationFirstThenTheShippedOne) {
  InstalledTree tree;
  tree.Populate();
  if (HasFatalFailure()) return;
  // The shipped configuration takes pictures up to 64 million pixels; the
  // local one, once there, refuses this picture.
  const std::string local = tree.shipped_config() + "\nmax_image_megapixels = 1\n";

  Outcome shipped_only = StartAndRead(tree.library(), "");
  EXPECT_TRUE(shipped_only.loaded);
  EXPECT_FALSE(RefusedAsTooLarge(shipped_only)) << shipped_only.answer;

  WriteFile(tree.local_config(), local);
  Outcome with_local = StartAndRead(tree.library(), "");
  EXPECT_TRUE(with_local.loaded);
  EXPECT_TRUE(RefusedAsTooLarge(with_local)) << with_local.answer;

  // A path given still beats both.
  Outcome given = StartAndRead(tree.library(), tree.shipped_config_file().string());
  EXPECT_TRUE(given.loaded);
  EXPECT_FALSE(RefusedAsTooLarge(given)) << given.answer;

  // A local configuration that is there but cannot be read is an error, not
  // a reason to fall back without a word.
  fs::remove(tree.local_config());
  fs::create_directory(tree.local_config());
  EXPECT_FALSE(StartAndRead(tree.library(), "").loaded);
  fs::remove(tree.local_config());
  fs::create_symlink(tree.local_config().parent_path() / "missing.conf", tree.local_config());
  EXPECT_FALSE(StartAndRead(tree.library(), "").loaded);
}

}  // namespace
