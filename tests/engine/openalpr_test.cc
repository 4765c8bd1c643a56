// TOpenALPR against the fake engine: loading, lifecycle, what reaches the
// engine, and file recognition.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/file_bytes.h"
#include "pelorin/openalpr.h"
#include "tests/support/fake_engine_handle.h"
#include "tests/support/read_text.h"
#include "tests/support/scratch_dir.h"

namespace {

using pelorin::test_support::FakeEngineHandle;
using pelorin::test_support::Fnv8;
using pelorin::test_support::LibraryLoaded;
using pelorin::test_support::ScratchDir;

using Lines = std::vector<std::string>;

// Checks a TOpenALPR against fake engine libraries, from loading the library to the cleanup of its
// instance. Most tests get a ready binding from Initialized, make a call, and compare LogAfterInit
// with the exact engine calls expected; others build the binding themselves to watch loading or a
// failed Initialize. The detection limits are globals that Initialize may overwrite from a
// configuration file, so the fixture resets them around each test. File recognition is followed
// from the bytes on disk through the chosen region to the answer, which has to be freed once even
// when it cannot be parsed.
const char kOneAnswer[] =
    R"({"data_type":"alpr_results","processing_time_ms":8.5,"results":[{"plate":"ABC123","confidence":91.25,)"
    R"("matches_template":1,"plate_index":0,"region":"","region_confidence":0,"processing_time_ms":2,)"
    R"("coordinates":[],"candidates":[{"plate":"ABC123","confidence":91.25,"matches_template":1}]}]})";

// Returns the message of the exception, or a fixed text if there was none, so a missing error
// shows up as a plain string mismatch. Exceptions not derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

class OpenALPRTest : public testing::Test {
 protected:
  void SetUp() override { ResetLimits(); }
  void TearDown() override { ResetLimits(); }
  // The limits outlive a test because they are globals. Resetting them before and after keeps a
  // value such as 1920 from leaking into tests that expect the region 0,0,1280,720.
  static void ResetLimits() {
    MaxDetectionInputWidth = 1280;
    MaxDetectionInputHeight = 720;
  }
  // An initialised binding on the fake, with its init line dropped from the log.
  std::unique_ptr<TOpenALPR> Initialized() {
    auto alpr = std::make_unique<TOpenALPR>(FAKE_ALPR_PATH);
    // EXPECT instead of ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that has to return one.
    EXPECT_TRUE(alpr->Initialize("us", dir.Path("no.conf"), "runtime_data"));
    // Set here for each binding made this way, so a test that wants another answer has to call
    // SetAnswer after Initialized, not before.
    fake.SetAnswer(kOneAnswer);
    return alpr;
  }
  Lines LogAfterInit() const {
    Lines lines = fake.LogLines();
    // Only a leading pair of init and is_loaded is dropped. A call logged ahead of init would
    // leave the list untouched and make the comparison fail.
    if (lines.size() >= 2 && lines[0].starts_with("init ") && lines[1] == "is_loaded") {
      lines.erase(lines.begin(), lines.begin() + 2);
    }
    return lines;
  }

  FakeEngineHandle fake;
  ScratchDir dir;
};

TEST(OpenALPRLoading, NoLibraryReachable) {
  const std::string image = "/nonexistent/folder/image.jpg";
  {
    TOpenALPR alpr("libno_such_engine_anywhere.so");
    // The message names libopenalpr.so although another name was asked for: the text is fixed and
    // does not show what was tried.
    EXPECT_EQ(ErrorOf([&] { alpr.Initialize("us", "openalpr.conf", "runtime_data"); }),
              "Unable to load libopenalpr.so library");
    EXPECT_FALSE(alpr.IsLoaded());
    // No instance: the file is not even opened.
    std::unique_ptr<TOpenALPRResult> result = alpr.RecognizeFile(image);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->Plates().empty());
    EXPECT_EQ(result->ProcessingTimeMs(), 0.0f);
    // A later Initialize tries again, with the same answer.
    EXPECT_EQ(ErrorOf([&] { alpr.Initialize("us", "openalpr.conf", "runtime_data"); }),
              "Unable to load libopenalpr.so library");
  }
}

