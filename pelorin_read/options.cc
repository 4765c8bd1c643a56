#include "pelorin_read/options.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "base/options.h"

namespace pelorin::read_tool {
namespace {

bool ToInt(std::string_view text, int low, int high, int* value) {
  int parsed = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (failure != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// A whole number in [low, high], refused in pelorin-read's own words.
std::function<void(const std::string&, const std::string&)> WholeNumber(int low, int high, int* target,
                                                                        bool* given = nullptr) {
  return [=](const std::string& value, const std::string& where) {
    if (!ToInt(value, low, high, target)) {
      throw std::invalid_argument(where + " takes a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high) + ", not \"" + value + "\"");
    }
    if (given != nullptr) *given = true;
  };
}

constexpr char kServiceGroup[] = "redis";

// The one table of pelorin-read's options: it parses them and lists them in --help.
void AddOptions(OptionTable* t, Options* o) {
  t->Text("country", "", "plate country: us, eu, br (default us)", &o->country);
  t->Short('c').ValueName("CODE");
  t->Text("region", "", "the region to assume (a state, for instance md)", &o->region);
  t->ValueName("CODE");
  t->Flag("detect-region", "tell each plate's region as well", &o->detect_region);
  t->Value("topn", "", "readings per plate, 1 to 100 (default 10)", "10", WholeNumber(1, 100, &o->topn, &o->topn_given));
  t->Short('n').ValueName("N");
  t->Text("config", "", "engine configuration (default: the installed one)", &o->config);
  t->ValueName("FILE");
  t->Text("runtime-data", "", "engine data folder (default: the installed one)", &o->runtime_data);
  t->ValueName("DIR");
  t->Value("every", "", "videos: read every N-th frame (default 1: all)", "1", WholeNumber(1, 1000000, &o->every));
  t->ValueName("N");
  t->Flag("passages", "videos: one line per plate passage (plate, confidence, first and last time seen) instead of "
          "one per frame",
          &o->passages);
  t->Value("jobs", "", "worker threads, one engine each (default: one per core)", "0", WholeNumber(1, 256, &o->jobs));
  t->Short('j').ValueName("N");
  t->Flag("json", "one JSON object per line: the engine's answer with \"file\" and \"frame\" (null for pictures) "
          "added; videos add \"time_ms\"; a failed file gives \"file\" and \"error\"",
          &o->json);
  t->Flag("help", "this text", &o->help);
  t->Short('h');
  t->Flag("version", "the version of pelorin-read", &o->version);
  t->Group(kServiceGroup);
  t->Text("redis", "",
          "have the pictures read by the recognition service's workers (pelorin-worker) through this Redis, e.g. "
          "redis://host:6379; pictures only, sent as bytes; the streams are PELORIN_JOBS_STREAM and "
          "PELORIN_RESULTS_STREAM when set",
          &o->redis);
  t->ValueName("URL");
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options options;
  OptionTable table;
  AddOptions(&table, &options);
  bool help = false;
  try {
    // No variables: what is read is what the command line says.
    options.inputs = table.Parse(args, [](const char*) -> const char* { return nullptr; }, &help);
  } catch (const UnknownOption& unknown) {
    *error = "unknown option " + unknown.flag();
    return std::nullopt;
  } catch (const std::invalid_argument& wrong) {
    *error = wrong.what();
    return std::nullopt;
  }
  options.help = options.help || help;
  if (!options.help && !options.version && options.inputs.empty()) {
    *error = "no pictures, folders or videos to read";
    return std::nullopt;
  }
  return options;
}

std::string HelpText() {
  Options defaults;
  OptionTable table;
  AddOptions(&table, &defaults);
  return R"(Usage: pelorin-read [options] FILE|FOLDER|URL...

Reads the licence plates in pictures (JPEG, PNG, BMP), videos and live
cameras (rtsp://, rtsps://, http:// and https:// URLs), and prints them.
Folders are searched recursively for pictures and videos, in name order.
Results come out in the order of the inputs.

  pelorin-read car.jpg                   plates of one photo
  pelorin-read --country eu photos/      every photo under photos/
  pelorin-read --every 10 gate.mp4       every 10th frame of a video
  pelorin-read --passages gate.mp4       each plate once, with when it passed
  pelorin-read --json photos/ > out.txt  one JSON object per line
  pelorin-read rtsp://cam.local/stream   a live camera, until it ends or ^C

Output, one line per plate (or "no plates"):
  FILE  PLATE  confidence C  region R  box X,Y WxH
where a video's frame gives FILE@FRAME  time T ms, T ms into the video.
With --topn, the other readings of each plate follow on an indented line.
With --passages, one line per plate passing through a video:
  FILE  PLATE  confidence C  region R  seen A ms to B ms in N frames

Options:
)" + table.HelpColumns() +
         R"(
A file that cannot be read (missing, not a picture, corrupt, too large) is
reported on standard error with the reason, and the others are still read.
A folder with no picture or video in it is reported the same way.
Exit status: 0 when every input was read, 1 when any failed (or a folder
held nothing to read), 2 for a wrong command line or an engine that does not
load. A progress bar shows on standard error when it is a terminal and the
work takes a while.
Videos are recognised by their extension (.mp4 .avi .mkv .mov .webm .m4v
.mpg .mpeg .wmv .ts); any other file is read as a picture.
A video file has every frame read. A live camera is read as it comes: a
frame no engine is free for is dropped, so what is printed stays live, and
its time is milliseconds since the first frame. When the stream ends (or
gives no frame for 10 s), or on SIGINT or SIGTERM, a summary goes to
standard error: URL: N frames read, M dropped to stay live; with --json
also {"file","live":true,"frames_read","frames_dropped","interrupted"} on
standard output. After an interruption the inputs not yet read are
reported unread.

Through the recognition service instead of engines here:
)" + table.HelpColumns(kServiceGroup);
}

}  // namespace pelorin::read_tool
