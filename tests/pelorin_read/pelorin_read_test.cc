/*
 * Runs the pelorin-read program against pictures, videos, folders and local camera streams laid
 * out for each test, and checks its exit status, standard output and standard error. ReadProgram
 * makes a new temporary folder per test and runs the program either through the shell with its
 * output in files, or on a pseudo-terminal whose raw bytes Screen turns into visible lines; both
 * ways give back an Outcome. The checks expect status 0 for a good run, 1 when an input failed and
 * 2 for a wrong command line or an engine that did not load. The ReadOptions and AnswerLines tests
 * start no program: they call the option parser and the line writers directly. ALPR_SAMPLE_DIR,
 * PELORIN_READ and PELORIN_VERSION have to be defined as string macros when this is compiled.
 */
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <rapidjson/document.h>

#include "pelorin_read/answer_lines.h"
#include "pelorin_read/countries.h"
#include "pelorin_read/options.h"
#include "tests/support/mjpeg_camera.h"
#include "tests/support/read_text.h"

namespace pelorin::read_tool {
namespace {

using test_support::MjpegCamera;
using test_support::ReadText;

namespace fs = std::filesystem;

// SetUp looks for this picture first, and every ReadProgram test is skipped when it is not there.
const fs::path kSampleImage = fs::path(ALPR_SAMPLE_DIR) / "image.jpg";
constexpr char kSamplePlate[] = "7ABC123";
// A few seconds of two European plates moving, made by the build.
const fs::path kSampleVideo = fs::path(ALPR_SAMPLE_DIR) / "video.mp4";
// An absolute path outside the build: the one test that uses it skips itself when the video or its
// list is absent.
const fs::path kDevelopmentVideo = "/work/shared/data/video";

// A newline at the end adds no empty line and a last line without one still counts, so "a\nb\n"
// and "a\nb" both give two lines. Empty lines in between are kept, which matters where a test
// checks the exact count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The status stays -1 if the program could not be started or did not exit by itself. After a
// terminal run err is empty, because both streams arrive mixed in out.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A video of the sample picture: each true frame shows it, each false one
// is grey. MJPG at 10 frames a second, so frame i is at i * 100 ms.
void WriteVideo(const fs::path& path, const std::vector<bool>& frames) {
  // The ASSERT macros return from this helper only, which is why it returns void; the calling test
  // goes on with the failure recorded.
  const cv::Mat picture = cv::imread(kSampleImage.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(picture.empty());
  const cv::Mat grey(picture.size(), picture.type(), cv::Scalar(128, 128, 128));
  // The writer is destroyed on return, and that finishes the file, so a caller can hand the path
  // to the program straight away.
  cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, picture.size());
  ASSERT_TRUE(writer.isOpened());
  for (bool shown : frames) writer.write(shown ? picture : grey);
}

// Gives one document for each line, in order, so the number of documents can be checked as the
// number of lines printed.
std::vector<rapidjson::Document> JsonLines(const std::string& text) {
  std::vector<rapidjson::Document> documents;
  for (const std::string& line : Lines(text)) {
    // Built in place, since a rapidjson Document cannot be copied.
    documents.emplace_back();
    documents.back().Parse(line.c_str());
    EXPECT_FALSE(documents.back().HasParseError()) << line;
    // A line that does not parse is reported above and then kept as an empty object, so the count
    // still holds and HasMember can be called on it.
    if (documents.back().HasParseError()) documents.back().SetObject();
  }
  return documents;
}

// What a terminal shows for `raw`: carriage returns go back to the line's
// start, ESC[K erases to its end, other escapes draw nothing.
std::vector<std::string> Screen(const std::string& raw) {
  std::vector<std::string> lines;
  std::string line;
  // The cursor's place in the line. It falls behind the line's end after a carriage return, and
  // what follows then overwrites: "abcdef\rXY" shows "XYcdef", and with ESC[K after it just "XY".
  size_t column = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\r') {
      // Only the cursor moves; the old text stays until it is overwritten or erased. A terminal
      // also sends each newline as "\r\n", and there the return changes nothing, as the line is
      // pushed next.
      column = 0;
    } else if (c == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
      // Skips the escape's parameters up to the letter that ends it, so "\033[32m" is passed over
      // whole. If the output was cut inside an escape, end reaches raw.size() and the outer loop
      // stops.
      size_t end = i + 2;
      while (end < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[end]))) ++end;
      if (end < raw.size() && raw[end] == 'K') line.resize(std::min(line.size(), column));
      // Leaves i on the final letter; the loop's own step moves past it.
      i = end;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  // Text after the last newline is still on the screen, such as a bar being drawn or a line cut
  // off by the stop.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Holds the test's own folder and the two ways to run the program. Paths are put between single
// quotes for the shell, so neither the folder nor a file made in it may have a single quote in its
// name.
class ReadProgram : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs, with root_ empty.
    if (!fs::exists(kSampleImage)) GTEST_SKIP() << "no sample image " << kSampleImage;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pelorin_read_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The overload that takes an error code does not throw on a failed removal, so clearing up
    // cannot fail a test that passed.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // The arguments go to the shell as they are, so callers quote their paths. Output lands in "out"
  // and "err" directly under root_ and is overwritten by the next run; it is copied into the
  // Outcome before that. Tests therefore name files and subfolders of root_ as input, not root_
  // itself. The call returns only when the program has ended.
  Outcome Read(const std::string& arguments) const {
    std::string command = std::string("'") + PELORIN_READ + "' " + arguments + " >'" +
                                (root_ / "out").string() + "' 2>'" + (root_ / "err").string() + "'";
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's dlopen is called from its own library, so the
    // program's RUNPATH ($ORIGIN) does not apply to the engine's bare name.
    command = "LD_LIBRARY_PATH='" + fs::path(PELORIN_READ).parent_path().string() + "' " + command;
#endif
    Outcome run;
    const int status = std::system(command.c_str());
    // The shell passes on the program's exit code. If std::system itself fails it returns -1,
    // which does not count as exited, so the status becomes -1 as well.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(root_ / "out");
    run.err = ReadText(root_ / "err");
    return run;
  }