// The library search path is fixed when a process starts, so the default
// name is tried in a child of this test program with the fake's folder on it.
TEST(OpenALPRLoading, TheDefaultNameIsFoundOnTheLibrarySearchPath) {
  // Only the child has this variable. It runs the check and returns here, before the spawning
  // code, so no further process is started.
  if (std::getenv("ALPR_TEST_DEFAULT_NAME_CHILD") != nullptr) {
    TOpenALPR alpr;
    ScratchDir dir;
    EXPECT_TRUE(alpr.Initialize("us", dir.Path("no.conf"), "runtime_data"));
    EXPECT_TRUE(alpr.IsLoaded());
    return;
  }
  std::vector<std::string> environment;
  // Leaves out an inherited LD_LIBRARY_PATH, since two entries of the same name would make it
  // unclear which one counts.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("LD_LIBRARY_PATH=")) environment.emplace_back(*entry);
  }
  environment.emplace_back(std::string("LD_LIBRARY_PATH=") + FAKE_ALPR_DIR);
  environment.emplace_back("ALPR_TEST_DEFAULT_NAME_CHILD=1");
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, so this has to come after the last
  // emplace_back: growth of the vector could move the strings.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Has to match the name of this test. With a filter that matches nothing the child would run no
  // test and still exit with 0.
  std::string filter = "--gtest_filter=OpenALPRLoading.TheDefaultNameIsFoundOnTheLibrarySearchPath";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns its error number directly, and 0 means that the child was created.
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status below has a meaning only after a normal exit; a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not initialise with the default library name";
}

TEST(OpenALPRLoading, AMissingEntryPointUnloadsTheLibrary) {
  // If the library were already loaded, the check further down could not tell whether this binding
  // had let go of it.
  ASSERT_FALSE(LibraryLoaded(FAKE_ALPR_NO_CLEANUP_PATH));
  TOpenALPR alpr(FAKE_ALPR_NO_CLEANUP_PATH);
  EXPECT_EQ(ErrorOf([&] { alpr.Initialize("us", "openalpr.conf", "runtime_data"); }),
            "Unable to load libopenalpr.so library");
  EXPECT_FALSE(LibraryLoaded(FAKE_ALPR_NO_CLEANUP_PATH));
  EXPECT_FALSE(alpr.IsLoaded());
}

TEST(OpenALPRLoading, TheLibraryIsUnloadedOnDestructionAfterCleanup) {
  ASSERT_FALSE(LibraryLoaded(FAKE_ALPR_PATH)) << "another handle keeps the fake loaded";
  ScratchDir dir;
  const std::string log = dir.Path("calls.log");
  // Without a FakeEngineHandle in this test, the fake gets its log file from the environment, and
  // the variables have to be in place before the library is loaded.
  ASSERT_EQ(setenv("FAKE_ALPR_LOG_FILE", log.c_str(), 1), 0);
  ASSERT_EQ(setenv("FAKE_ALPR_LOG_UNLOAD", "1", 1), 0);
  {
    TOpenALPR alpr(FAKE_ALPR_PATH);
    EXPECT_TRUE(alpr.Initialize("us", dir.Path("no.conf"), "runtime_data"));
    EXPECT_TRUE(LibraryLoaded(FAKE_ALPR_PATH));
  }
  // Comes after the block, so the variables are still set during cleanup and unloading, and are
  // gone before a later test loads the fake again.
  unsetenv("FAKE_ALPR_LOG_FILE");
  unsetenv("FAKE_ALPR_LOG_UNLOAD");
  EXPECT_FALSE(LibraryLoaded(FAKE_ALPR_PATH));
  // The order matters: cleanup is a function inside the library, so it has to run before the
  // unload.
  EXPECT_EQ(pelorin::test_support::ReadText(log), "init us|" + dir.Path("no.conf") + "|runtime_data\nis_loaded\ncleanup\nunload\n");
}

