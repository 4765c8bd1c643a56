// `run` as the user meets it: started in a working folder of its own, with
// the fake engine standing in for the real one, its streams captured.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/read_text.h"

namespace fs = std::filesystem;

namespace {

using pelorin::test_support::ReadText;

// Bounds both Child::Wait and the polling for the prompt in WaitsForEnterAfterThePrompt, so a run
// that hangs fails its test instead of blocking the suite.
constexpr auto kTimeLimit = std::chrono::seconds(20);

const std::string kPrompt = "Нажмите клавишу \"Enter\".\n";
// Spliced unescaped into the regular expression of MaskTotalTime, so it must stay free of
// characters that are special there.
const std::string kTotalTimePrefix = "Всего потребовалось времени на распознавание: ";

// A JPEG that holds only its frame header: 640 by 480 pixels.
const std::string kJpegHeader640x480 = std::string(
    "\xFF\xD8\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 23);

// Probes by building a locale object, which leaves the locale of the test process untouched.
// LC_ALL_MASK asks for all categories of the named locale.
bool HasLocale(const char* name) {
  locale_t locale = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  ::freelocale(locale);
  return true;
}

// A fatal assertion here returns from this helper only; the calling test goes on with the failure
// recorded.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// The number in the total-time line varies from run to run: it becomes
// "<ms>" when it has the expected form (digits, separator, three digits).
std::string MaskTotalTime(const std::string& report, const std::string& separator) {
  // The separator is regular expression source, so a point must arrive as "\\." while a comma can
  // come as it is. With "\\.", a line ending in "12.345 милисекунд." is masked; with "," the same
  // line stays unmasked and the caller's comparison fails.
  const std::regex line("^(" + kTotalTimePrefix + ")[0-9]+" + separator + "[0-9]{3}( милисекунд\\.)$",
                        std::regex::multiline);
  return std::regex_replace(report, line, "$1<ms>$2");
}

// The fingerprint of the image bytes is the engine's business, not the run's.
std::string WithoutFingerprints(const std::string& log) {
  // The leading space goes too, so that the expected log lines need no gap where the fingerprint
  // stood.
  return std::regex_replace(log, std::regex(" fnv=[0-9a-f]{8}"), "");
}

// Run returns it with these defaults when the streams cannot be opened or the fork fails, so a
// test that asserts `finished` stops there.
struct Outcome {
  bool finished = false;  // false: killed at the time limit
  int exit_status = -1;   // -1 when ended by a signal
  std::string out;
  std::string err;
};

// Owns one process from fork until it is reaped. Running and Wait reap it in the normal course;
// the destructor kills and reaps whatever is left, so a test that stops early leaves no process
// behind.
class Child {
 public:
  // Starts `program` in `folder` with `arguments` and exactly `environment`;
  // its standard streams are the given descriptors, all three used as they
  // are.
  Child(const fs::path& program, const fs::path& folder, const std::vector<std::string>& arguments,
        const std::vector<std::string>& environment, int in, int out, int err) {
    // The pointer arrays are built before the fork, which leaves the new process only system calls
    // to make before execve. They borrow the text of the caller's strings, and the casts only
    // satisfy the signature of execve, which does not modify it.
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string program_text = program.string();
    const std::string folder_text = folder.string();
    // The program sees the fixed name "run" as argv[0], whatever its path; the given arguments
    // start at argv[1].
    std::vector<char*> argv = {const_cast<char*>("run")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // dup2 clears close-on-exec on the new descriptor, so streams 0 to 2 survive execve while
      // the originals opened with O_CLOEXEC vanish. The folder is changed first, so a relative
      // program path would be looked up from there. A failed setup ends with 126 and a failed
      // execve with 127, both by _exit, which skips the exit handlers and stream buffers copied
      // from the test process.
      if (::chdir(folder_text.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        ::_exit(126);
      }
      ::execve(program_text.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() {
    // Once the process is reaped, its number may belong to another one, so it must not be
    // signalled any more.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Two copies would both try to kill and reap the same process.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Check this before Running or Wait: with pid_ still at -1, waitpid would mean any child of the
  // test process.
  bool started() const { return pid_ > 0; }
  // Asks without blocking, and reaps as a side effect: waitpid gives 0 while the process runs, and
  // its number once it has ended. That one call also stores the status that ExitStatus decodes,
  // and later calls answer from reaped_.
  bool Running() {
    if (reaped_) return false;
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) reaped_ = true;
    return !reaped_;
  }
  // Waits up to the time limit, then kills.
  bool Wait() {
    // The steady clock keeps the limit right even when the system time is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (Running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Keeps the destructor from signalling and waiting a second time.
        reaped_ = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Meaningful once Wait has returned true. The 126 and 127 of a failed start show up here as
  // well.
  int ExitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Sole owner of a file descriptor, with -1 for none. It closes on every way out of a scope,
// including the early return of a failed assertion.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Lends the number only; the object still closes it.
  int get() const { return fd_; }
  // Closes the held descriptor before taking the new one, so it must not be given the number it
  // already holds. Without an argument it closes early, as the pipe test does with its reading
  // end.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Standard input of a run.
struct Input {
  // A directory can be opened for reading, but read on it fails, which gives a run an input error
  // on demand.
  enum Kind { kEndOfInput, kFile, kDirectory } kind = kEndOfInput;
  std::string content;  // for kFile
};

// Gives each test a temporary folder and an environment built from nothing. A test adjusts
// environment_ through UseFakeEngine, Answer, Set and Unset, calls Run, and then reads the Outcome
// and EngineLog. Changes to the environment count only when made before the process starts.
class RunInFolder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and root_
    // can be taken from it only afterwards.
    char pattern[] = "/tmp/run_process_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The log, the answer and the captured streams stay in root_, outside the folder where the
    // program looks for its own files.
    folder_ = root_ / "work";
    fs::create_directory(folder_);
    // A copy of its own, so that the folder of the real build's engine is
    // not where the program looks first.
    fs::copy_file(RUN_PROGRAM, folder_ / "run");
    // These 19 bytes are the len=19 of the expected logs. They hold no picture size, so the region
    // there is the default 1280 by 720.
    WriteFile(folder_ / "image.jpg", "not really an image");
    // Its presence makes the program pass openalpr.conf and runtime_data to the engine, and it
    // sets no size limit.
    WriteFile(folder_ / "openalpr.conf", "; engine settings\n");
    // LC_ALL=C fixes the decimal point for tests that do not choose a locale. LD_LIBRARY_PATH is
    // left out on purpose of the defaults: a test has to ask for the fake engine, and the missing
    // library case relies on its absence.
    environment_ = {{"LC_ALL", "C"}, {"FAKE_ALPR_LOG_FILE", (root_ / "engine.log").string()},
                    {"FAKE_ALPR_LOG_UNLOAD", "1"}};
    // The process gets exactly environment_, so sanitizer settings of the test run reach it only
    // when copied here.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment_[name] = value;
    }
  }
  void TearDown() override {
    // The overload with an error code keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Affects the started process alone; the dynamic loader reads the variable when that program
  // starts.
  void UseFakeEngine() { environment_["LD_LIBRARY_PATH"] = FAKE_ENGINE_DIR; }
  // A second call overwrites the same file, so the latest answer counts for the next Run.
  void Answer(const std::string& json) {
    WriteFile(root_ / "answer.json", json);
    environment_["FAKE_ALPR_ANSWER_FILE"] = (root_ / "answer.json").string();
  }
  void Set(const std::string& name, const std::string& value) { environment_[name] = value; }
  void Unset(const std::string& name) { environment_.erase(name); }
  std::vector<std::string> Environment() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment_) entries.push_back(name + "=" + value);
    return entries;
  }
  // Tests expect an empty string here when the engine was never reached, even after they have
  // removed the log file.
  std::string EngineLog() const { return WithoutFingerprints(ReadText(root_ / "engine.log")); }

  // Standard output goes to a file that Outcome::out holds, or to
  // `output_fd` when given (then Outcome::out stays empty).
  Outcome Run(const Input& input = {}, int output_fd = -1, const std::vector<std::string>& arguments = {}) {
    Descriptor in;
    switch (input.kind) {
      case Input::kEndOfInput:
        // /dev/null reports end of input at the first read, so the run does not wait at its
        // prompt.
        in.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        break;
      case Input::kFile:
        WriteFile(root_ / "input.txt", input.content);
        in.Reset(::open((root_ / "input.txt").c_str(), O_RDONLY | O_CLOEXEC));
        break;
      case Input::kDirectory:
        in.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        break;
    }
    // The caller's descriptor is duplicated, because `out` closes what it holds while the caller
    // keeps its own. The file branch truncates, so that output of an earlier Run in the same test
    // cannot be read as this one's.
    Descriptor out(output_fd >= 0 ? ::dup(output_fd)
                                  : ::open((root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Descriptor err(::open((root_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Outcome outcome;
    // Run returns a value, and the fatal ASSERT macros work only in functions returning void;
    // hence ADD_FAILURE and an explicit return.
    if (in.get() < 0 || out.get() < 0 || err.get() < 0) {
      ADD_FAILURE() << "cannot open the streams of the run";
      return outcome;
    }
    // The temporary from Environment() lives until the constructor returns, and by then the fork
    // has given the new process its own copy of the text.
    Child child(folder_ / "run", folder_, arguments, Environment(), in.get(), out.get(), err.get());
    if (!child.started()) {
      ADD_FAILURE() << "cannot start run";
      return outcome;
    }
    // The streams are read only after this, when the process has ended and its output is complete.
    outcome.finished = child.Wait();
    outcome.exit_status = child.ExitStatus();
    // The process inherited the same open file, position included, so asking for the position here
    // tells how many bytes the run consumed. After reading only "yes\n" it is 4.
    if (input.kind == Input::kFile) input_offset_ = ::lseek(in.get(), 0, SEEK_CUR);
    outcome.out = output_fd >= 0 ? "" : ReadText(root_ / "out");
    outcome.err = ReadText(root_ / "err");
    return outcome;
  }

  fs::path root_;
  fs::path folder_;
  // A map keeps each name once, so a later setting replaces the default instead of adding a second
  // entry.
  std::map<std::string, std::string> environment_;
  // Written by Run for file inputs alone, and otherwise kept from before; a test that loops over
  // inputs has to reset it.
  off_t input_offset_ = -1;
};

TEST_F(RunInFolder, HelpAndVersionPrintAndEndWithoutTheEngine) {
  // The engine is made available so that the empty log below shows that it was not used, rather
  // than that it could not be found.
  UseFakeEngine();
  Answer(ReadText(TWO_PLATES_ANSWER));
  const Outcome help = Run({}, -1, {"--help"});
  EXPECT_TRUE(help.finished);
  EXPECT_EQ(help.exit_status, 0);
  // rfind with start position 0 can match only at the beginning, so this is a prefix check.
  EXPECT_EQ(help.out.rfind("Usage: run", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  // With both options given, the first one decides.
  const Outcome version = Run({}, -1, {"--version", "--help"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("run (Pelorin) ") + PELORIN_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(EngineLog(), "");
  // Any other argument is ignored, as it always was: a full run.
  const Outcome other = Run({}, -1, {"image.jpg"});
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_NE(other.out.find(kPrompt), std::string::npos) << other.out;
  EXPECT_NE(EngineLog(), "");
}

TEST_F(RunInFolder, ReportsEveryPlateWithItsCandidates) {
  UseFakeEngine();
  Answer(ReadText(TWO_PLATES_ANSWER));
  const Outcome outcome = Run();
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  // Only the total time is measured in the run and needs masking; the other numbers come from the
  // scripted answer. The second candidate has a small letter l and a Cyrillic З where the first
  // has the digits 1 and 3, so a changed character would show.
  EXPECT_EQ(MaskTotalTime(outcome.out, "\\."),
            "Всего потребовалось времени на распознавание: <ms> милисекунд.\n"
            "Определен номер № 0: 2 результат(ов) -- Время на распознавание = 4.063 милисекунд.\n"
            "    - 7ABC123\t Вероятность в процентах: 91.500 \n"
            "    - 7ABCl2З\t Вероятность в процентах: 80.063 \n"
            "Определен номер № 1: 0 результат(ов) -- Время на распознавание = 152.734 милисекунд.\n"
            "Нажмите клавишу \"Enter\".\n");
  // The order matters: the response is freed before the instance is cleaned up, and the library is
  // unloaded last.
  EXPECT_EQ(EngineLog(),
            "init us|openalpr.conf|runtime_data\n"
            "is_loaded\n"
            "set_topn 10\n"
            "recognize_encoded len=19 roi=0,0,1280,720\n"
            "free_response\n"
            "cleanup\n"
            "unload\n");
}

TEST_F(RunInFolder, WithoutItsOwnConfigurationTheEngineTakesTheInstalledOne) {
  // Empty paths ask the engine for the configuration and data installed
  // with it; a folder with openalpr.conf keeps the fixed names (above).
  fs::remove(folder_ / "openalpr.conf");
  UseFakeEngine();
  Answer(ReadText(TWO_PLATES_ANSWER));
  const Outcome outcome = Run();
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_status, 0);
  // Only the first line is compared; the two empty fields after "us" are the configuration and
  // data paths.
  EXPECT_EQ(EngineLog().substr(0, EngineLog().find('\n')), "init us||");
}

TEST_F(RunInFolder, DecimalSeparatorIsTheUsersAtStart) {
  if (!HasLocale("de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  struct Row {
    const char* name;
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    const char* separator;
  };
  // LC_ALL outranks LC_NUMERIC, which outranks LANG. SetUp puts LC_ALL=C in place, so the rows
  // that test the weaker variables must unset it, and PointInThePlainLocale keeps it to show that
  // it wins.
  const Row rows[] = {
      {"CommaByLcAll", {{"LC_ALL", "de_DE.UTF-8"}}, {}, ","},
      {"CommaByLang", {{"LANG", "de_DE.UTF-8"}}, {"LC_ALL"}, ","},
      {"CommaByLcNumericAlone", {{"LC_NUMERIC", "de_DE.UTF-8"}}, {"LC_ALL"}, ","},
      {"PointInThePlainLocale", {{"LANG", "de_DE.UTF-8"}}, {}, "."},  // LC_ALL=C overrides
      {"PointWhenTheLocaleIsMissing", {{"LC_ALL", "xx_XX.UTF-8"}}, {}, "."},
  };
  UseFakeEngine();
  Answer(ReadText(TWO_PLATES_ANSWER));
  // Taken after the engine and the answer are set, so that each row starts with both but without
  // the locale of the row before.
  const std::map<std::string, std::string> base = environment_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    environment_ = base;
    for (const auto& [name, value] : row.set) Set(name, value);
    for (const std::string& name : row.unset) Unset(name);
    const std::string s = row.separator;
    const Outcome outcome = Run();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_status, 0);
    // A bare point would match any character in the expression, so it is escaped; the comma stands
    // for itself.
    EXPECT_EQ(MaskTotalTime(outcome.out, s == "." ? "\\." : s),
              "Всего потребовалось времени на распознавание: <ms> милисекунд.\n"
              "Определен номер № 0: 2 результат(ов) -- Время на распознавание = 4" + s + "063 милисекунд.\n"
              "    - 7ABC123\t Вероятность в процентах: 91" + s + "500 \n"
              "    - 7ABCl2З\t Вероятность в процентах: 80" + s + "063 \n"
              "Определен номер № 1: 0 результат(ов) -- Время на распознавание = 152" + s + "734 милисекунд.\n"
              "Нажмите клавишу \"Enter\".\n");
  }
}

TEST_F(RunInFolder, NormalEndsExitWithZero) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string report;  // total time masked
    std::string log;
  };
  // Each log shows which calls belong to which stage. Without an answer there is nothing to free,
  // without an instance there is no cleanup, and an instance that is not loaded is still cleaned
  // up. The library is unloaded in all four.
  const Row rows[] = {
      {"NoPlates",
       {},
       kTotalTimePrefix + "<ms> милисекунд.\nНомеров не найдено.\n" + kPrompt,
       "init us|openalpr.conf|runtime_data\nis_loaded\nset_topn 10\n"
       "recognize_encoded len=19 roi=0,0,1280,720\nfree_response\ncleanup\nunload\n"},
      {"NoAnswerFromEngine",
       {{"FAKE_ALPR_ANSWER_FILE", "null"}},
       kTotalTimePrefix + "<ms> милисекунд.\nНомеров не найдено.\n" + kPrompt,
       "init us|openalpr.conf|runtime_data\nis_loaded\nset_topn 10\n"
       "recognize_encoded len=19 roi=0,0,1280,720\ncleanup\nunload\n"},
      {"EngineGivesNoInstance", {{"FAKE_ALPR_INIT", "null"}}, kPrompt, "init us|openalpr.conf|runtime_data\nunload\n"},
      {"EngineNotLoaded",
       {{"FAKE_ALPR_LOADED", "0"}},
       kPrompt,
       "init us|openalpr.conf|runtime_data\nis_loaded\ncleanup\nunload\n"},
  };
  const std::map<std::string, std::string> base = environment_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    environment_ = base;
    // Has to follow the reset to `base`, which was copied before the engine was enabled.
    UseFakeEngine();
    for (const auto& [name, value] : row.settings) Set(name, value);
    // The whole log is compared, so lines from the previous row must not be there.
    fs::remove(root_ / "engine.log");
    const Outcome outcome = Run();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(MaskTotalTime(outcome.out, "\\."), row.report);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(EngineLog(), row.log);
  }
}

TEST_F(RunInFolder, FailuresEndAfterThePromptWithStatusOne) {
  struct Row {
    const char* name;
    bool engine;
    std::string answer;     // empty: none scripted
    bool remove_image;
    std::string report;     // total time masked
    std::string error;      // the whole standard error
    std::string log;
  };
  // Standard output is the bare prompt in all rows: a failed run prints no part of a report.
  // MissingImage shows that the image is opened after the engine is set up, and that the engine is
  // still cleaned up. UnreadableAnswer has a number where the plates should be, and its response
  // is freed all the same.
  const Row rows[] = {
      {"MissingEngineLibrary", false, "", false, kPrompt,
       "Exception std::runtime_error: Unable to load libopenalpr.so library\n", ""},
      {"MissingImage", true, "", true, kPrompt,
       "Exception std::runtime_error: Cannot open file \"image.jpg\". No such file or directory\n",
       "init us|openalpr.conf|runtime_data\nis_loaded\nset_topn 10\ncleanup\nunload\n"},
      {"UnreadableAnswer", true, R"({"data_type":"alpr_results","processing_time_ms":1,"results":5})", false,
       kPrompt, "Exception std::runtime_error: Invalid class typecast\n",
       "init us|openalpr.conf|runtime_data\nis_loaded\nset_topn 10\n"
       "recognize_encoded len=19 roi=0,0,1280,720\nfree_response\ncleanup\nunload\n"},
  };
  const std::map<std::string, std::string> base = environment_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    environment_ = base;
    if (row.engine) UseFakeEngine();
    if (!row.answer.empty()) Answer(row.answer);
    if (row.remove_image) fs::remove(folder_ / "image.jpg");
    fs::remove(root_ / "engine.log");
    const Outcome outcome = Run();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(MaskTotalTime(outcome.out, "\\."), row.report);
    EXPECT_EQ(outcome.err, row.error);
    EXPECT_EQ(EngineLog(), row.log);
    // MissingImage deleted the file, and the next row needs its 19 bytes again.
    WriteFile(folder_ / "image.jpg", "not really an image");
  }
}

TEST_F(RunInFolder, FailedWriteIsReportedAndReleasesTheEngine) {
  struct Row {
    const char* name;
    bool closed_pipe;  // else a full device
    std::string error;
  };
  // Status 1 with the text "Broken pipe" also shows that the run outlives the write: ended by
  // SIGPIPE, it would give -1 and no message.
  const Row rows[] = {
      {"FullDevice", false, "Exception std::system_error: Cannot write to standard output: No space left on device\n"},
      {"ReaderGone", true, "Exception std::system_error: Cannot write to standard output: Broken pipe\n"},
  };
  UseFakeEngine();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Descriptor out;
    if (row.closed_pipe) {
      int fds[2];
      // The reading end is closed before the run starts, so its writes find no reader from the
      // first one on.
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ::close(fds[0]);
      out.Reset(fds[1]);
    } else {
      // This device opens normally and fails each write with "No space left on device".
      out.Reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    }
    ASSERT_GE(out.get(), 0);
    fs::remove(root_ / "engine.log");
    const Outcome outcome = Run({}, out.get());
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.err, row.error);
    // Only the release at the end matters here, so the calls before it are not compared.
    EXPECT_NE(EngineLog().find("cleanup\nunload\n"), std::string::npos) << EngineLog();
  }
}

TEST_F(RunInFolder, ReadsOneLineOfInputOrNone) {
  struct Row {
    const char* name;
    Input input;
    int exit_status;
    std::string error;
    off_t offset_after;  // of a file input; -1 for others
  };
  // The offsets show that nothing beyond the line is consumed. "yes\nsecond line\n" has 16 bytes,
  // and a run that kept a buffered read of the rest would leave 16 instead of 4. Without a line
  // end, "abc" is taken whole, giving 3.
  const Row rows[] = {
      {"EndOfInputDoesNotWait", {Input::kEndOfInput, ""}, 0, "", -1},
      {"TakesExactlyTheFirstLine", {Input::kFile, "yes\nsecond line\n"}, 0, "", 4},
      {"EmptyLine", {Input::kFile, "\n\n"}, 0, "", 1},
      {"LastLineWithoutLineEnd", {Input::kFile, "abc"}, 0, "", 3},
      {"ReadErrorEndsTheRun", {Input::kDirectory, ""}, 1,
       "Exception std::system_error: Cannot read from standard input: Is a directory\n", -1},
  };
  UseFakeEngine();
  // With no engine instance the run goes straight to the prompt, which is then its entire output.
  Set("FAKE_ALPR_INIT", "null");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the position left by an earlier file row, since Run does not touch it for other
    // inputs.
    input_offset_ = -1;
    const Outcome outcome = Run(row.input);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_status, row.exit_status);
    EXPECT_EQ(outcome.out, kPrompt);
    EXPECT_EQ(outcome.err, row.error);
    EXPECT_EQ(input_offset_, row.offset_after);
  }
}

TEST_F(RunInFolder, WaitsForEnterAfterThePrompt) {
  UseFakeEngine();
  Set("FAKE_ALPR_INIT", "null");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Starts the process directly, because Run returns only after the end and this test has to act
  // while the process is waiting.
  Descriptor keyboard_read(fds[0]);
  Descriptor keyboard(fds[1]);
  Descriptor out(::open((root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Descriptor err(::open((root_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Child child(folder_ / "run", folder_, {}, Environment(), keyboard_read.get(), out.get(), err.get());
  ASSERT_TRUE(child.started());
  // The process has its own copy of the reading end by now, so the test keeps just the writing
  // end.
  keyboard_read.Reset();

  // The prompt is out before the wait begins.
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  // Comparing the whole text also waits out a prompt that is only partly written.
  while (ReadText(root_ / "out") != kPrompt && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ReadText(root_ / "out"), kPrompt);
  // Gives a run that does not wait for input time to end, so that the check after it can notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(child.Running()) << "ended without Enter";

  // The writing end stays open until the test ends, so the line end itself, and not end of input,
  // must finish the wait.
  ASSERT_EQ(::write(keyboard.get(), "\n", 1), 1);
  ASSERT_TRUE(child.Wait());
  EXPECT_EQ(child.ExitStatus(), 0);
}

TEST_F(RunInFolder, RegionIsTheImageSizeOrTheConfiguredLimits) {
  struct Row {
    const char* name;
    std::string image;
    std::string config;
    std::string recognize_line;
  };
  // An image with a readable header gives its own size; "xyz" has none and falls back to the
  // limits. The last row sets the width alone, so the height stays at 720.
  const Row rows[] = {
      {"SizeFromTheImageHeader", kJpegHeader640x480, "", "recognize_encoded len=23 roi=0,0,640,480"},
      {"DefaultLimits", "xyz", "", "recognize_encoded len=3 roi=0,0,1280,720"},
      {"LimitsFromTheConfigurationFile", "xyz", "max_detection_input_width = 1920\n",
       "recognize_encoded len=3 roi=0,0,1920,720"},
  };
  UseFakeEngine();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(folder_ / "image.jpg", row.image);
    WriteFile(folder_ / "openalpr.conf", row.config);
    fs::remove(root_ / "engine.log");
    const Outcome outcome = Run();
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_status, 0);
    // The line ends on both sides make this match a whole log line, not a part of one.
    EXPECT_NE(EngineLog().find("\n" + row.recognize_line + "\n"), std::string::npos) << EngineLog();
  }
}

}  // namespace