  // Runs the program with standard output and error on one pseudo-terminal,
  // as in a user's shell; everything the terminal was sent. The program is
  // ended (SIGTERM) once `enough` says so of what came so far.
  Outcome ReadOnTerminal(const std::vector<std::string>& arguments,
                         const std::function<bool(const std::string&)>& enough) const {
    std::vector<std::string> words = {PELORIN_READ};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // execv wants pointers to writable characters, and these point into the strings in words. They
    // are taken after the last insert, because growing the vector later could move the strings and
    // leave the pointers dangling.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Outcome run;
    int master = -1;
    // The child gets the new terminal as its standard input, output and error. The null arguments
    // leave the terminal's name unasked and its modes and window size at their defaults.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
      ADD_FAILURE() << "forkpty: " << std::strerror(errno);
      return run;
    }
    // The child must not return into the test. If execv fails, _exit ends it without running the
    // exit handlers or flushing the buffers it shares by copy with the test process, and 127
    // reaches the caller as the status.
    if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
      ::setenv("LD_LIBRARY_PATH", fs::path(PELORIN_READ).parent_path().c_str(), 1);
#endif
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    char buffer[4096];
    bool ended = false;
    // Reading goes on after the signal until the terminal closes, so whatever the program writes
    // while it shuts down is kept too.
    while (true) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.out.append(buffer, static_cast<size_t>(got));
        // The condition sees all the output so far and not just the newest piece, so text split
        // over two reads is still found. After the first match the signal is not sent again.
        if (!ended && enough(run.out)) {
          ::kill(child, SIGTERM);
          ended = true;
        }
      } else if (got < 0 && errno == EINTR) {
        // A signal to the test process broke off the read before data came; the program is still
        // there, so try again.
        continue;
      } else {
        break;  // EIO once the program has gone and closed its side
      }
    }
    ::close(master);
    // Waiting comes after the reading on purpose: a program blocked on a full terminal buffer
    // would never exit if nobody emptied it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program that dies of the SIGTERM gives -1, and one that catches it and exits gives its own
    // code. The interrupted live stream test relies on this difference.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Empty until SetUp has made the folder, and TearDown removes nothing while it is empty.
  fs::path root_;
};

TEST_F(ReadProgram, OnATerminalEveryResultLineStandsApartFromTheProgressBar) {
  // More work than any machine does before the bar shows (after a second);
  // the program is stopped once 20 lines have come with the bar up.
  const fs::path photo = root_ / "photo.jpg";
  // One copy is enough: the same path is named 3000 times on the command line, and each naming is
  // to give its own result line.
  fs::copy_file(kSampleImage, photo);
  std::vector<std::string> arguments = {"-j", "1"};
  arguments.insert(arguments.end(), 3000, photo.string());
  const Outcome run = ReadOnTerminal(arguments, [](const std::string& out) {
    const size_t bar = out.find(" left");
    // Newlines are counted from the first " left" on, so result lines printed before the bar
    // appeared do not count towards the 20.
    return bar != std::string::npos && std::count(out.begin() + static_cast<std::ptrdiff_t>(bar), out.end(), '\n') > 20;
  });
  // Not a test of anything unless the bar was drawn while lines came.
  ASSERT_NE(run.out.find(" left"), std::string::npos) << "no progress bar in: " << run.out;
  // The raw output holds the bar's redraws and erasures; the checks below are about what a user
  // would see once these have taken effect.
  std::vector<std::string> screen = Screen(run.out);
  if (!run.out.empty() && run.out.back() != '\n') screen.pop_back();  // cut off by the stop
  size_t results = 0;
  for (const std::string& line : screen) {
    if (line.find(kSamplePlate) == std::string::npos) continue;
    ++results;
    // rfind with position 0 can match only at the very start, so comparing it with 0 means "starts
    // with". The same form is used throughout these tests.
    EXPECT_EQ(line.rfind(photo.string() + "  " + kSamplePlate, 0), 0u) << "a result line with something before it: " << line;
    EXPECT_EQ(line.find(" left"), std::string::npos) << "the bar on a result line: " << line;
  }
  EXPECT_GT(results, 20u) << run.out;
}

// One folder is empty and the other holds just a text file a level down; both must give the same
// message. Standard error is compared whole, so any extra output fails the test.
TEST_F(ReadProgram, AFolderWithNothingToReadIsAnError) {
  fs::create_directories(root_ / "empty");
  fs::create_directories(root_ / "notes" / "deeper");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program looks at it.
  std::ofstream(root_ / "notes" / "deeper" / "a.txt") << "no picture name";
  fs::create_directories(root_ / "nested" / "deeper");
  fs::copy_file(kSampleImage, root_ / "nested" / "deeper" / "car.jpg");
  for (const char* folder : {"empty", "notes"}) {
    const std::string path = (root_ / folder).string();
    const Outcome run = Read("'" + path + "'");
    EXPECT_EQ(run.status, 1) << folder;
    EXPECT_EQ(run.err, "pelorin-read: " + path + ": no pictures or videos in this folder\n");
    EXPECT_EQ(run.out, "") << folder;
    const Outcome json = Read("--json '" + path + "'");
    EXPECT_EQ(json.status, 1) << folder;
    const std::vector<rapidjson::Document> lines = JsonLines(json.out);
    // ASSERT and not EXPECT, since the next line indexes the vector and must not be reached when
    // it is empty.
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_STREQ(lines[0]["error"].GetString(), "no pictures or videos in this folder");
  }
  // A picture in a folder's folder is something to read; an empty folder
  // beside a good one still fails the run.
  const Outcome nested = Read("'" + (root_ / "nested").string() + "'");
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_NE(nested.out.find(kSamplePlate), std::string::npos);
  const Outcome mixed = Read("'" + (root_ / "nested").string() + "' '" + (root_ / "empty").string() + "'");
  EXPECT_EQ(mixed.status, 1);
  // The single line is the nested picture's plate; the complaint about the empty folder belongs on
  // standard error.
  EXPECT_EQ(Lines(mixed.out).size(), 1u) << mixed.out;
}