TEST_F(OpenALPRTest, InitializePassesItsTextsAsUtf8) {
  TOpenALPR alpr(FAKE_ALPR_PATH);
  EXPECT_TRUE(alpr.Initialize("eu", "\xD0\xBA\xD0\xBE\xD0\xBD\xD1\x84\xD0\xB8\xD0\xB3.conf", ""));
  // The log puts bars between the three texts, so the empty last one leaves a bar at the end.
  EXPECT_EQ(fake.LogLines(), (Lines{"init eu|\xD0\xBA\xD0\xBE\xD0\xBD\xD1\x84\xD0\xB8\xD0\xB3.conf|", "is_loaded"}));
  EXPECT_EQ(fake.LiveInstances(), 1);
}

TEST_F(OpenALPRTest, InitializeTwiceKeepsTheFirstInstanceAndLimits) {
  const std::string second_conf = dir.Write("second.conf", "max_detection_input_width = 99\n");
  auto alpr = Initialized();
  EXPECT_EQ(ErrorOf([&] { alpr->Initialize("eu", second_conf, "other"); }), "TOpenALPR is already initialized");
  // A width of 99 would mean that the refused call had read its configuration file.
  EXPECT_EQ(MaxDetectionInputWidth, 1280);
  EXPECT_EQ(fake.LiveInstances(), 1);
  alpr->SetTopN(3);
  // One line is all there is: the refused Initialize did not reach the engine, and the first
  // instance still takes calls.
  EXPECT_EQ(LogAfterInit(), (Lines{"set_topn 3"}));
}

TEST_F(OpenALPRTest, InitNullLeavesTheConfigurationUnreadAndAllowsAnotherTry) {
  const std::string conf = dir.Write("openalpr.conf", "max_detection_input_width = 1920\n");
  TOpenALPR alpr(FAKE_ALPR_PATH);
  fake.SetInitNull(true);
  EXPECT_FALSE(alpr.Initialize("us", conf, "runtime_data"));
  EXPECT_EQ(MaxDetectionInputWidth, 1280);
  EXPECT_FALSE(alpr.IsLoaded());
  alpr.SetTopN(5);  // no instance: nothing reaches the engine
  // There is no is_loaded line: after a null from init the engine is not asked anything more.
  EXPECT_EQ(fake.LogLines(), (Lines{"init us|" + conf + "|runtime_data"}));

  fake.SetInitNull(false);
  EXPECT_TRUE(alpr.Initialize("eu", conf, "data2"));
  EXPECT_EQ(MaxDetectionInputWidth, 1920);
  EXPECT_EQ(fake.LogLines(),
            (Lines{"init us|" + conf + "|runtime_data", "init eu|" + conf + "|data2", "is_loaded"}));
}

TEST_F(OpenALPRTest, AnEngineThatIsNotLoadedKeepsItsInstance) {
  const std::string conf = dir.Write("openalpr.conf", "max_detection_input_height = 100\n");
  const std::string image = dir.Write("image.jpg", "not really an image");
  TOpenALPR alpr(FAKE_ALPR_PATH);
  fake.SetLoaded(false);
  // False has two meanings. After a null from init there is no instance, but here one exists and
  // is kept although the engine says it is not loaded.
  EXPECT_FALSE(alpr.Initialize("us", conf, "runtime_data"));
  EXPECT_EQ(MaxDetectionInputHeight, 100);  // the configuration is read all the same
  EXPECT_FALSE(alpr.IsLoaded());
  fake.SetLoaded(true);
  EXPECT_TRUE(alpr.IsLoaded());  // asked anew every time
  fake.SetAnswer(kOneAnswer);
  // Recognition depends on having an instance, not on what Initialize returned, so no second
  // Initialize is needed.
  EXPECT_EQ(alpr.RecognizeFile(image)->Plates().size(), 1u);
  EXPECT_EQ(fake.LiveInstances(), 1);
}

