// pelorin-read: licence plates out of one's own pictures, folders and videos.
// One engine instance per worker thread; output in input order.
//
// The C interface rather than TOpenALPR: --json prints the engine's own
// answer, and the "error" member tells why a file failed; the binding turns
// the answer into objects and keeps neither. The binding's answer reader still
// makes the readable lines.
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include "base/json_text.h"
#include "base/live_url.h"
#include "pelorin/engine_client.h"
#include "pelorin_read/answer_lines.h"
#include "pelorin_read/countries.h"
#include "pelorin_read/inputs.h"
#include "pelorin_read/options.h"
#include "pelorin_read/redis_read.h"
#include "service/engine_answer.h"
#include "service/passages.h"

namespace pelorin::read_tool {
namespace {

constexpr TAlprCRegionOfInterest kWholePicture{0, 0, INT32_MAX, INT32_MAX};

// How long a live stream may take to open or to give its next frame.
constexpr int kLiveTimeoutMs = 10000;

// Set by SIGINT or SIGTERM while a live stream is read: the stream's
// reading ends, as if it had ended, and nothing more is read.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) { g_interrupted = true; }

// The arguments in order, URLs as they are and the rest as ExpandInputs
// finds them.
std::vector<Input> InputsOf(const std::vector<std::string>& arguments) {
  std::vector<Input> inputs;
  std::vector<std::string> paths;
  const auto flush = [&] {
    const std::vector<Input> found = ExpandInputs(paths);
    inputs.insert(inputs.end(), found.begin(), found.end());
    paths.clear();
  };
  for (const std::string& argument : arguments) {
    if (!IsLiveUrl(argument)) {
      paths.push_back(argument);
      continue;
    }
    flush();
    inputs.push_back({argument, true, ""});
  }
  flush();
  return inputs;
}

// One unit of work: a picture file, or one decoded video frame.
// A decoded frame as the engine takes it: continuous 8-bit BGR, a copy of
// its own (the capture reuses its buffer); empty for any other channel count.
cv::Mat EnginePixels(const cv::Mat& frame) {
  cv::Mat pixels;
  if (frame.type() == CV_8UC3 && frame.isContinuous()) {
    pixels = frame.clone();
  } else {
    frame.convertTo(pixels, CV_8U);
    if (pixels.channels() != 3) pixels = cv::Mat();
  }
  return pixels;
}

struct Item {
  size_t sequence = 0;
  std::string file;
  Frame frame;
  std::string error;  // known before any reading: nothing to recognise
  cv::Mat pixels;     // video frames, 8-bit BGR
  bool video_end = false;  // --passages: no work, the passages still open end
  std::string summary_note = {};  // a live stream's end: its summary for standard error
  std::string summary_json = {};  // and for --json
};

struct Outcome {
  std::string out;
  std::string err;
  // --passages: a video frame's plates, followed in print order.
  std::optional<std::vector<service::PlateSighting>> plates;
  long long time_ms = 0;
  std::string file;
  bool video_end = false;
  std::string note;  // for standard error, not a failure
  std::string tail;  // printed after the passages
};

// Decoding libraries print their own complaints about a broken video on
// standard error; pelorin-read says once what went wrong.
void SilenceVideoLibraries() {
  ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);  // AV_LOG_QUIET, read when FFmpeg starts
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

class Reader {
 public:
  Reader(const Options& options, const EngineLibrary& library)
      : options_(options),
        library_(library),
        progress_(::isatty(STDERR_FILENO) == 1),
        stdout_on_terminal_(::isatty(STDOUT_FILENO) == 1),
        tracker_(service::PassageOptions{}) {}

  std::unique_ptr<EngineInstance> NewEngine() const {
    auto engine =
        std::make_unique<EngineInstance>(library_, options_.country, options_.config, options_.runtime_data);
    if (!engine->has_instance()) return engine;
    engine->SetTopN(options_.topn);
    engine->SetDetectRegion(options_.detect_region);
    if (!options_.region.empty()) engine->SetDefaultRegion(options_.region);
    return engine;
  }

  // Reads everything; true when every input gave results.
  bool Run(const std::vector<Input>& inputs, int jobs) {
    start_ = std::chrono::steady_clock::now();
    window_ = static_cast<size_t>(jobs) * 4 + 4;
    for (const Input& input : inputs) total_ += input.video ? 0 : 1;
    std::vector<std::thread> workers;
    for (int i = 0; i < jobs; ++i) workers.emplace_back([this] { Work(); });
    for (const Input& input : inputs) {
      if (g_interrupted) {
        Push(Item{0, input.path, std::nullopt, "not read: interrupted", {}});
      } else {
        Produce(input);
      }
    }
    {
      std::lock_guard lock(mutex_);
      done_producing_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers) worker.join();
    if (progress_shown_) std::fputs("\r\033[K", stderr);
    return !failed_;
  }