TEST_F(ReadProgram, JsonReadersSeeFailedFilesInTheStream) {
  const fs::path photos = root_ / "photos";
  fs::create_directories(photos);
  fs::copy_file(kSampleImage, photos / "a.jpg");
  // The name makes it a picture to read and the content makes decoding fail, so the error comes
  // from reading and not from choosing files.
  std::ofstream(photos / "b.jpg") << "this is no picture";
  const Outcome run = Read("--json -j 2 '" + photos.string() + "'");
  EXPECT_EQ(run.status, 1);
  const std::vector<rapidjson::Document> lines = JsonLines(run.out);
  // With two jobs either file may be finished first, yet the failed one must keep its place after
  // a.jpg.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(std::string(lines[0]["file"].GetString()), (photos / "a.jpg").string());
  EXPECT_FALSE(lines[0].HasMember("error")) << run.out;
  EXPECT_STREQ(lines[0]["results"][0]["plate"].GetString(), kSamplePlate);
  EXPECT_EQ(std::string(lines[1]["file"].GetString()), (photos / "b.jpg").string());
  EXPECT_TRUE(lines[1]["frame"].IsNull());
  // Checked with ASSERT because rapidjson's GetString asserts that the value is a string; the
  // lines below could otherwise end the whole test program.
  ASSERT_TRUE(lines[1].HasMember("error") && lines[1]["error"].IsString()) << run.out;
  EXPECT_GT(lines[1]["error"].GetStringLength(), 0u);
  // The message on standard error stays, with the same reason.
  EXPECT_EQ(run.err, "pelorin-read: " + (photos / "b.jpg").string() + ": " + lines[1]["error"].GetString() + "\n");
}

TEST_F(ReadProgram, ABrokenVideoGivesOurMessageAndNoLibraryNoise) {
  if (!fs::exists(kSampleVideo)) GTEST_SKIP() << "no sample video " << kSampleVideo;
  const std::string video = ReadText(kSampleVideo);
  ASSERT_GT(video.size(), 4096u);
  // A fixed seed, and std::mt19937 gives the same numbers everywhere, so the broken files are the
  // same on each run.
  std::mt19937 random(7);
  std::string noise(64, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Random bytes; the sample cut short of its index (written last); the
  // sample with its middle overwritten, which opens but decodes badly.
  std::string garbled = video;
  // Only the stretch from a third to a half is replaced: of 6000 bytes, 2000 to 2999. The start of
  // the file and the index at its end stay whole, and so it still opens.
  for (size_t i = garbled.size() / 3; i < garbled.size() / 2; ++i) garbled[i] = static_cast<char>(random());
  const struct {
    const char* name;
    std::string bytes;
    // Whether the program is expected to open the file: if not, there is one exact message and no
    // output; if so, the looser checks after the loop's continue apply.
    bool opens;
  } cases[] = {{"noise.mp4", noise, false}, {"cut.mp4", video.substr(0, video.size() / 2), false},
               {"garbled.mp4", garbled, true}};
  for (const auto& c : cases) {
    const fs::path path = root_ / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    const Outcome run = Read("-j 1 '" + path.string() + "'");
    if (!c.opens) {
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_EQ(run.err, "pelorin-read: " + path.string() + ": cannot open the video\n") << c.name;
      EXPECT_EQ(run.out, "") << c.name;
      continue;
    }
    // How many frames fail to decode is left open, even none. Each line must name the file and a
    // frame after "@", so a message printed by a library itself would be caught.
    for (const std::string& line : Lines(run.err)) {
      EXPECT_EQ(line.rfind("pelorin-read: " + path.string() + "@", 0), 0u) << c.name << ": " << line;
    }
    EXPECT_FALSE(run.out.empty()) << c.name << ": the frames that decode are read";
  }
}

TEST_F(ReadProgram, AnUnknownCountryListsTheCountriesThere) {
  const fs::path data = root_ / "runtime_data";
  // Made out of alphabetical order, so the expected aa, mm, zz shows that the list is sorted.
  for (const char* country : {"zz", "aa", "mm"}) {
    fs::create_directories(data / "countries" / country);
    std::ofstream(data / "countries" / country / "plate.conf") << "\n";
  }
  fs::create_directories(data / "countries" / "unfinished");  // no plate.conf: no country
  // A plain file beside the country folders must not be listed either.
  std::ofstream(data / "countries" / "stray.conf") << "\n";
  EXPECT_EQ(KnownCountries(data.string()), (std::vector<std::string>{"aa", "mm", "zz"}));
  // A folder that does not exist gives an empty list and not an exception.
  EXPECT_TRUE(KnownCountries((root_ / "none").string()).empty());

  // There is no x.jpg, but the engine fails to load before that matters: status 2, not the 1 of an
  // unreadable input.
  const Outcome run = Read("--country xx --runtime-data '" + data.string() + "' x.jpg");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the engine did not load for country \"xx\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the countries in " + data.string() + " are aa, mm, zz\n"), std::string::npos) << run.err;
  // The installed data, found beside the engine's library.
  const Outcome installed = Read("--country xx x.jpg");
  EXPECT_EQ(installed.status, 2);
  EXPECT_NE(installed.err.find("/runtime_data are "), std::string::npos) << installed.err;
  for (const char* country : {"us", "eu"}) {
    // The search starts at " are ", so the letters "us" or "eu" inside the folder's path do not
    // count as a country listed.
    EXPECT_NE(installed.err.find(country, installed.err.find(" are ")), std::string::npos) << installed.err;
  }
}