TEST_F(OpenALPRTest, AMissingConfigurationKeepsTheLimitsAndTheEnginesAnswer) {
  TOpenALPR alpr(FAKE_ALPR_PATH);
  // A configuration file that does not exist is no error: the result is still what the engine
  // reports.
  EXPECT_TRUE(alpr.Initialize("us", dir.Path("missing.conf"), "runtime_data"));
  EXPECT_EQ(MaxDetectionInputWidth, 1280);
  EXPECT_EQ(MaxDetectionInputHeight, 720);
}

TEST_F(OpenALPRTest, SettersWithoutAnInstanceAreNotRemembered) {
  TOpenALPR alpr(FAKE_ALPR_PATH);
  alpr.SetTopN(10);
  alpr.SetDetectRegion(true);
  alpr.SetDefaultRegion("md");
  alpr.SetPrewarp("planar,1,2");
  alpr.SetCountry("eu");
  EXPECT_TRUE(alpr.Initialize("us", dir.Path("no.conf"), "runtime_data"));
  // An empty list rules out both ways of failing: a setter that called the engine early, and one
  // whose value was kept and sent after init.
  EXPECT_EQ(LogAfterInit(), Lines{});
}

// One setter call and the single log line it must produce; the name ends up in the test's name.
struct Setter {
  const char* name;
  std::function<void(TOpenALPR&)> call;
  std::string line;
};

class OpenALPRSetter : public OpenALPRTest, public testing::WithParamInterface<Setter> {};

TEST_P(OpenALPRSetter, MakesExactlyOneEngineCall) {
  auto alpr = Initialized();
  GetParam().call(*alpr);
  // Comparing the whole list also catches an extra call, not just a wrong one.
  EXPECT_EQ(LogAfterInit(), Lines{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OpenALPRSetter,
    testing::Values(
        Setter{"TopN", [](TOpenALPR& a) { a.SetTopN(10); }, "set_topn 10"},
        Setter{"TopNNegative", [](TOpenALPR& a) { a.SetTopN(-7); }, "set_topn -7"},
        Setter{"DetectRegionOn", [](TOpenALPR& a) { a.SetDetectRegion(true); }, "set_detect_region 1"},
        Setter{"DetectRegionOff", [](TOpenALPR& a) { a.SetDetectRegion(false); }, "set_detect_region 0"},
        Setter{"DefaultRegion", [](TOpenALPR& a) { a.SetDefaultRegion("md"); }, "set_default_region md"},
        // An empty text goes as a pointer to a zero byte, never as null.
        Setter{"DefaultRegionEmpty", [](TOpenALPR& a) { a.SetDefaultRegion(""); }, "set_default_region "},
        Setter{"Prewarp", [](TOpenALPR& a) { a.SetPrewarp("planar,1280,720,0.1"); },
               "set_prewarp planar,1280,720,0.1"},
        Setter{"CountryUtf8", [](TOpenALPR& a) { a.SetCountry("\xC3\xA9u"); }, "set_country \xC3\xA9u"},
        Setter{"CountryEmpty", [](TOpenALPR& a) { a.SetCountry(""); }, "set_country "}),
    [](const testing::TestParamInfo<Setter>& row) { return std::string(row.param.name); });

TEST_F(OpenALPRTest, RecognizeFilePassesTheWholeFileAndFreesTheAnswerOnce) {
  std::string bytes(1234, '\0');
  // The values wrap modulo 256, so zero bytes turn up at 0, 256, 512 and so on. Reading or passing
  // the content as a C string would lose nearly all of it.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string image = dir.Write("image.bin", bytes);
  auto alpr = Initialized();
  std::unique_ptr<TOpenALPRResult> result = alpr->RecognizeFile(image);
  EXPECT_EQ(LogAfterInit(),
            (Lines{"recognize_encoded len=1234 roi=0,0,1280,720 fnv=" + Fnv8(bytes), "free_response"}));
  EXPECT_EQ(fake.AnswersGiven(), 1);
  EXPECT_EQ(fake.AnswersFreed(), 1);
  ASSERT_EQ(result->Plates().size(), 1u);
  EXPECT_EQ(result->Plates()[0].Plate, "ABC123");
  EXPECT_FLOAT_EQ(result->ProcessingTimeMs(), 8.5f);
}

TEST_F(OpenALPRTest, ANullAnswerIsAnEmptyResultAndNotFreed) {
  const std::string image = dir.Write("image.jpg", "x");
  auto alpr = Initialized();
  // Replaces the answer that Initialized has set, so it has to follow that call.
  fake.SetAnswer(nullptr);
  std::unique_ptr<TOpenALPRResult> result = alpr->RecognizeFile(image);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Plates().empty());
  EXPECT_EQ(result->ProcessingTimeMs(), 0.0f);
  EXPECT_EQ(fake.AnswersGiven(), 0);
  EXPECT_EQ(LogAfterInit(), (Lines{"recognize_encoded len=1 roi=0,0,1280,720 fnv=" + Fnv8("x")}));
}

TEST_F(OpenALPRTest, AnUnreadableAnswerIsFreedAndItsErrorReachesTheCaller) {
  const std::string image = dir.Write("image.jpg", "x");
  auto alpr = Initialized();
  // Valid JSON with a text where a number belongs fails later than "not json" does, and so with a
  // different message.
  fake.SetAnswer(R"({"data_type":"alpr_results","processing_time_ms":"slow","results":[]})");
  EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile(image); }), "Invalid class typecast");
  fake.SetAnswer("not json");
  EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile(image); }), "Invalid JSON answer");
  EXPECT_EQ(fake.AnswersGiven(), 2);
  // Both calls ended in an exception, and both answers were freed all the same.
  EXPECT_EQ(fake.AnswersFreed(), 2);
}

