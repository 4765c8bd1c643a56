// The whole-file reader against real files of every kind: regular ones, a
// FIFO with and without a writer, a directory, devices, /proc files whose
// size says 0, and links to each.
#include "pelorin/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;

using test_support::ScratchDir;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// One file the reader must refuse. The cap is part of the row because it can decide the outcome:
// the same 1000-byte picture is refused below with 999 and with 0.
struct Refusal {
  const char* what;
  std::string path;
  uint64_t max_bytes;
  FileFault fault;
  // Compared whole with Reason(), so the wording and the unit count too: a cap of 999 is told in
  // bytes, one of 1048576 as 1 MiB.
  std::string reason;
};

TEST(ReadWholeFile, RefusesWhatIsNoSmallRegularFileAndSaysWhy) {
  const ScratchDir folder;
  const std::string fifo = folder.Fifo("x.jpg");
  const std::string picture = folder.Write("picture.jpg", std::string(1000, 'p'));
  // The directory's cap of 1 and the endless /dev/zero require the kind of file to be judged
  // before its size. "one byte over" and "over a cap in MiB" exceed their caps by a single byte,
  // 1000 against 999 and 1048577 against 1048576.
  const std::vector<Refusal> rows = {
      {"missing", folder.Path("missing.jpg"), kMiB, FileFault::kCannotOpen, "No such file or directory"},
      {"a FIFO without a writer", fifo, kMiB, FileFault::kNotRegular, "Not a regular file"},
      {"a link to a FIFO", folder.Link("fifo_link.jpg", fifo), kMiB, FileFault::kNotRegular, "Not a regular file"},
      // Refused as what it is, never as an unreadable or oversized file.
      {"a directory", folder.Path(""), 1, FileFault::kDirectory, "Is a directory"},
      {"/dev/zero", "/dev/zero", 512 * kMiB, FileFault::kNotRegular, "Not a regular file"},
      {"/dev/null", "/dev/null", kMiB, FileFault::kNotRegular, "Not a regular file"},
      {"one byte over", picture, 999, FileFault::kTooLarge, "Larger than 999 bytes"},
      {"over a cap in MiB", folder.Write("big.jpg", std::string(kMiB + 1, 'b')), kMiB, FileFault::kTooLarge,
       "Larger than 1 MiB"},
      {"anything over nothing", picture, 0, FileFault::kTooLarge, "Larger than 0 bytes"},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.what);
    // Filled beforehand, so that finding it empty afterwards shows the reader cleared it.
    std::vector<unsigned char> bytes = {1, 2, 3};
    const FileStatus status = ReadWholeFile(row.path, row.max_bytes, &bytes);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.fault, row.fault);
    EXPECT_EQ(status.Reason(), row.reason);
    EXPECT_FALSE(status.while_reading) << "refused before reading";
    EXPECT_TRUE(bytes.empty()) << "nothing half read is handed back";
  }
}

TEST(ReadWholeFile, AFifoWithAWriterIsStillRefusedAndNothingOfItIsRead) {
  const ScratchDir folder;
  const std::string fifo = folder.Fifo("x.mp4");
  // A writer that has written: reading would no longer block, but a FIFO
  // has no size to cap beforehand.
  const int reader_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader_end, 0);
  // The reading end has to be open by now: a non-blocking open for writing fails with ENXIO while
  // a FIFO has no reader.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "abc", 3), 3);
  std::string bytes;
  const FileStatus status = ReadWholeFile(fifo, kMiB, &bytes);
  EXPECT_EQ(status.fault, FileFault::kNotRegular);
  char left[4] = {};
  // Had the pipe been drained, this non-blocking read would return -1 at once instead of hanging,
  // because the writer is still open.
  EXPECT_EQ(read(reader_end, left, sizeof left), 3) << "the reader took nothing out of the FIFO";
  close(writer);
  close(reader_end);
}

TEST(ReadWholeFile, ReadsRegularFilesWholeUpToTheCap) {
  const ScratchDir folder;
  // The explicit length 4 keeps the leading NUL, at which the string would otherwise end. These
  // four bytes would show a reader that stops at a zero byte or converts line ends.
  const std::string content = std::string("\0\xFF\r\n", 4) + std::string(70000, 'x');
  const std::string path = folder.Write("picture.bmp", content);
  // 70004 is 4 + 70000, the exact size of the file: a file as large as the cap still passes.
  for (const uint64_t cap : {uint64_t{70004}, 512 * kMiB}) {
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, cap, &text).ok()) << cap;
    EXPECT_EQ(text, content);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadWholeFile(path, cap, &bytes).ok()) << cap;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  }
  std::string through_link;
  ASSERT_TRUE(ReadWholeFile(folder.Link("link.bmp", path), kMiB, &through_link).ok());
  EXPECT_EQ(through_link, content);
  // An empty file fits a cap of 0, and the old text has to go although nothing replaces it.
  std::string empty = "stale";
  ASSERT_TRUE(ReadWholeFile(folder.Write("empty.jpg", ""), 0, &empty).ok());
  EXPECT_EQ(empty, "");
}

// Files of /proc say they are empty and are not: what counts is what is read.
TEST(ReadWholeFile, TheCapHoldsForWhatIsReadNotForTheSizeFoundAtOpening) {
  struct stat info {};
  ASSERT_EQ(stat("/proc/self/status", &info), 0);
  // The premise of this test: a reader relying on this size would read nothing, or let the file
  // pass under whatever cap.
  ASSERT_EQ(info.st_size, 0);
  std::string status_text;
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", kMiB, &status_text).ok());
  EXPECT_NE(status_text.find("Pid:"), std::string::npos);

  std::string cut = "stale";
  // The size of 0 found at opening passes the cap of 16, so the excess shows up once bytes arrive.
  // Hence while_reading is true here, unlike in the refusals above, and what was read so far is
  // dropped.
  const FileStatus grown = ReadWholeFile("/proc/self/status", 16, &cut);
  EXPECT_EQ(grown.fault, FileFault::kTooLarge);
  EXPECT_TRUE(grown.while_reading);
  EXPECT_EQ(grown.Reason(), "Larger than 16 bytes");
  EXPECT_TRUE(cut.empty());
}

TEST(CheckRegularFile, LooksWithoutOpening) {
  const ScratchDir folder;
  const std::string fifo = folder.Fifo("x.mp4");
  const std::string video = folder.Write("video.mp4", "not really a video");
  EXPECT_TRUE(CheckRegularFile(video).ok());
  EXPECT_TRUE(CheckRegularFile(folder.Link("link.mp4", video)).ok());
  // This FIFO has no writer, so an ordinary blocking open for reading would hang the test here.
  EXPECT_EQ(CheckRegularFile(fifo).fault, FileFault::kNotRegular);
  EXPECT_EQ(CheckRegularFile("/dev/zero").fault, FileFault::kNotRegular);
  EXPECT_EQ(CheckRegularFile(folder.Path("")).fault, FileFault::kDirectory);
  const FileStatus missing = CheckRegularFile(folder.Path("missing.mp4"));
  EXPECT_EQ(missing.fault, FileFault::kCannotOpen);
  // The errno is kept beside the fault, so a caller can tell a missing file from one that cannot
  // be opened for another reason.
  EXPECT_EQ(missing.system_error, ENOENT);
}

}  // namespace
}  // namespace pelorin