TEST_F(ReadProgram, PassagesOfARenderedVideo) {
  // Seen at 0-400 ms, gone for 2 s (longer than a passage's gap), back at
  // 2500-2900 ms: two passages of one plate.
  std::vector<bool> frames(30, false);
  // A frame's index times 100 ms is its time: 4 is at 400 ms, 25 at 2500 ms and 29 at 2900 ms.
  // Frames 5 to 24 are grey, so 2100 ms pass between the two sightings.
  for (int i : {0, 1, 2, 3, 4, 25, 26, 27, 28, 29}) frames[static_cast<size_t>(i)] = true;
  const fs::path video = root_ / "gate.avi";
  WriteVideo(video, frames);
  const Outcome text = Read("--passages -j 2 '" + video.string() + "' '" + kSampleImage.string() + "'");
  EXPECT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  // The confidence value is left out of the compared text, as it depends on what recognition makes
  // of the compressed frames.
  const std::string head = video.string() + "  " + kSamplePlate + "  confidence ";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("  seen 0 ms to 400 ms in 5 frames"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind(head, 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("  seen 2500 ms to 2900 ms in 5 frames"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind(kSampleImage.string() + "  " + kSamplePlate + "  confidence ", 0), 0u)
      << "pictures print their plates as ever: " << lines[2];

  const Outcome json = Read("--passages --json -j 2 '" + video.string() + "'");
  EXPECT_EQ(json.status, 0) << json.err;
  const std::vector<rapidjson::Document> passages = JsonLines(json.out);
  ASSERT_EQ(passages.size(), 2u) << json.out;
  // First and last time of each passage in milliseconds, in the order in which they must be
  // printed.
  const long long expected[][2] = {{0, 400}, {2500, 2900}};
  for (size_t i = 0; i < passages.size(); ++i) {
    EXPECT_EQ(std::string(passages[i]["file"].GetString()), video.string());
    EXPECT_STREQ(passages[i]["plate"].GetString(), kSamplePlate);
    EXPECT_GE(passages[i]["confidence"].GetDouble(), 80.0);
    EXPECT_EQ(passages[i]["first_seen_ms"].GetInt64(), expected[i][0]);
    EXPECT_EQ(passages[i]["last_seen_ms"].GetInt64(), expected[i][1]);
    EXPECT_EQ(passages[i]["frames"].GetInt(), 5);
    EXPECT_GT(passages[i]["box"]["width"].GetInt(), 0);
  }

  // No plate at all: said in text, nothing in JSON.
  const fs::path blank = root_ / "blank.avi";
  WriteVideo(blank, std::vector<bool>(4, false));
  const Outcome none = Read("--passages '" + blank.string() + "'");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, blank.string() + "  no passages\n");
  // A reader of JSON lines sees no passages as no lines, so the text form's "no passages" must not
  // turn up there.
  EXPECT_EQ(Read("--passages --json '" + blank.string() + "'").out, "");
}

TEST_F(ReadProgram, PassagesOfTheSampleVideo) {
  if (!fs::exists(kSampleVideo)) GTEST_SKIP() << "no sample video " << kSampleVideo;
  // 5 s at 12 frames a second, both plates in view throughout.
  const Outcome run = Read("--passages --country eu -j 2 '" + kSampleVideo.string() + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  // Both plates are in view together, so their order is not fixed. The lines share the file name,
  // and digits sort before letters, which puts 52HKT9 ahead of TX482BV.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u) << run.out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].rfind(kSampleVideo.string() + "  " + (i == 0 ? "52HKT9" : "TX482BV") + "  confidence ", 0), 0u)
        << lines[i];
    // The last of 60 frames has index 59, and 59 * 1000 / 12 is 4916.7, which is given as 4917.
    EXPECT_NE(lines[i].find("  seen 0 ms to 4917 ms in 60 frames"), std::string::npos) << lines[i];
  }
}

// The development video: plates one after another, each in view for 3 s,
// listed in video.csv with their times. Every third frame keeps it short.
TEST_F(ReadProgram, PassagesOfTheDevelopmentVideoListItsPlates) {
  const fs::path video = kDevelopmentVideo / "video.mp4";
  const fs::path list = kDevelopmentVideo / "video.csv";
  if (!fs::exists(video) || !fs::exists(list)) GTEST_SKIP() << "no development video in " << kDevelopmentVideo;
  struct Shown {
    double start_ms, end_ms;
  };
  // A multimap, so that a plate listed twice keeps both of its times.
  std::multimap<std::string, Shown> shown;
  std::vector<std::string> rows = Lines(ReadText(list));
  ASSERT_GT(rows.size(), 1u);
  // Starts at 1 because the first row holds the column headings.
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream row(rows[i]);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    // Fields 3 and 4 are read below, so a shorter row has to stop the test here.
    ASSERT_GE(fields.size(), 5u) << rows[i];
    // The list gives its times in seconds and the program in milliseconds.
    shown.emplace(fields[0], Shown{std::stod(fields[3]) * 1000, std::stod(fields[4]) * 1000});
  }
  const Outcome run = Read("--passages --json --country eu --every 3 -j 2 '" + video.string() + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<rapidjson::Document> passages = JsonLines(run.out);
  // One entry per passage of a listed plate; its counts are compared with the list's to find
  // plates missed or split.
  std::multiset<std::string> found;
  size_t others = 0;
  for (const rapidjson::Document& passage : passages) {
    const std::string plate = passage["plate"].GetString();
    const auto [begin, end] = shown.equal_range(plate);
    // A plate that is not in the list is a misreading; a few are allowed for at the end.
    if (begin == end) {
      ++others;
      continue;
    }
    // It was seen while the list says the plate was in view.
    const double first = passage["first_seen_ms"].GetDouble(), last = passage["last_seen_ms"].GetDouble();
    // The whole passage must lie inside one single showing of the plate; starting in one and
    // ending in another does not do.
    const bool within = std::any_of(begin, end, [&](const auto& entry) {
      return first >= entry.second.start_ms && last <= entry.second.end_ms && first <= last;
    });
    EXPECT_TRUE(within) << plate << " seen " << first << " to " << last << " ms";
    found.insert(plate);
  }
  // The engine misses a plate or two of the 22 (two cars side by side at
  // 36 s and 39 s); the passages must list the rest, each once.
  size_t missed = 0;
  std::string missing;
  for (const auto& [plate, when] : shown) {
    // A plate counts as missed when it has fewer passages than listings, not only when it was
    // never found.
    if (found.count(plate) < shown.count(plate)) {
      ++missed;
      missing += " " + plate;
    }
  }
  EXPECT_LE(missed, 2u) << "not listed:" << missing << "\n" << run.out;
  // The list's size is the upper limit: a plate whose one showing is broken into two passages adds
  // one too many, unless another plate was missed.
  EXPECT_LE(found.size(), shown.size()) << "a plate split into several passages: " << run.out;
  EXPECT_LE(others, 2u) << "misreadings taken for passages: " << run.out;
}

TEST_F(ReadProgram, ACorruptFileIsOneErrorLineAndTheOthersAreRead) {
  const fs::path photos = root_ / "photos";
  fs::create_directories(photos / "sub");
  fs::copy_file(kSampleImage, photos / "a.jpg");
  fs::copy_file(kSampleImage, photos / "sub" / "d.jpg");
  std::ofstream(photos / "b.jpg") << "this is no picture";
  // Must give neither a result nor a complaint; the single line expected on standard error further
  // down proves the second.
  std::ofstream(photos / "notes.txt") << "not a picture name: not read";

  const Outcome run = Read("-j 2 '" + photos.string() + "'");
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(out[0].rfind((photos / "a.jpg").string() + "  " + kSamplePlate + "  confidence ", 0), 0u) << out[0];
  // The picture in the subfolder comes after a.jpg although two jobs read them at once.
  EXPECT_EQ(out[1].rfind((photos / "sub" / "d.jpg").string() + "  " + kSamplePlate, 0), 0u) << out[1];
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_EQ(err[0].rfind("pelorin-read: " + (photos / "b.jpg").string() + ": ", 0), 0u) << err[0];
}

// A FIFO named as a picture or a video: opening it to read, or handing it to
// the video decoder, would wait for a writer for ever.
TEST_F(ReadProgram, AFifoNamedAsAPictureOrAVideoIsRefusedAtOnce) {
  const std::string picture = (root_ / "x.jpg").string();
  const std::string video = (root_ / "x.mp4").string();
  // Mode 0600 lets the owner read it, so a refusal can only come from the kind of file and not
  // from its permissions.
  ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(video.c_str(), 0600), 0);
  // /dev/zero stands for an input that never ends. If the program read any of the three, Read
  // would hang, because it waits for the program to finish. The sample picture comes last to show
  // that the run goes on after the refusals.
  const Outcome run = Read("'" + picture + "' '" + video + "' /dev/zero '" + kSampleImage.string() + "'");
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_EQ(err[0], "pelorin-read: " + picture + ": not a regular file");
  EXPECT_EQ(err[1], "pelorin-read: " + video + ": not a regular file");
  EXPECT_EQ(err[2], "pelorin-read: /dev/zero: not a regular file");
  EXPECT_EQ(Lines(run.out).size(), 1u) << "the picture after them is read: " << run.out;
}