TEST_F(OpenALPRTest, AnEmptyFileGoesWithLengthZero) {
  const std::string image = dir.Write("empty.jpg", "");
  auto alpr = Initialized();
  alpr->RecognizeFile(image);
  EXPECT_EQ(LogAfterInit(), (Lines{"recognize_encoded len=0 roi=0,0,1280,720 fnv=811c9dc5", "free_response"}));
  // Even with length 0 the engine gets a real pointer, not null.
  EXPECT_NE(fake.LastData(), nullptr);
}

TEST_F(OpenALPRTest, AMissingFileNamesTheFileAndTheReason) {
  auto alpr = Initialized();
  EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile("image.jpg"); }),
            "Cannot open file \"image.jpg\". No such file or directory");
  // Path("") stands for the scratch folder itself. Linux lets a folder be opened for reading, so
  // opening it is not enough to detect this case.
  EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile(dir.Path("")); }),
            "Cannot open file \"" + dir.Path("") + "\". Is a directory");
  EXPECT_EQ(LogAfterInit(), Lines{});
}

TEST_F(OpenALPRTest, AnUnreadableFileNamesTheReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string image = dir.Write("locked.jpg", "x");
  // Mode 0 takes away the owner's right to read as well, but it does not stop root, hence the skip
  // above.
  chmod(image.c_str(), 0);
  auto alpr = Initialized();
  EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile(image); }), "Cannot open file \"" + image + "\". Permission denied");
}

// What is not a regular file, or too large, is refused before anything is
// read: /dev/zero would fill the memory, a FIFO would block for ever.
TEST_F(OpenALPRTest, SpecialAndOversizedFilesAreRefusedByName) {
  const std::string fifo = dir.Path("fifo.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zeros = dir.Path("zeros.jpg");
  // The link has a harmless name and a device behind it, so the file type that counts is that of
  // the target.
  ASSERT_EQ(symlink("/dev/zero", zeros.c_str()), 0);
  const std::string huge = dir.Write("huge.jpg", "");
  // One byte over the limit is enough to be refused.
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(pelorin::kMaxPictureFileBytes + 1)), 0);  // sparse
  auto alpr = Initialized();
  struct Row {
    std::string file, error;
  };
  for (const Row& row : {Row{fifo, "Not a regular file"}, Row{zeros, "Not a regular file"},
                         Row{"/dev/null", "Not a regular file"}, Row{huge, "Larger than 512 MiB"}}) {
    EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile(row.file); }), "Cannot open file \"" + row.file + "\". " + row.error);
    // Among the rows only /dev/null lacks the extension, so SetMask is tried on the other three.
    if (row.file.ends_with(".jpg")) {  // the mask loader picks its decoder by the extension
      EXPECT_EQ(ErrorOf([&] { alpr->SetMask(row.file); }), "Cannot open file \"" + row.file + "\". " + row.error);
    }
  }
  EXPECT_EQ(LogAfterInit(), Lines{});
}

