// The folder walk both pelorin-read and pelorin-submit use, on real folders:
// what is taken, in which order, and what a bad argument turns into.
#include "base/folder_walk.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

using test_support::ScratchDir;

// Drops the video flag and the error, so that one comparison covers both which files were taken
// and their order.
std::vector<std::string> Paths(const std::vector<InputPath>& inputs) {
  std::vector<std::string> paths;
  for (const InputPath& input : inputs) paths.push_back(input.path);
  return paths;
}

// The last extension of the last path component decides: "a.jpg.txt" is no picture, the dot in
// "dir.mp4/a" belongs to a folder, and "jpg" without a dot is a bare name.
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

// The files are created in a different order from the one expected, so creation order cannot pass
// for name order. Files of other kinds found during the walk are left out without an error.
TEST(FolderWalk, AFolderGivesItsPicturesAndVideosRecursivelyInNameOrder) {
  ScratchDir folder;
  const std::string b = folder.Write("b.JPG", "x");
  const std::string a = folder.Write("a.png", "x");
  const std::string deep = folder.Write("sub/deeper/c.jpg", "x");
  const std::string video = folder.Write("sub/clip.mp4", "x");
  folder.Write("notes.txt", "x");
  folder.Write("sub/readme", "x");
  // A folder named like a picture is walked into, not taken.
  const std::string inside = folder.Write("album.jpg/d.bmp", "x");

  const std::vector<InputPath> inputs = ExpandInputs({folder.Path("")});
  // Whole paths are compared, not files before folders: "a.png" precedes "album.jpg/d.bmp" because
  // '.' sorts before 'l', and "sub/clip.mp4" precedes "sub/deeper/c.jpg".
  EXPECT_EQ(Paths(inputs), (std::vector<std::string>{a, inside, b, video, deep}));
  for (const InputPath& input : inputs) {
    SCOPED_TRACE(input.path);
    EXPECT_EQ(input.error, "");
    EXPECT_EQ(input.video, input.path == video);
  }
}

TEST(FolderWalk, EveryArgumentGivesAtLeastOneInputInArgumentOrder) {
  ScratchDir folder;
  const std::string picture = folder.Write("photos/p.jpg", "x");
  // Named directly, a file is kept whatever its name, and a FIFO too: the
  // reader refuses it with its own words, without waiting.
  const std::string text = folder.Write("notes.txt", "x");
  const std::string video = folder.Write("clip.MOV", "x");
  const std::string fifo = folder.Fifo("pipe.jpg");
  const std::string empty = folder.Path("empty");
  // Path() just forms a name, as the missing file below relies on, so the folder must be made here
  // or it would count as missing too.
  fs::create_directory(empty);
  folder.Write("only-text/readme.txt", "x");
  const std::string missing = folder.Path("missing.jpg");

  // Seven arguments give seven inputs because photos holds a single picture; a folder with more
  // would add one input for each.
  const std::vector<InputPath> inputs =
      ExpandInputs({video, folder.Path("photos"), missing, empty, folder.Path("only-text"), text, fifo});
  // Stops the test on a wrong count, since the loop below indexes inputs by the size of expected.
  ASSERT_EQ(inputs.size(), 7u);
  struct Row {
    std::string path;
    bool video;
    std::string error;
  };
  // An argument that yields nothing stays in the list under its own path with an error, so a
  // caller can report it in its place. A folder holding just text gets the same error as an empty
  // one, while notes.txt, named directly, gets none.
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