TEST_F(ReadProgram, JsonLinesParseAndKeepTheInputOrderWithTwoJobs) {
  std::vector<std::string> names;
  std::string arguments = "--json -j 2";
  // The pictures are the same but their names differ, so a line in the wrong place shows in its
  // "file" value.
  for (int i = 0; i < 6; ++i) {
    const fs::path file = root_ / ("photo" + std::to_string(i) + ".jpg");
    fs::copy_file(kSampleImage, file);
    names.push_back(file.string());
    arguments += " '" + file.string() + "'";
  }
  // The missing file is named last, so its error line must be the last one even though it needs no
  // recognition and could be ready first.
  arguments += " '" + (root_ / "missing.jpg").string() + "'";
  const Outcome run = Read(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing.jpg: no such file"), std::string::npos) << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), names.size() + 1) << run.out;
  EXPECT_NE(out.back().find("\"error\":\"no such file or folder\""), std::string::npos) << out.back();
  for (size_t i = 0; i < names.size(); ++i) {
    rapidjson::Document line;
    line.Parse(out[i].c_str());
    ASSERT_FALSE(line.HasParseError()) << out[i];
    EXPECT_EQ(std::string(line["file"].GetString()), names[i]);
    EXPECT_TRUE(line["frame"].IsNull());
    EXPECT_STREQ(line["data_type"].GetString(), "alpr_results");
    ASSERT_GE(line["results"].Size(), 1u) << out[i];
    EXPECT_STREQ(line["results"][0]["plate"].GetString(), kSamplePlate);
  }
}

// The sample picture at twice its size, and a grey frame: read every frame
// whole, recognition takes far longer than the camera's 5 ms a frame.
std::vector<std::string> CameraJpegs() {
  const cv::Mat picture = cv::imread(kSampleImage.string(), cv::IMREAD_COLOR);
  cv::Mat large;
  // The target size is given outright, which is why both scale factors are 0.
  cv::resize(picture, large, picture.size() * 2, 0, 0, cv::INTER_LINEAR);
  std::vector<std::string> jpegs;
  // Two frames in this order: first the one with the plate, then a grey one of the same size and
  // type.
  for (const cv::Mat& frame : {large, cv::Mat(large.size(), large.type(), cv::Scalar(128, 128, 128))}) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", frame, bytes);
    jpegs.emplace_back(bytes.begin(), bytes.end());
  }
  return jpegs;
}

// Every frame searched whole, however like the one before.
fs::path WholeFramesConfig(const fs::path& folder) {
  const fs::path config = folder / "whole-frames.conf";
  std::ifstream shipped(fs::path(ALPR_SAMPLE_DIR) / "openalpr.conf");
  // The shipped settings go in first and the two switches follow. The stream is a temporary and
  // closes here, so the file is written before its path is returned.
  std::ofstream(config) << shipped.rdbuf() << "\nvideo_motion_gating = 0\nvideo_tracking = 0\n";
  return config;
}