TEST_F(OpenALPRTest, AReadFailureNamesTheFileAndTheReason) {
  // Opens for anyone, but reading its first page fails: nothing is mapped there.
  const std::string file = "/proc/self/mem";
  auto alpr = Initialized();
  EXPECT_EQ(ErrorOf([&] { alpr->RecognizeFile(file); }), "Cannot read file \"" + file + "\". Input/output error");
  EXPECT_EQ(LogAfterInit(), Lines{});
}

// Minimal headers: the binding only looks at the header, the fake decodes nothing.
std::string JpegHeader(int width, int height) {
  // Height comes before width, each with its high byte first: 640x480 is stored as 01 E0 02 80.
  const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<unsigned char>(height >> 8),
                                 static_cast<unsigned char>(height), static_cast<unsigned char>(width >> 8),
                                 static_cast<unsigned char>(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1,
                                 0xFF, 0xD9};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
std::string PngHeader(int width, int height) {
  std::string b = "\x89PNG\r\n\x1a\n";
  // The explicit length is needed because the literal begins with zero bytes; as a plain C string
  // it would be empty.
  b += std::string("\0\0\0\x0dIHDR", 8);
  for (int v : {width, height}) {
    // Highest byte first, so a width of 3000 becomes 00 00 0B B8.
    for (int shift : {24, 16, 8, 0}) b += static_cast<char>((v >> shift) & 0xFF);
  }
  return b + std::string("\x08\x02\0\0\0", 5);
}
std::string BmpHeader(int width, int height) {
  std::string b = "BM";
  for (int v : {70, 0, 54, 40, width, height}) {
    // Lowest byte first, so a width of 800 becomes 20 03 00 00. A height of -600 is written in
    // two's complement as A8 FD FF FF.
    for (int shift : {0, 8, 16, 24}) b += static_cast<char>((v >> shift) & 0xFF);
  }
  return b + std::string(28, '\0');
}

// An empty caller means that a null region is passed. roi is the region expected in the log, in
// the order x, y, width, height.
struct Region {
  const char* name;
  std::string bytes;
  std::optional<TAlprCRegionOfInterest> caller;
  std::string roi;
};

class OpenALPRRegion : public OpenALPRTest, public testing::WithParamInterface<Region> {};

TEST_P(OpenALPRRegion, GoesToTheEngine) {
  const std::string image = dir.Write("image", GetParam().bytes);
  // Differs from the defaults, so a fallback region shows that the limits are read at the time of
  // the call. Initialized names a configuration file that does not exist and leaves these values
  // alone.
  MaxDetectionInputWidth = 1920;
  MaxDetectionInputHeight = 1080;
  auto alpr = Initialized();
  // The pointer leads into the test's parameter, which lives as long as the test.
  const TAlprCRegionOfInterest* caller = GetParam().caller ? &*GetParam().caller : nullptr;
  alpr->RecognizeFile(image, caller);
  const Lines lines = LogAfterInit();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "recognize_encoded len=" + std::to_string(GetParam().bytes.size()) + " roi=" + GetParam().roi +
                          " fnv=" + Fnv8(GetParam().bytes));
}

