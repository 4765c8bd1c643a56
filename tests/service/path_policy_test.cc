// Which files jobs and cameras may name, and how log lines quote what jobs
// send. The folders are made for each test in a temporary folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/log.h"
#include "service/path_policy.h"

namespace pelorin::service {
namespace {

namespace fs = std::filesystem;

class AllowedRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelorin-roots-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary folder may itself lie behind a link (/tmp on some
    // systems): everything below is compared resolved.
    base_ = fs::canonical(pattern);
    for (const char* dir : {"root", "root/sub", "outside", "rootx"}) fs::create_directories(base_ / dir);
    for (const char* file : {"root/a.jpg", "root/sub/b.jpg", "outside/secret.jpg", "rootx/c.jpg"}) {
      std::ofstream(base_ / file) << "x";
    }
    fs::create_symlink(base_ / "outside" / "secret.jpg", base_ / "root" / "out.jpg");
    fs::create_symlink(base_ / "root" / "a.jpg", base_ / "root" / "in.jpg");
    fs::create_directory_symlink(base_ / "outside", base_ / "root" / "door");
    fs::create_directory_symlink(base_ / "root", base_ / "outside" / "way-in");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string At(const std::string& relative) const { return (base_ / relative).string(); }

  fs::path base_;
};

TEST_F(AllowedRootsTest, AdmitsOnlyWhatResolvesWithinARoot) {
  const AllowedRoots roots({At("root")});
  struct Case {
    std::string path;
    std::string admitted;  // empty: refused
  };
  const std::vector<Case> cases = {
      {At("root/a.jpg"), At("root/a.jpg")},
      {At("root/sub/b.jpg"), At("root/sub/b.jpg")},
      {At("root/sub/../a.jpg"), At("root/a.jpg")},
      {At("root/./sub//b.jpg"), At("root/sub/b.jpg")},
      {At("root/in.jpg"), At("root/a.jpg")},
      {At("root/missing.jpg"), At("root/missing.jpg")},
      {At("root/new/dir/c.jpg"), At("root/new/dir/c.jpg")},
      {At("outside/way-in/a.jpg"), At("root/a.jpg")},
      {At("outside/way-in/missing.jpg"), At("root/missing.jpg")},
      {At("root"), At("root")},
      {At("outside/secret.jpg"), ""},
      {At("outside/missing.jpg"), ""},
      {At("root/out.jpg"), ""},
      {At("root/door/secret.jpg"), ""},
      {At("root/door/missing.jpg"), ""},
      {At("root/../outside/secret.jpg"), ""},
      {At("root/missing/../../outside/secret.jpg"), ""},
      {At("root/missing/../a.jpg"), ""},
      {At("rootx/c.jpg"), ""},
      {"root/a.jpg", ""},
      {"", ""},
      {At("root/a.jpg") + std::string(1, '\0') + "x", ""},
      {"/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> admitted = roots.Admit(c.path);
    EXPECT_EQ(admitted.value_or(""), c.admitted);
  }
  EXPECT_FALSE(AllowedRoots({}).Admit(At("root/a.jpg")));
  EXPECT_TRUE(AllowedRoots({"/"}).Admit(At("outside/secret.jpg")));
}

TEST_F(AllowedRootsTest, RefusesRootsItCannotUse) {
  EXPECT_THROW(AllowedRoots({"relative/root"}), std::invalid_argument);
  EXPECT_THROW(AllowedRoots({At("no-such-folder")}), std::invalid_argument);
  EXPECT_THROW(AllowedRoots({At("root/a.jpg")}), std::invalid_argument);
  // A root given through a link is the folder it leads to.
  EXPECT_EQ(AllowedRoots({At("outside/way-in")}).roots(), std::vector<std::string>{At("root")});
}

TEST_F(AllowedRootsTest, ARefusalSaysNothingOfWhetherTheFileExists) {
  const AllowedRoots roots({At("root")});
  EXPECT_EQ(PathRefusal(roots, At("outside/secret.jpg")), PathRefusal(roots, At("outside/missing.jpg")));
  EXPECT_NE(PathRefusal(roots, "a.jpg"), PathRefusal(roots, At("outside/secret.jpg")));
  EXPECT_NE(PathRefusal(AllowedRoots({}), At("root/a.jpg")).find("bytes"), std::string::npos);
}

TEST_F(AllowedRootsTest, CamerasOpenOnlyAllowedSchemesAndFilesWithinTheRoots) {
  const AllowedRoots roots({At("root")});
  struct Case {
    std::string url;
    bool refused;
    bool file;
    std::string open;
  };
  const std::vector<Case> cases = {
      {"rtsp://10.0.0.7/stream", false, false, "rtsp://10.0.0.7/stream"},
      {"RTSPS://cam.local:322/live", false, false, "RTSPS://cam.local:322/live"},
      {"http://cam/video.mjpg", false, false, "http://cam/video.mjpg"},
      {"https://cam/video.mp4", false, false, "https://cam/video.mp4"},
      {At("root/a.jpg"), false, true, At("root/a.jpg")},
      {"file://" + At("root/in.jpg"), false, true, At("root/a.jpg")},
      {"videotestsrc ! videoconvert ! appsink", true, false, ""},
      {"udp://0.0.0.0:5000", true, false, ""},
      {"ftp://cam/x", true, false, ""},
      {"concat:" + At("root/a.jpg"), true, false, ""},
      {"file://" + At("outside/secret.jpg"), true, false, ""},
      {At("root/out.jpg"), true, false, ""},
      {"a.jpg", true, false, ""},
      {"rtsp://cam/x\nforged", true, false, ""},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CameraSource source = CheckCameraUrl(c.url, roots);
    EXPECT_EQ(!source.error.empty(), c.refused) << source.error;
    EXPECT_EQ(source.file, c.file);
    if (!c.refused) {
      EXPECT_EQ(source.open, c.open);
    }
  }
}

TEST(Quoted, EscapesControlCharactersAndCutsLongValues) {
  struct Case {
    std::string value;
    size_t limit;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain id", 200, "plain id"},
      {"a\nforged line", 200, "a\\x0aforged line"},
      {std::string("cut\0short", 9), 200, "cut\\x00short"},
      {"\x1b[31mred\x7f", 200, "\\x1b[31mred\\x7f"},
      {"caf\xc3\xa9", 200, "caf\xc3\xa9"},
      {std::string(300, 'x'), 10, std::string(10, 'x') + "... (300 bytes)"},
      {"\n\n\n", 6, "\\x0a... (3 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.value, c.limit), c.quoted);
}

}  // namespace
}  // namespace pelorin::service