// A live camera faster than recognition: the frames an engine is not free
// for are dropped and counted, never queued; the frames read keep their
// place in the stream, and the count closes the stream's output.
TEST_F(ReadProgram, ALiveStreamDropsTheFramesItCannotKeepUpWithAndCountsThem) {
  MjpegCamera camera(CameraJpegs(), 300, 5);
  const fs::path config = WholeFramesConfig(root_);
  // One job means one engine, which makes recognition the slower side and lets the test expect
  // dropped frames.
  const Outcome run = Read("--json -j 1 --config '" + config.string() + "' '" + camera.url() + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<rapidjson::Document> lines = JsonLines(run.out);
  // At least one frame that was read, and the summary that closes the stream.
  ASSERT_GE(lines.size(), 2u) << run.out << run.err;
  const rapidjson::Document& summary = lines.back();
  ASSERT_TRUE(summary.HasMember("live")) << run.out;
  EXPECT_EQ(std::string(summary["file"].GetString()), camera.url());
  EXPECT_FALSE(summary["interrupted"].GetBool());
  const long long read = summary["frames_read"].GetInt64();
  const long long dropped = summary["frames_dropped"].GetInt64();
  // Every line but the last is one frame read, so the summary's count can be checked against the
  // output itself.
  EXPECT_EQ(read, static_cast<long long>(lines.size()) - 1);
  EXPECT_GT(dropped, 0);
  // Every frame the camera sent was read or dropped, none twice.
  EXPECT_LE(read + dropped, camera.frames_sent());
  // Leaves room for two frames that the camera counts as sent but the program counts neither as
  // read nor as dropped.
  EXPECT_GE(read + dropped, camera.frames_sent() - 2) << "read " << read << ", dropped " << dropped;
  // Starts at -1 so that a first frame with index 0 passes the strict comparison below.
  long long last_frame = -1;
  long long last_time = -1;
  int plates = 0;
  // Written as i + 1 < size to leave out the summary, which has no frame.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(lines[i]["frame"].IsInt64()) << i;
    // Numbers must rise but may jump, since dropped frames keep their place in the count. Times
    // may repeat, because two frames can fall in the same millisecond.
    EXPECT_GT(lines[i]["frame"].GetInt64(), last_frame);
    EXPECT_GE(lines[i]["time_ms"].GetInt64(), last_time);
    last_frame = lines[i]["frame"].GetInt64();
    last_time = lines[i]["time_ms"].GetInt64();
    // The size is checked first: every other frame is grey and has no result to index.
    if (lines[i]["results"].Size() > 0 && std::string(lines[i]["results"][0]["plate"].GetString()) == kSamplePlate) {
      ++plates;
    }
  }
  // Indexes start at 0 and include the dropped frames, so the last one stays below the number
  // sent.
  EXPECT_LT(last_frame, camera.frames_sent());
  EXPECT_GT(plates, 0) << "the camera shows the plate in every other frame";
  EXPECT_EQ(run.err, "pelorin-read: " + camera.url() + ": " + std::to_string(read) + " frames read, " +
                         std::to_string(dropped) + " dropped to stay live (the stream ended)\n");
}

// A live stream that goes on is read until the program is interrupted; the
// summary still comes, and the interruption is no failure.
TEST_F(ReadProgram, AnInterruptedLiveStreamEndsWithItsSummary) {
  MjpegCamera camera(CameraJpegs(), -1, 20);
  const fs::path config = WholeFramesConfig(root_);
  // Waiting for the first plate makes sure that the stream was open and a frame was read before
  // the signal. The shell run cannot be used here, as it has no way to end a program that goes on
  // by itself.
  const Outcome run = ReadOnTerminal({"--config", config.string(), camera.url()}, [&](const std::string& so_far) {
    return so_far.find(kSamplePlate) != std::string::npos;
  });
  // Status 0 means the program caught the SIGTERM and left by itself; had the signal killed it,
  // ReadOnTerminal would give -1.
  EXPECT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> screen = Screen(run.out);
  ASSERT_FALSE(screen.empty());
  // The summary has to be the last thing on the screen, with nothing of an earlier drawing left in
  // front of it.
  EXPECT_EQ(screen.back().rfind("pelorin-read: " + camera.url() + ": ", 0), 0u) << run.out;
  EXPECT_NE(screen.back().find(" dropped to stay live (interrupted)"), std::string::npos) << run.out;
}

TEST_F(ReadProgram, AStreamThatCannotBeOpenedIsOneErrorAndTheOthersAreRead) {
  // A port that was free a moment ago: nothing listens there.
  int port = 0;
  {
    httplib::Server probe;
    port = probe.bind_to_any_port("127.0.0.1");
  }
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
  // The stream comes first, so the picture's result shows that a failed input does not stop the
  // ones after it.
  const Outcome run = Read("'" + url + "' '" + kSampleImage.string() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "pelorin-read: " + url + ": cannot open the stream\n");
  EXPECT_EQ(run.out.rfind(kSampleImage.string() + "  " + kSamplePlate, 0), 0u) << run.out;
}

TEST_F(ReadProgram, VideoEveryNthFrame) {
  const cv::Mat picture = cv::imread(kSampleImage.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(picture.empty());
  const fs::path video = root_ / "gate.avi";
  {
    // The block ends the writer's life, which finishes the file before the program opens it.
    cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, picture.size());
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 7; ++i) writer.write(picture);
  }
  const Outcome run = Read("--json --every 3 -j 2 '" + video.string() + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> out = Lines(run.out);
  // Seven frames are 0 to 6, and every third one is 0, 3 and 6.
  ASSERT_EQ(out.size(), 3u) << run.out;
  for (size_t i = 0; i < out.size(); ++i) {
    rapidjson::Document line;
    line.Parse(out[i].c_str());
    ASSERT_FALSE(line.HasParseError()) << out[i];
    // The index is the frame's place in the video and not a count of those read: the third line
    // says frame 6 at 600 ms.
    EXPECT_EQ(line["frame"].GetInt(), static_cast<int>(i) * 3);
    EXPECT_EQ(line["time_ms"].GetInt(), static_cast<int>(i) * 300) << "10 frames a second";
    ASSERT_GE(line["results"].Size(), 1u) << out[i];
    EXPECT_STREQ(line["results"][0]["plate"].GetString(), kSamplePlate);
  }
  const Outcome text = Read("--every 3 -j 2 '" + video.string() + "'");
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 3u) << text.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string head = video.string() + "@" + std::to_string(i * 3) + "  time " + std::to_string(i * 300) +
                             " ms  " + kSamplePlate + "  confidence ";
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
  }
}