// The limits are only a fallback: the 3000x2000 picture keeps its full size although they are
// 1920x1080. A negative BMP height means rows stored from the top, and its absolute value is used.
// The broken JPEG is cut to 9 bytes, which keeps the height but loses the width, so neither is
// used. A caller's region wins in every case, even where it does not fit the picture.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenALPRRegion,
    testing::Values(Region{"JpegWholeImage", JpegHeader(640, 480), std::nullopt, "0,0,640,480"},
                    Region{"PngWholeImage", PngHeader(3000, 2000), std::nullopt, "0,0,3000,2000"},
                    Region{"BmpWholeImage", BmpHeader(800, -600), std::nullopt, "0,0,800,600"},
                    Region{"UnknownFormatFallsBackToLimits", "GIF89a....", std::nullopt, "0,0,1920,1080"},
                    Region{"BrokenHeaderFallsBackToLimits", JpegHeader(640, 480).substr(0, 9), std::nullopt,
                           "0,0,1920,1080"},
                    Region{"CallersRegionAsGiven", JpegHeader(640, 480), TAlprCRegionOfInterest{-5, 7, 100000, 3},
                           "-5,7,100000,3"},
                    Region{"CallersRegionOnUnknownFormat", "????", TAlprCRegionOfInterest{1, 2, 3, 4}, "1,2,3,4"}),
    [](const testing::TestParamInfo<Region>& row) { return std::string(row.param.name); });

TEST_F(OpenALPRTest, TheConfiguredWidthBecomesTheFallbackRegion) {
  const std::string conf = dir.Write("openalpr.conf", "[common]\nmax_detection_input_width = 1920\n");
  const std::string image = dir.Write("image.dat", "no header");
  TOpenALPR alpr(FAKE_ALPR_PATH);
  EXPECT_TRUE(alpr.Initialize("us", conf, "runtime_data"));
  alpr.RecognizeFile(image);
  // The file sets only the width, so the height stays at its default of 720.
  EXPECT_EQ(LogAfterInit()[0], "recognize_encoded len=9 roi=0,0,1920,720 fnv=" + Fnv8("no header"));
}

TEST_F(OpenALPRTest, EveryAnswerOfManyCallsIsFreedOnce) {
  const std::string image = dir.Write("image.jpg", JpegHeader(10, 10));
  auto alpr = Initialized();
  for (int i = 0; i < 5; ++i) alpr->RecognizeFile(image);
  EXPECT_EQ(fake.AnswersGiven(), 5);
  EXPECT_EQ(fake.AnswersFreed(), 5);
  // No line with bad_ may turn up in the log, beyond the counts being equal.
  EXPECT_EQ(fake.Log().find("bad_"), std::string::npos);
}

TEST_F(OpenALPRTest, DestructionCleansUpTheInstanceOnce) {
  {
    auto alpr = Initialized();
    EXPECT_EQ(fake.LiveInstances(), 1);
  }
  EXPECT_EQ(fake.LiveInstances(), 0);
  // The log is read after the binding has gone, which works because the fake belongs to the
  // fixture.
  EXPECT_EQ(LogAfterInit(), Lines{"cleanup"});
}

TEST_F(OpenALPRTest, DestructionWithoutAnInstanceMakesNoEngineCall) {
  {
    TOpenALPR alpr(FAKE_ALPR_PATH);
    fake.SetInitNull(true);
    EXPECT_FALSE(alpr.Initialize("us", "x.conf", "runtime_data"));
  }
  // Without an instance there is nothing to clean up, so init stays the only call.
  EXPECT_EQ(fake.LogLines(), Lines{"init us|x.conf|runtime_data"});
}

TEST_F(OpenALPRTest, TwoBindingsHoldTwoInstances) {
  const std::string image = dir.Write("image.jpg", "x");
  auto first = Initialized();
  auto second = Initialized();
  EXPECT_EQ(fake.LiveInstances(), 2);
  // Destroying one binding must neither end the other's instance nor take the library away from
  // it; the recognition below goes through the second one to show this.
  first.reset();
  EXPECT_EQ(fake.LiveInstances(), 1);
  second->RecognizeFile(image);
  EXPECT_EQ(fake.Log().find("bad_instance"), std::string::npos);
}

}  // namespace
