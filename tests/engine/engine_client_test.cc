// The engine client against the fake engines: loading, what each call sends,
// and that every response goes back to the engine exactly once.
#include "pelorin/engine_client.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_engine_handle.h"
#include "tests/support/read_text.h"
#include "tests/support/scratch_dir.h"

namespace pelorin {
namespace {

using test_support::ReadText;

using test_support::FakeEngineHandle;
using test_support::Fnv8;
using test_support::LibraryLoaded;
using test_support::ScratchDir;

using Lines = std::vector<std::string>;

// Runs the action and returns the message of the std::runtime_error it threw. Other exception
// types pass through and fail the test. If nothing is thrown, the text returned matches none of
// the expected starts, so a missing error fails too.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(EngineClientLoading, NamesWhatIsMissing) {
  // The message is checked in two parts because what follows "cannot load ...: " also carries the
  // system loader's own wording, of which only a fragment is compared.
  struct Case {
    const char* name;
    std::string library;
    std::string starts;  // the message's start
    std::string holds;   // and something it names
  };
  // On Linux the loader searches its library folders for a name without a slash, but opens a name
  // with a slash as a path. The first two cases cover both ways of failing.
  const Case cases[] = {
      {"NoSuchLibrary", "libno_such_engine_anywhere.so", "cannot load libno_such_engine_anywhere.so: ",
       "libno_such_engine_anywhere.so"},
      {"NoSuchPath", "/nonexistent/libopenalpr.so", "cannot load /nonexistent/libopenalpr.so: ", "No such file"},
      {"NoCleanup", FAKE_ALPR_NO_CLEANUP_PATH, "engine library lacks openalpr_cleanup", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = ErrorOf([&] { EngineLibrary library(c.library); });
    EXPECT_TRUE(message.starts_with(c.starts)) << message;
    EXPECT_NE(message.find(c.holds), std::string::npos) << message;
  }
  // A library that lacks an entry point is not left loaded.
  EXPECT_FALSE(LibraryLoaded(FAKE_ALPR_NO_CLEANUP_PATH));
}

// Responses and instances keep the library; it goes with the last of them.
TEST(EngineClientLoading, TheLibraryStaysUntilItsLastResponseIsGivenBack) {
  ASSERT_FALSE(LibraryLoaded(FAKE_ALPR_PATH)) << "another handle keeps the fake loaded";
  ScratchDir dir;
  const std::string log = dir.Path("calls.log");
  // The fake is steered by environment variables here, because a FakeEngineHandle would itself
  // keep the library loaded. The log is a file so that it can still be read after the library is
  // gone, with the unload line in it.
  ASSERT_EQ(setenv("FAKE_ALPR_LOG_FILE", log.c_str(), 1), 0);
  ASSERT_EQ(setenv("FAKE_ALPR_LOG_UNLOAD", "1", 1), 0);
  // Declared outside the block so that it outlives both the library object and the instance.
  EngineResponse kept;
  {
    // The instance is declared after the library and so is destroyed before it, which logs
    // "cleanup" while `kept` is still held.
    EngineLibrary library(FAKE_ALPR_PATH);
    EngineInstance instance(library, "us", "", "");
    const unsigned char pixel = 0;
    kept = instance.RecognizeRaw(&pixel, 1, 1, 1);
    EXPECT_FALSE(kept.is_null());
  }
  // Both locals are gone by now, so only the kept response can be holding the library. Its text
  // must still be readable although its instance was cleaned up.
  EXPECT_TRUE(LibraryLoaded(FAKE_ALPR_PATH));
  EXPECT_EQ(kept.text(), R"({"data_type":"alpr_results","processing_time_ms":0,"results":[]})");
  // Gives the text back to the engine and lets go of the last hold, in that order: the log below
  // has free_response before unload.
  kept.reset();
  unsetenv("FAKE_ALPR_LOG_FILE");
  unsetenv("FAKE_ALPR_LOG_UNLOAD");
  EXPECT_FALSE(LibraryLoaded(FAKE_ALPR_PATH));
  // The one-byte string is built with a count because the literal "\0" alone would be taken as
  // empty.
  EXPECT_EQ(ReadText(log),
            "init us||\nrecognize_raw bpp=1 w=1 h=1 roi=0,0,1,1 fnv=" + Fnv8(std::string(1, '\0')) +
                "\ncleanup\nfree_response\nunload\n");
}

// Members are destroyed in reverse order, so `library` goes before `fake`. Instances and responses
// local to a test go before both, which leaves the fake there to record their last calls.
class EngineClientTest : public testing::Test {
 protected:
  FakeEngineHandle fake;
  EngineLibrary library{FAKE_ALPR_PATH};
};

TEST_F(EngineClientTest, EachCallReachesTheEngineAsGiven) {
  const unsigned char mask[] = {7, 8, 9, 10};
  // The same six bytes serve as a 2 x 1 picture of 3 bytes per pixel, as a 3 x 2 picture of 1 byte
  // per pixel and as an encoded file of length 6.
  const unsigned char pixels[] = {1, 2, 3, 4, 5, 6};
  {
    // The inner block ends the instance's life before the log is compared, so that "cleanup" is in
    // it.
    EngineInstance instance(library, "eu", "a.conf", "data");
    EXPECT_TRUE(instance.has_instance());
    EXPECT_TRUE(instance.IsLoaded());
    instance.SetCountry("br");
    instance.SetPrewarp("planar,1");
    instance.SetMask(mask, 1, 2, 2);
    instance.SetDetectRegion(true);
    instance.SetTopN(3);
    instance.SetDefaultRegion("md");
    // The response is not kept, so it is destroyed at the end of the statement. That is why a
    // free_response line follows each recognition in the log. With no region given, the whole
    // picture is sent: 0,0,2,1.
    instance.RecognizeRaw(pixels, 3, 2, 1);
    instance.RecognizeRaw(pixels, 1, 3, 2, {1, 0, 2, 1});
    // The oversized region must reach the engine as it is, without being clipped: the log shows
    // 2147483647 twice.
    instance.RecognizeEncoded(pixels, 6, {0, 0, INT32_MAX, INT32_MAX});
    // Compares addresses, not contents, so a copy of the picture would fail here.
    EXPECT_EQ(fake.LastData(), pixels) << "the bytes are read in place";
  }
  // The whole log is compared, so an extra or reordered call fails as well. IsLoaded does ask the
  // engine, while has_instance leaves no line.
  EXPECT_EQ(fake.LogLines(), (Lines{"init eu|a.conf|data",
                                    "is_loaded",
                                    "set_country br",
                                    "set_prewarp planar,1",
                                    "set_mask bpp=1 w=2 h=2 first=07 fnv=" + Fnv8("\x07\x08\x09\x0a"),
                                    "set_detect_region 1",
                                    "set_topn 3",
                                    "set_default_region md",
                                    "recognize_raw bpp=3 w=2 h=1 roi=0,0,2,1 fnv=" + Fnv8("\x01\x02\x03\x04\x05\x06"),
                                    "free_response",
                                    "recognize_raw bpp=1 w=3 h=2 roi=1,0,2,1 fnv=" + Fnv8("\x01\x02\x03\x04\x05\x06"),
                                    "free_response",
                                    "recognize_encoded len=6 roi=0,0,2147483647,2147483647 fnv=" +
                                        Fnv8("\x01\x02\x03\x04\x05\x06"),
                                    "free_response",
                                    "cleanup"}));
  EXPECT_EQ(fake.LiveInstances(), 0);
}

// A null from init does not throw. It leaves an empty instance on which the calls below do nothing
// and the recognitions return null responses.
TEST_F(EngineClientTest, AnInstanceInitRefusedIsEmptyAndCallsNothing) {
  fake.SetInitNull(true);
  EngineInstance instance(library, "us", "", "");
  EXPECT_FALSE(instance.has_instance());
  EXPECT_EQ(instance.handle(), nullptr);
  EXPECT_FALSE(instance.IsLoaded());
  instance.SetCountry("eu");
  instance.SetTopN(2);
  const unsigned char pixel = 0;
  instance.SetMask(&pixel, 1, 1, 1);
  EXPECT_TRUE(instance.RecognizeRaw(&pixel, 1, 1, 1).is_null());
  EXPECT_TRUE(instance.RecognizeEncoded(&pixel, 1, {0, 0, 1, 1}).is_null());
  // Only init was logged: IsLoaded, the setters and both recognitions were answered without
  // reaching the engine.
  EXPECT_EQ(fake.LogLines(), (Lines{"init us||"}));
}

// Ownership travels from first to moved to second, and the engine must see no call for the moves
// themselves.
TEST_F(EngineClientTest, AMovedInstanceIsCleanedUpOnceByItsNewOwner) {
  EngineInstance first(library, "us", "", "");
  EngineInstance second(library, "eu", "", "");
  EXPECT_EQ(fake.LiveInstances(), 2);
  EngineInstance moved(std::move(first));
  EXPECT_FALSE(first.has_instance());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  second = std::move(moved);           // the instance second held ends here
  EXPECT_EQ(fake.LiveInstances(), 1);
  second.SetTopN(4);
  // The one cleanup belongs to the "eu" instance that `second` held before the assignment.
  // `second` is still alive here, so its present instance has not been cleaned up yet.
  EXPECT_EQ(fake.LogLines(), (Lines{"init us||", "init eu||", "cleanup", "set_topn 4"}));
}

// Follows two texts through a move, an assignment, a self-move and resets, checking the fake's
// count of freed answers along the way.
TEST_F(EngineClientTest, EveryResponseIsGivenBackExactlyOnce) {
  fake.SetAnswer(R"({"x":1})");
  EngineInstance instance(library, "us", "", "");
  const unsigned char pixel = 0;
  {
    EngineResponse a = instance.RecognizeRaw(&pixel, 1, 1, 1);
    EngineResponse b = instance.RecognizeRaw(&pixel, 1, 1, 1);
    EXPECT_EQ(a.view(), R"({"x":1})");
    EXPECT_EQ(fake.AnswersGiven(), 2);
    EXPECT_EQ(fake.AnswersFreed(), 0);

    EngineResponse moved(std::move(a));
    EXPECT_TRUE(a.is_null());  // NOLINT(bugprone-use-after-move): moved-from is null by contract
    EXPECT_EQ(a.view(), "");
    EXPECT_EQ(moved.text(), R"({"x":1})");

    b = std::move(moved);  // b's own text goes back now, moved's travels on
    EXPECT_EQ(fake.AnswersFreed(), 1);
    // The reference makes the next line a true self-move. An assignment that gave back its own
    // text first would lose it here.
    EngineResponse& same = b;
    b = std::move(same);  // a self-move keeps it
    EXPECT_EQ(b.text(), R"({"x":1})");
    b.reset();
    // The second reset finds nothing left to give back, so the count stays at 2: the text replaced
    // by the assignment and the one just reset.
    b.reset();
    EXPECT_EQ(fake.AnswersFreed(), 2);
    // A response can be filled again after a reset. This one is left to the destructor, which
    // brings the count to 3.
    b = instance.RecognizeEncoded(&pixel, 1, {0, 0, 1, 1});
  }
  EXPECT_EQ(fake.AnswersGiven(), 3);
  EXPECT_EQ(fake.AnswersFreed(), 3);
  const std::string log = fake.Log();
  EXPECT_EQ(log.find("bad_free"), std::string::npos) << log;
}

// A null answer is not an error: it reads as empty text, and no move, reset or destructor may hand
// the null to the engine's free function.
TEST_F(EngineClientTest, ANullResponseReadsEmptyAndIsNotFreed) {
  fake.SetAnswer(nullptr);
  EngineInstance instance(library, "us", "", "");
  const unsigned char pixel = 0;
  EngineResponse response = instance.RecognizeEncoded(&pixel, 1, {0, 0, 1, 1});
  EXPECT_TRUE(response.is_null());
  EXPECT_EQ(response.view(), "");
  EXPECT_EQ(response.text(), "");
  EngineResponse moved(std::move(response));
  moved.reset();
  EngineResponse by_hand(library, nullptr);
  EXPECT_TRUE(by_hand.is_null());
  EXPECT_EQ(fake.AnswersFreed(), 0);
  EXPECT_EQ(fake.Log().find("free_response"), std::string::npos);
  EXPECT_EQ(fake.Log().find("bad_free"), std::string::npos);
}

// A copy uses the same function pointers as the original, and an instance can be made from either.
TEST_F(EngineClientTest, CopiesOfTheLibraryShareItsEntryPoints) {
  EngineLibrary copy = library;
  EXPECT_EQ(copy.name(), FAKE_ALPR_PATH);
  EXPECT_EQ(copy.entry_points().init, library.entry_points().init);
  // A direct call, for arguments the typed calls do not take.
  EngineInstance instance(copy, "us", "", "");
  copy.entry_points().set_country(instance.handle(), nullptr);
  EXPECT_EQ(fake.LogLines(), (Lines{"init us||", "set_country <null>"}));
}

// The library beside the program is found only in the program's own folder,
// so this test runs a copy of itself from a folder with one there, and one
// from a folder without.
TEST(DefaultEngineLibrary, BesideTheProgramElseByName) {
  // Only the spawned copies have this variable. They do the actual check and return here; without
  // the return each copy would spawn further copies.
  if (const char* expected = std::getenv("PELORIN_TEST_DEFAULT_LIBRARY")) {
    EXPECT_EQ(DefaultEngineLibrary(), expected);
    return;
  }
  ScratchDir dir;
  // Resolves to the binary of the running test program on Linux.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    const char* folder;
    bool with_library;
  };
  for (const Case& c : {Case{"with", true}, Case{"without", false}}) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder = dir.Path(c.folder);
    std::filesystem::create_directory(folder);
    const std::filesystem::path program = folder / "engine_tests";
    std::filesystem::copy_file(self, program);
    // The file holds plain text rather than a library, so the child can pass only if the lookup
    // goes by the file's presence without loading it.
    if (c.with_library) std::ofstream(folder / "libopenalpr.so") << "not opened";
    // With a neighbour the full path is expected. Without one the bare name is expected, which
    // leaves the search to the system loader.
    const std::string expected = c.with_library ? (folder / "libopenalpr.so").string() : "libopenalpr.so";
    std::string variable = "PELORIN_TEST_DEFAULT_LIBRARY=" + expected;
    // Holds pointers only, to the parent's own entries and to `variable`, so that string must live
    // until the spawn. The list has to end with a null pointer.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    // Limits the child to this one test, so that its exit status speaks for this check alone.
    std::string filter = "--gtest_filter=DefaultEngineLibrary.BesideTheProgramElseByName";
    std::string path = program.string();
    char* argv[] = {path.data(), filter.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns an error number instead of setting errno, and 0 means the child was
    // started.
    ASSERT_EQ(posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this comes before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy in " << folder << " did not find " << expected;
  }
}

}  // namespace
}  // namespace pelorin