TEST_F(ReadProgram, WrongCommandLinesSayWhyAndExitWithTwo) {
  struct Row {
    const char* arguments;
    const char* message;
  };
  // Each row pairs a command line with a part of its message. In "unknown option -x\n" the newline
  // is included to pin down that nothing follows the option's name.
  for (const Row& row : {Row{"", "no pictures"}, Row{"--topn 0 x.jpg", "--topn takes a whole number"},
                         Row{"-j x x.jpg", "-j takes a whole number"}, Row{"--bogus x.jpg", "unknown option --bogus"},
                         Row{"--country", "--country needs a value"}, Row{"-x x.jpg", "unknown option -x\n"},
                         Row{"--json=1 x.jpg", "--json takes no value"},
                         Row{"--country xx x.jpg", "the engine did not load for country \"xx\""}}) {
    const Outcome run = Read(row.arguments);
    EXPECT_EQ(run.status, 2) << row.arguments;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << row.arguments << ": " << run.err;
    // A script that reads standard output must not find the complaint there.
    EXPECT_EQ(run.out, "") << row.arguments;
  }
  const Outcome help = Read("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: pelorin-read"), std::string::npos);
  // The first line as help2man reads it for the manual page.
  for (const char* arguments : {"--version", "--version photo.jpg", "--json --version"}) {
    // --version wins over a picture that does not exist and over --json: the line stays plain text
    // and no input is touched.
    const Outcome version = Read(arguments);
    EXPECT_EQ(version.status, 0) << arguments;
    EXPECT_EQ(version.out, std::string("pelorin-read (Pelorin) ") + PELORIN_VERSION + "\n") << arguments;
    EXPECT_EQ(version.err, "") << arguments;
  }
  EXPECT_EQ(Read("--version=1").status, 2);
}

TEST(ReadOptions, CommandLinesAsTheyAreRead) {
  std::string error;
  // Covers the ways to give a value: apart as in "-c eu", joined as in "-n3", and with "=" as in
  // "--every=4". A lone "-" is an input, and after "--" even "--json" is one, so the last argument
  // ends up among the inputs.
  const std::optional<Options> all = ParseOptions(
      {"-c", "eu", "--region=md", "--detect-region", "-n3", "--config", "c.conf", "--runtime-data", "data", "--every=4",
       "--passages", "-j2", "--json", "--redis", "redis://h:1", "a.jpg", "-", "--", "--json"},
      &error);
  ASSERT_TRUE(all) << error;
  EXPECT_EQ(all->country, "eu");
  EXPECT_EQ(all->region, "md");
  EXPECT_TRUE(all->detect_region);
  EXPECT_EQ(all->topn, 3);
  // Tells a given number from the default, which the value alone could not do if someone asked for
  // 10.
  EXPECT_TRUE(all->topn_given);
  EXPECT_EQ(all->config, "c.conf");
  EXPECT_EQ(all->runtime_data, "data");
  EXPECT_EQ(all->every, 4);
  EXPECT_TRUE(all->passages);
  EXPECT_EQ(all->jobs, 2);
  EXPECT_TRUE(all->json);
  EXPECT_EQ(all->redis, "redis://h:1");
  EXPECT_EQ(all->inputs, (std::vector<std::string>{"a.jpg", "-", "--json"}));

  const std::optional<Options> defaults = ParseOptions({"a.jpg"}, &error);
  ASSERT_TRUE(defaults) << error;
  EXPECT_EQ(defaults->country, "us");
  EXPECT_EQ(defaults->topn, 10);
  EXPECT_FALSE(defaults->topn_given);
  EXPECT_EQ(defaults->every, 1);
  // 0 means that no -j was given; the option itself refuses it, as its range starts at 1.
  EXPECT_EQ(defaults->jobs, 0);
  EXPECT_FALSE(defaults->passages || defaults->json || defaults->detect_region || defaults->help);
  EXPECT_EQ(defaults->redis, "");

  // The messages are compared whole. "--bogus=1" is reported without its value, and "-j-5" as an
  // unknown option, while "-jx" takes the "x" as the number asked for.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } wrong[] = {{{"-x", "a.jpg"}, "unknown option -x"},
               {{"--bogus=1", "a.jpg"}, "unknown option --bogus"},
               {{"-j-5", "a.jpg"}, "unknown option -j-5"},
               {{"-jx", "a.jpg"}, "-j takes a whole number from 1 to 256, not \"x\""},
               {{"--every", "0", "a.jpg"}, "--every takes a whole number from 1 to 1000000, not \"0\""},
               {{"--passages=1", "a.jpg"}, "--passages takes no value"},
               {{"--help=1"}, "--help takes no value"},
               {{"--redis"}, "--redis needs a value"},
               {{"--json"}, "no pictures, folders or videos to read"}};
  for (const auto& row : wrong) {
    // The same error string serves every row, so each failure has to replace the message left by
    // the one before.
    EXPECT_FALSE(ParseOptions(row.args, &error)) << row.args.front();
    EXPECT_EQ(error, row.error) << row.args.front();
  }
}