 private:
  void Produce(const Input& input) {
    if (input.error.empty() && IsLiveUrl(input.path)) {
      ProduceLive(input.path);
      return;
    }
    if (!input.error.empty() || !input.video) {
      Push(Item{0, input.path, std::nullopt, input.error, {}});
      return;
    }
    if (std::string why = CheckVideoFile(input.path); !why.empty()) {
      Push(Item{0, input.path, std::nullopt, why, {}});
      return;
    }
    cv::VideoCapture capture;
    try {
      // FFmpeg alone: GStreamer, next in line, only adds its own noise
      // about a file FFmpeg could not open.
      capture.open(input.path, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
    }
    if (!capture.isOpened()) {
      Push(Item{0, input.path, std::nullopt, "cannot open the video", {}});
      return;
    }
    const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
    if (frames > 0) {
      AddToTotal(static_cast<size_t>((frames + options_.every - 1) / options_.every) + (options_.passages ? 1 : 0));
    }
    // FFmpeg gives the frames drained at the end of a stream no position:
    // those follow their predecessor by one frame's time.
    const double fps = capture.get(cv::CAP_PROP_FPS);
    const double frame_ms = std::isfinite(fps) && fps > 0 ? 1000.0 / fps : 0;
    double time_ms = 0;
    long long index = 0;
    bool any = false;
    cv::Mat frame;
    while (true) {
      bool read = false;
      try {
        read = capture.read(frame);
      } catch (const cv::Exception&) {
      }
      if (!read || frame.empty()) break;
      const double position_ms = capture.get(cv::CAP_PROP_POS_MSEC);
      if (index == 0 || (std::isfinite(position_ms) && position_ms > time_ms)) {
        time_ms = std::isfinite(position_ms) && position_ms > 0 ? position_ms : 0;
      } else {
        time_ms += frame_ms;
      }
      if (index % options_.every == 0) {
        const cv::Mat pixels = EnginePixels(frame);
        const VideoFrame at{index, std::llround(time_ms)};
        Push(Item{0, input.path, at, pixels.empty() ? "frame in an unsupported pixel format" : "", pixels, false});
        any = true;
      }
      ++index;
    }
    if (!any) {
      Push(Item{0, input.path, std::nullopt, "no frame could be decoded", {}});
    } else if (options_.passages) {
      Push(Item{0, input.path, std::nullopt, "", {}, true});
    }
  }

  // A live stream: read as fast as it comes, and a frame is handed on only
  // when an engine is free for it; the others are dropped and counted, so
  // what is answered stays live however slow recognition is. Frames
  // dropped are grabbed without being converted.
  void ProduceLive(const std::string& url) {
    cv::VideoCapture capture;
    try {
      capture.open(url, cv::CAP_FFMPEG,
                   {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, kLiveTimeoutMs, cv::CAP_PROP_READ_TIMEOUT_MSEC, kLiveTimeoutMs});
    } catch (const cv::Exception&) {
    }
    if (!capture.isOpened()) {
      Push(Item{0, url, std::nullopt, "cannot open the stream", {}});
      return;
    }
    long long index = 0;
    long long handed = 0;
    long long dropped = 0;
    std::string failure;
    auto start = std::chrono::steady_clock::now();
    cv::Mat frame;
    while (!g_interrupted) {
      bool grabbed = false;
      try {
        grabbed = capture.grab();
      } catch (const cv::Exception&) {
      }
      if (!grabbed) break;
      if (index == 0) start = std::chrono::steady_clock::now();  // times count from the first frame
      const long long at = index++;
      if (at % options_.every != 0) continue;
      if (!EngineFree()) {
        ++dropped;
        continue;
      }
      bool retrieved = false;
      try {
        retrieved = capture.retrieve(frame);
      } catch (const cv::Exception&) {
      }
      if (!retrieved || frame.empty()) continue;
      const cv::Mat pixels = EnginePixels(frame);
      const long long time_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      Push(Item{0, url, VideoFrame{at, time_ms}, pixels.empty() ? "frame in an unsupported pixel format" : "",
                pixels, false});
      ++handed;
    }
    if (index == 0) {
      Push(Item{0, url, std::nullopt, "no frame came from the stream", {}});
      return;
    }
    Item end{0, url, std::nullopt, "", {}, options_.passages};
    end.summary_note = "pelorin-read: " + url + ": " + std::to_string(handed) + " frames read, " +
                       std::to_string(dropped) + " dropped to stay live" +
                       (g_interrupted ? " (interrupted)" : " (the stream ended)") + "\n";
    end.summary_json = "{\"file\":" + pelorin::JsonString(url) + ",\"live\":true,\"frames_read\":" +
                       std::to_string(handed) + ",\"frames_dropped\":" + std::to_string(dropped) +
                       ",\"interrupted\":" + (g_interrupted ? "true" : "false") + "}\n";
    Push(std::move(end));
  }

  // Whether an engine waits for work that nothing queued will give it.
  bool EngineFree() {
    std::lock_guard lock(mutex_);
    return queue_.size() < idle_ && next_sequence_ - next_to_print_ < window_;
  }

  void AddToTotal(size_t count) {
    std::lock_guard lock(mutex_);
    total_ += count;
  }

  void Push(Item item) {
    std::unique_lock lock(mutex_);
    // Bounded: at most window_ items between the next to print and the last read.
    room_.wait(lock, [&] { return next_sequence_ - next_to_print_ < window_; });
    item.sequence = next_sequence_++;
    queue_.push_back(std::move(item));
    lock.unlock();
    ready_.notify_one();
  }

  void Work() {
    std::unique_ptr<EngineInstance> engine = NewEngine();
    while (true) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        ready_.wait(lock, [&] { return !queue_.empty() || done_producing_; });
        --idle_;
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      Outcome outcome = Recognize(*engine, item);
      Finish(item.sequence, std::move(outcome));
    }
  }

