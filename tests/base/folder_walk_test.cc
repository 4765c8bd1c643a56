// The folder walk both pelorin-read and pelorin-submit use, on real folders:
// what is taken, in which order, and what a bad argument turns into.
#include "base/folder_walk.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "folder_walk_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Writes a small file, making the folders on its way.
  std::string Touch(const std::string& name) const {
    const fs::path path = path_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
  }
  std::string Path(const std::string& name = "") const { return (name.empty() ? path_ : path_ / name).string(); }

 private:
  fs::path path_;
};

std::vector<std::string> Paths(const std::vector<InputPath>& inputs) {
  std::vector<std::string> paths;
  for (const InputPath& input : inputs) paths.push_back(input.path);
  return paths;
}

TEST(FolderWalk, NamesByExtensionInAnyCase) {
  struct Row {
    const char* name;
    bool picture;
    bool video;
  };
  for (const Row& row : {Row{"a.jpg", true, false}, Row{"a.JPEG", true, false}, Row{"a.Jpe", true, false},
                         Row{"a.png", true, false}, Row{"a.BMP", true, false}, Row{"a.mp4", false, true},
                         Row{"a.MKV", false, true}, Row{"a.ts", false, true}, Row{"a.mpeg", false, true},
                         Row{"a.txt", false, false}, Row{"jpg", false, false}, Row{"a.jpg.txt", false, false},
                         Row{"dir.mp4/a", false, false}, Row{"", false, false}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsPictureName(row.name), row.picture);
    EXPECT_EQ(IsVideoName(row.name), row.video);
  }
}

TEST(FolderWalk, AFolderGivesItsPicturesAndVideosRecursivelyInNameOrder) {
  Folder folder;
  const std::string b = folder.Touch("b.JPG");
  const std::string a = folder.Touch("a.png");
  const std::string deep = folder.Touch("sub/deeper/c.jpg");
  const std::string video = folder.Touch("sub/clip.mp4");
  folder.Touch("notes.txt");
  folder.Touch("sub/readme");
  // A folder named like a picture is walked into, not taken.
  const std::string inside = folder.Touch("album.jpg/d.bmp");

  const std::vector<InputPath> inputs = ExpandInputs({folder.Path()});
  EXPECT_EQ(Paths(inputs), (std::vector<std::string>{a, inside, b, video, deep}));
  for (const InputPath& input : inputs) {
    SCOPED_TRACE(input.path);
    EXPECT_EQ(input.error, "");
    EXPECT_EQ(input.video, input.path == video);
  }
}

TEST(FolderWalk, EveryArgumentGivesAtLeastOneInputInArgumentOrder) {
  Folder folder;
  const std::string picture = folder.Touch("photos/p.jpg");
  // Named directly, a file is kept whatever its name, and a FIFO too: the
  // reader refuses it with its own words, without waiting.
  const std::string text = folder.Touch("notes.txt");
  const std::string video = folder.Touch("clip.MOV");
  const std::string fifo = folder.Path("pipe.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = folder.Path("empty");
  fs::create_directory(empty);
  folder.Touch("only-text/readme.txt");
  const std::string missing = folder.Path("missing.jpg");

  const std::vector<InputPath> inputs =
      ExpandInputs({video, folder.Path("photos"), missing, empty, folder.Path("only-text"), text, fifo});
  ASSERT_EQ(inputs.size(), 7u);
  struct Row {
    std::string path;
    bool video;
    std::string error;
  };
  const std::vector<Row> expected = {
      {video, true, ""},
      {picture, false, ""},
      {missing, false, "no such file or folder"},
      {empty, false, "no pictures or videos in this folder"},
      {folder.Path("only-text"), false, "no pictures or videos in this folder"},
      {text, false, ""},
      {fifo, false, ""},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(inputs[i].path, expected[i].path);
    EXPECT_EQ(inputs[i].video, expected[i].video);
    EXPECT_EQ(inputs[i].error, expected[i].error);
  }
}

}  // namespace
}  // namespace pelorin