// The help lists what the parser takes, from the same table.
TEST(ReadOptions, HelpListsEveryOption) {
  const std::string help = HelpText();
  // The spaces are part of the check: descriptions start after 24 columns. "--runtime-data DIR"
  // with its indent fills all 24, so its description has to begin on the next line.
  for (const char* line : {"  -c, --country CODE    ", "      --region CODE     ", "      --detect-region   ",
                           "  -n, --topn N          ", "      --config FILE     ", "      --runtime-data DIR\n",
                           "      --every N         ", "      --passages        ", "  -j, --jobs N          ",
                           "      --json            ", "  -h, --help            ", "      --version         ",
                           "      --redis URL       "}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(help.rfind("Usage: pelorin-read [options] FILE|FOLDER|URL...\n", 0), 0u);
  // Keeps each line within a terminal 80 columns wide.
  for (const std::string& line : Lines(help)) EXPECT_LE(line.size(), 78u) << line;
}

TEST(AnswerLines, JsonLineAddsFileAndFrameToTheAnswer) {
  struct Row {
    std::string file;
    Frame frame;
    std::string answer;
  };
  // The second row has a file name with a byte that is not UTF-8, a quote, a backslash and a
  // newline, and an answer spread over several lines. The third has an answer with no members,
  // where a comma left after the added fields would break the JSON.
  for (const Row& row : {Row{"a.jpg", std::nullopt, "{\"version\":2,\"results\":[]}"},
                         Row{"v\xff\"\\\n.mp4", VideoFrame{12, 480}, "{\n\"version\":2,\r\n\"results\":[]\n}"},
                         Row{"e.jpg", std::nullopt, "{}"}}) {
    const std::string line = JsonLine(row.file, row.frame, row.answer);
    ASSERT_EQ(line.back(), '\n');
    // The first newline must also be the last character, otherwise a reader would take one answer
    // for two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    rapidjson::Document document;
    document.Parse(line.c_str());
    ASSERT_FALSE(document.HasParseError()) << line;
    if (row.frame) {
      EXPECT_EQ(document["frame"].GetInt64(), row.frame->index);
      EXPECT_EQ(document["time_ms"].GetInt64(), row.frame->time_ms);
    } else {
      EXPECT_TRUE(document["frame"].IsNull());
      EXPECT_FALSE(document.HasMember("time_ms")) << "picture lines stay as they were";
    }
    // Compares just the first byte, because the byte 0xff in the second name need not come back
    // unchanged.
    EXPECT_EQ(document["file"].GetString()[0], row.file[0]);
  }
}

TEST(AnswerLines, ErrorAndPassageLines) {
  // Once without a frame, as for a picture, and once with one; "frame" is null and "time_ms"
  // absent in the first case.
  for (const Frame& frame : {Frame{}, Frame{VideoFrame{7, 583}}}) {
    rapidjson::Document error;
    error.Parse(JsonErrorLine("a\"b\n.jpg", frame, "not \"a\" picture").c_str());
    ASSERT_FALSE(error.HasParseError());
    EXPECT_STREQ(error["file"].GetString(), "a\"b\n.jpg");
    EXPECT_STREQ(error["error"].GetString(), "not \"a\" picture");
    EXPECT_EQ(error["frame"].IsNull(), !frame);
    EXPECT_EQ(error.HasMember("time_ms"), frame.has_value());
  }
  service::Passage passage;
  passage.plate = "AB12";
  passage.confidence = 91.25;
  passage.region = "md";
  passage.first_seen_ms = 1000;
  passage.last_seen_ms = 2500;
  passage.frames = 18;
  // x, y, width and height, in this order; the JSON check on the height of 40 depends on it.
  passage.box = {10, 20, 100, 40};
  // The text form has one decimal. 91.25 is exact in binary and so a tie, which printf-style
  // rounding takes to the even digit, 91.2.
  EXPECT_EQ(PassageLine("v.mp4", passage), "v.mp4  AB12  confidence 91.2  region md  seen 1000 ms to 2500 ms in 18 frames\n");
  // An empty region must still fill its place, so that the fields keep their positions in the
  // line.
  passage.region.clear();
  EXPECT_NE(PassageLine("v.mp4", passage).find("  region -  "), std::string::npos);
  const std::string line = PassageJsonLine("v\".mp4", passage);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  rapidjson::Document json;
  json.Parse(line.c_str());
  ASSERT_FALSE(json.HasParseError()) << line;
  EXPECT_STREQ(json["file"].GetString(), "v\".mp4");
  // JSON keeps the full value that the text form shortens.
  EXPECT_DOUBLE_EQ(json["confidence"].GetDouble(), 91.25);
  EXPECT_EQ(json["first_seen_ms"].GetInt64(), 1000);
  EXPECT_EQ(json["last_seen_ms"].GetInt64(), 2500);
  EXPECT_EQ(json["box"]["height"].GetInt(), 40);
}

TEST(AnswerLines, ErrorsAndPlatesReadFromTheAnswer) {
  // The engine's error is taken from the answer. An empty string means there was none, so an empty
  // answer needs a message of its own to be noticed.
  EXPECT_EQ(AnswerError("{\"results\":[],\"error\":\"not a picture\"}"), "not a picture");
  EXPECT_EQ(AnswerError("{\"results\":[]}"), "");
  EXPECT_EQ(AnswerError(""), "the engine gave no answer");
  // The four corners are not a straight rectangle. The box printed below encloses them: x runs
  // from 10 to 110 and y from 20 to 60, which gives 10,20 and 100x40.
  const std::string answer =
      "{\"data_type\":\"alpr_results\",\"processing_time_ms\":1,\"results\":[{\"plate\":\"AB12\",\"confidence\":91.25,"
      "\"matches_template\":0,\"plate_index\":0,\"region\":\"md\",\"region_confidence\":80,\"processing_time_ms\":1,"
      "\"coordinates\":[{\"x\":10,\"y\":20},{\"x\":110,\"y\":22},{\"x\":108,\"y\":60},{\"x\":12,\"y\":58}],"
      "\"candidates\":[{\"plate\":\"AB12\",\"confidence\":91.25,\"matches_template\":0},"
      "{\"plate\":\"A812\",\"confidence\":70,\"matches_template\":0}]}]}";
  // The last argument asks for the other candidates. AB12 is the plate already shown, so only A812
  // appears after "also:".
  EXPECT_EQ(ReadableLines("v.mp4", VideoFrame{4, 333}, answer, true),
            "v.mp4@4  time 333 ms  AB12  confidence 91.2  region md  box 10,20 100x40\n    also: A812 70.0\n");
  EXPECT_EQ(ReadableLines("v.mp4", VideoFrame{4, 333}, answer, false),
            "v.mp4@4  time 333 ms  AB12  confidence 91.2  region md  box 10,20 100x40\n");
  // Without a frame both the "@4" and the time are left out.
  EXPECT_EQ(ReadableLines("a.jpg", std::nullopt, answer, false),
            "a.jpg  AB12  confidence 91.2  region md  box 10,20 100x40\n");
  // A picture without plates still gets its line, so no input passes without a word in the text
  // form.
  EXPECT_EQ(ReadableLines("a.jpg", std::nullopt,
                          "{\"data_type\":\"alpr_results\",\"processing_time_ms\":1,\"results\":[]}", false),
            "a.jpg  no plates\n");
}

}  // namespace
}  // namespace pelorin::read_tool