  Outcome Recognize(const EngineInstance& engine, const Item& item) const {
    if (item.video_end || !item.summary_note.empty()) {
      Outcome end;
      end.file = item.file;
      end.video_end = item.video_end;
      end.note = item.summary_note;
      if (options_.json) end.tail = item.summary_json;
      return end;
    }
    std::string error = item.error;
    std::string answer;
    if (error.empty()) {
      if (!item.pixels.empty()) {
        answer = engine.RecognizeRaw(item.pixels.data, 3, item.pixels.cols, item.pixels.rows, kWholePicture).text();
      } else {
        std::vector<unsigned char> bytes;
        error = ReadPictureFile(item.file, &bytes);
        if (error.empty()) answer = engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), kWholePicture).text();
      }
      if (error.empty()) error = AnswerError(answer);
    }
    Outcome outcome;
    if (!error.empty()) {
      std::string where = item.frame ? item.file + "@" + std::to_string(item.frame->index) : item.file;
      outcome.err = "pelorin-read: " + where + ": " + error + "\n";
      // JSON readers see the failure in the stream they read, too.
      if (options_.json) outcome.out = JsonErrorLine(item.file, item.frame, error);
      return outcome;
    }
    if (options_.passages && item.frame) {
      outcome.plates = service::ReadSightings(answer).plates;
      outcome.time_ms = item.frame->time_ms;
      outcome.file = item.file;
      return outcome;
    }
    outcome.out = options_.json ? JsonLine(item.file, item.frame, answer)
                                : ReadableLines(item.file, item.frame, answer, options_.topn_given);
    return outcome;
  }

  // The passages a frame, or the end of its video, closes. Called in print
  // order, so that one tracker follows one video at a time.
  std::string Passages(const Outcome& outcome) {
    std::vector<service::Passage> ended;
    if (outcome.plates) {
      ended = tracker_.Update(*outcome.plates, outcome.time_ms);
    } else if (outcome.video_end) {
      ended = tracker_.Flush();
    }
    std::string lines;
    for (const service::Passage& passage : ended) {
      lines += options_.json ? PassageJsonLine(outcome.file, passage) : PassageLine(outcome.file, passage);
    }
    passages_in_video_ += ended.size();
    if (outcome.video_end) {
      if (passages_in_video_ == 0 && !options_.json) lines += outcome.file + "  no passages\n";
      passages_in_video_ = 0;
    }
    return lines;
  }

