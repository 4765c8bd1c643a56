// run: recognises the plates in "image.jpg" of the working folder with the
// engine for US plates, reports the time it took and every plate with its
// candidate readings, then waits for Enter.
//
// Exit status 0 after a normal end (also when the engine did not start or
// found nothing); 1 when an exception ended the run, reported on standard
// error after the prompt, the wait and the release of the engine. --help and
// --version print and end; other arguments are ignored, as they always were.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "console/console_streams.h"
#include "console/exception_report.h"
#include "pelorin/openalpr.h"
#include "console/report.h"
#include "console/stopwatch.h"
#include "console/text_encoding.h"
#include "console/user_locale.h"

namespace pelorin::console {
namespace {

TextEncoder EncoderFor(const std::string& codeset) {
  try {
    return TextEncoder(codeset);
  } catch (const std::exception&) {
    return TextEncoder("UTF-8");  // a codeset iconv does not know
  }
}

void RecognizeAndReport(TOpenALPR& alpr, ConsoleStreams& console, std::string_view decimal_separator) {
  // The working folder's configuration and data come first. In a folder
  // without openalpr.conf, empty paths let the engine take the configuration
  // and data installed with it.
  std::error_code error;
  const bool own_config = std::filesystem::exists("openalpr.conf", error);
  if (!alpr.Initialize("us", own_config ? "openalpr.conf" : "", own_config ? "runtime_data" : "")) return;
  alpr.SetTopN(10);

  Stopwatch stopwatch;
  stopwatch.Start();
  std::unique_ptr<TOpenALPRResult> result = alpr.RecognizeFile("image.jpg", nullptr);
  const int64_t elapsed_ticks = stopwatch.ElapsedTicks();

  console.WriteLine(TotalTimeLine(TicksToMilliseconds(elapsed_ticks), decimal_separator));
  for (const std::string& line : PlateReportLines(*result, decimal_separator)) console.WriteLine(line);
}

constexpr char kHelp[] = R"(Usage: run [--help | --version]

Recognises the licence plates in image.jpg of the working folder as US
plates, prints the time the recognition took and each plate with its
candidate readings (in Russian, in the terminal's encoding), then waits for
Enter.

When the working folder has an openalpr.conf, that configuration and the
folder's runtime_data are used; otherwise the engine's installed ones.

      --help     this text
      --version  the version of run
)";

int Main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view option = argv[1];
    if (option == "--help") return std::fputs(kHelp, stdout) == EOF ? 1 : 0;
    if (option == "--version") return std::printf("run (Pelorin) %s\n", PELORIN_VERSION) < 0 ? 1 : 0;
  }
  // A reader that went away is a failed write like any other, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const UserLocale user = CaptureUserLocale();

  try {
    ConsoleStreams console(STDOUT_FILENO, STDIN_FILENO, EncoderFor(user.codeset));
    // Freed when this block ends: after the closing steps, before any report
    // on standard error, and before the console that it may still write to.
    TOpenALPR alpr;
    std::exception_ptr failure;
    try {
      RecognizeAndReport(alpr, console, user.decimal_separator);
    } catch (...) {
      failure = std::current_exception();
    }
    // Closing steps, on every path. A failure here replaces one that is
    // already passing.
    console.WriteLine(kPromptLine);
    console.SkipLine();
    if (failure) std::rethrow_exception(failure);
  } catch (...) {
    const std::string report = DescribeException(std::current_exception()) + "\n";
    try {
      WriteFully(STDERR_FILENO, EncoderFor(user.codeset).Encode(report), "standard error");
    } catch (...) {  // NOLINT(bugprone-empty-catch): nowhere left to report to
    }
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace pelorin::console

int main(int argc, char** argv) { return pelorin::console::Main(argc, argv); }