  // Keeps the outcome until every earlier one is out, then prints in order.
  void Finish(size_t sequence, Outcome result) {
    std::lock_guard lock(mutex_);
    finished_.emplace(sequence, std::move(result));
    bool printed = false;
    bool bar_cleared = false;
    for (auto it = finished_.begin(); it != finished_.end() && it->first == next_to_print_;
         it = finished_.erase(it)) {
      Outcome& outcome = it->second;
      if (options_.passages) outcome.out += Passages(outcome);
      outcome.out += outcome.tail;
      // A line printed on the bar's terminal line would be glued to it: the
      // bar goes, the lines come, the bar is drawn again below them.
      const bool to_terminal =
          !outcome.err.empty() || !outcome.note.empty() || (stdout_on_terminal_ && !outcome.out.empty());
      if (progress_shown_ && to_terminal && !bar_cleared) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        bar_cleared = true;
      }
      if (!outcome.err.empty()) {
        failed_ = true;
        std::fputs(outcome.err.c_str(), stderr);
      }
      std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
      std::fflush(stdout);
      std::fputs(outcome.note.c_str(), stderr);
      ++next_to_print_;
      printed = true;
    }
    if (!printed) return;
    ShowProgress(bar_cleared);
    room_.notify_all();
  }

  // Count, rate and time left; only on a terminal, and only after a second.
  // `redraw`: the bar was just cleared, and comes back whatever the time.
  void ShowProgress(bool redraw) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!redraw && (elapsed < 1.0 || now - last_progress_ < std::chrono::milliseconds(200))) return;
    last_progress_ = now;
    const size_t total = std::max(total_, next_to_print_);
    const double rate = static_cast<double>(next_to_print_) / elapsed;
    const double left = rate > 0 ? static_cast<double>(total - next_to_print_) / rate : 0;
    constexpr int kWidth = 30;
    const int filled = total > 0 ? static_cast<int>(kWidth * next_to_print_ / total) : 0;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu  %.1f/s  %d:%02d left\033[K", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), next_to_print_, total, rate, static_cast<int>(left) / 60,
                 static_cast<int>(left) % 60);
    std::fflush(stderr);
    progress_shown_ = true;
  }

  const Options& options_;
  const EngineLibrary& library_;
  const bool progress_;
  const bool stdout_on_terminal_;

  std::mutex mutex_;
  std::condition_variable ready_;  // work queued, or no more to come
  std::condition_variable room_;   // printing made room for more work
  std::deque<Item> queue_;
  std::map<size_t, Outcome> finished_;
  size_t next_sequence_ = 0;
  size_t next_to_print_ = 0;
  size_t window_ = 8;
  size_t total_ = 0;
  size_t idle_ = 0;  // engines waiting for work
  bool done_producing_ = false;
  bool failed_ = false;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_progress_;
  service::PassageTracker tracker_;
  size_t passages_in_video_ = 0;
};

int Main(int argc, char** argv) {
  std::string error;
  std::optional<Options> options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "pelorin-read: %s\nTry 'pelorin-read --help'.\n", error.c_str());
    return 2;
  }
  if (options->version) {
    std::printf("pelorin-read (Pelorin) %s\n", PELORIN_VERSION);
    return 0;
  }
  if (options->help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (!options->redis.empty()) return ReadThroughRedis(options->redis, *options);
  SilenceVideoLibraries();
  const int jobs = options->jobs > 0 ? options->jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // One engine per thread: each keeps to its own core, its OpenCV calls and
  // its side work included, rather than all of them contending for all.
  if (jobs > 1) cv::setNumThreads(1);
  try {
    const EngineLibrary library(DefaultEngineLibrary());
    Reader reader(*options, library);
    {
      // One engine up front, so that a wrong configuration says so once.
      std::unique_ptr<EngineInstance> probe = reader.NewEngine();
      if (!probe->has_instance() || !probe->IsLoaded()) {
        std::fprintf(stderr,
                     "pelorin-read: the engine did not load for country \"%s\" (configuration %s, data %s)\n",
                     options->country.c_str(), options->config.empty() ? "installed" : options->config.c_str(),
                     options->runtime_data.empty() ? "installed" : options->runtime_data.c_str());
        const std::string data =
            !options->runtime_data.empty()
                ? options->runtime_data
                : InstalledRuntimeDir(reinterpret_cast<const void*>(library.entry_points().set_country),
                                      ALPR_DATA_FROM_LIBDIR);
        const std::vector<std::string> countries = KnownCountries(data);
        if (!countries.empty() && std::find(countries.begin(), countries.end(), options->country) == countries.end()) {
          std::string list;
          for (const std::string& country : countries) list += (list.empty() ? "" : ", ") + country;
          std::fprintf(stderr, "pelorin-read: the countries in %s are %s\n", data.c_str(), list.c_str());
        }
        return 2;
      }
    }
    const std::vector<Input> inputs = InputsOf(options->inputs);
    if (std::any_of(inputs.begin(), inputs.end(), [](const Input& input) { return IsLiveUrl(input.path); })) {
      // A live stream ends when it is interrupted: the summary still comes.
      // A second signal ends the program at once.
      struct sigaction action {};
      action.sa_handler = OnInterrupt;
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
      sigaction(SIGTERM, &action, nullptr);
    }
    const bool all_read = reader.Run(inputs, jobs);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fputs("pelorin-read: cannot write the results\n", stderr);
      return 1;
    }
    return all_read ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelorin-read: %s\n", e.what());
    return 2;
  }
}

}  // namespace
}  // namespace pelorin::read_tool

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return pelorin::read_tool::Main(argc, argv);
}
