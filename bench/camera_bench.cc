// camera_bench: N copies of a video played as live cameras, each paced by
// the wall clock, each read by its own engine instance, and each reader
// skipping to the newest frame when recognition is slower than the camera.
// Prints, per N, the frames read and dropped, the frame-to-answer latency
// and the passages found against the video's truth. See --help.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "bench/video_truth.h"
#include "pelorin/engine_client.h"
#include "service/engine_answer.h"
#include "base/options.h"
#include "service/passages.h"

namespace pelorin::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using service::Passage;
using service::PassageOptions;
using service::PassageTracker;

struct Settings {
  std::string video = std::string(ALPR_SHARED_DATA) + "/video/video.mp4";
  std::string csv;  // default: video.csv beside the video
  std::vector<std::string> cameras = {"1", "2", "4", "8", "12", "16"};
  int64_t fps = 25;
  std::string idle_fraction = "0";
  int64_t clips = 0;
  int64_t max_drop_percent = 10;
  int64_t top_n = 10;
  std::string country = "eu";
  int64_t gap_ms = 1500;
  int64_t min_confidence = static_cast<int64_t>(PassageOptions{}.min_confidence);
  std::string lib;
  std::string config = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
  std::string runtime = std::string(ALPR_SAMPLE_DIR) + "/runtime_data";
};

// A stretch of the video in which the same plates are in view.
struct Clip {
  int first = 0;
  int last = 0;
  std::vector<std::string> rows;  // its truth rows, as the csv has them
};

// What a camera shows, frame after frame, at its own rate.
struct Timeline {
  std::vector<const cv::Mat*> frames;
  std::string truth_csv;  // header and rows of the clips it plays
};

std::string Run(const char* command) {
  std::string out;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "unknown" : out;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

double ParseFraction(const std::string& text) {
  size_t used = 0;
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(value >= 0 && value <= 0.95)) {
    throw std::invalid_argument("--idle-fraction: '" + text + "' is not a number from 0 to 0.95");
  }
  return value;
}

// The clips from the truth csv (rows: plate,first_frame,last_frame,...),
// or the whole video as one clip without truth when there is no csv.
std::vector<Clip> ReadClips(const std::string& csv_path, int frame_count, std::string* header) {
  std::map<std::pair<int, int>, Clip> by_range;
  std::ifstream csv(csv_path);
  std::string line;
  if (csv && std::getline(csv, *header)) {
    while (std::getline(csv, line)) {
      std::stringstream fields(line);
      std::string plate, first, last;
      if (!std::getline(fields, plate, ',') || !std::getline(fields, first, ',') || !std::getline(fields, last, ',')) {
        continue;
      }
      const int a = std::stoi(first);
      const int b = std::min(std::stoi(last), frame_count - 1);
      if (a < 0 || a > b) continue;
      Clip& clip = by_range[{a, b}];
      clip.first = a;
      clip.last = b;
      clip.rows.push_back(line);
    }
  }
  std::vector<Clip> clips;
  for (auto& [range, clip] : by_range) clips.push_back(std::move(clip));
  if (clips.empty()) clips.push_back(Clip{0, frame_count - 1, {}});
  return clips;
}

// Camera `index` of `count` plays the first `clip_count` clips once each at
// `fps`, starting at a clip of its own so that the cameras do not all show
// the same car at once:
// the video's time runs at its own speed (frames repeat when the camera is
// faster). Between clips it holds the clip's last frame still for the idle
// share of the time, with a fresh sensor noise on each frame.
Timeline MakeTimeline(const std::vector<cv::Mat>& frames, double video_fps, const std::vector<Clip>& clips,
                      const std::vector<std::vector<cv::Mat>>& idle_frames, const std::string& header, int index,
                      int count, int clip_count, int fps, double idle_fraction) {
  Timeline timeline;
  timeline.truth_csv = header + "\n";
  const int start = static_cast<int>(static_cast<int64_t>(index) * clip_count / count);
  for (int c = 0; c < clip_count; ++c) {
    const size_t at = static_cast<size_t>((start + c) % clip_count);
    const Clip& clip = clips[at];
    for (const std::string& row : clip.rows) timeline.truth_csv += row + "\n";
    const double seconds = (clip.last - clip.first + 1) / video_fps;
    const int shown = std::max(1, static_cast<int>(std::lround(seconds * fps)));
    for (int k = 0; k < shown; ++k) {
      const int frame = std::min(clip.last, clip.first + static_cast<int>(k * video_fps / fps));
      timeline.frames.push_back(&frames[static_cast<size_t>(frame)]);
    }
    if (idle_fraction > 0) {
      const int held = static_cast<int>(std::lround(shown * idle_fraction / (1 - idle_fraction)));
      const std::vector<cv::Mat>& noisy = idle_frames[at];
      for (int k = 0; k < held; ++k) timeline.frames.push_back(&noisy[static_cast<size_t>(k) % noisy.size()]);
    }
  }
  return timeline;
}

// The newest frame a camera has released.
struct Live {
  std::mutex mutex;
  std::condition_variable changed;
  int index = -1;
  Clock::time_point released;
  bool ended = false;
};

struct CameraResult {
  int read = 0;
  int dropped = 0;
  int released = 0;
  std::vector<double> latency_ms;      // release to answer, per frame read
  std::vector<double> event_delay_ms;  // last sighting to event, per passage ended by a later frame
  std::vector<std::string> listed;     // passages' plates, in order
  ListScore score;
  std::string error;
};

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Releases the timeline's frames on the wall clock from `start`.
void Release(const Timeline& timeline, Clock::time_point start, Clock::duration interval, Live* live) {
  for (size_t k = 0; k < timeline.frames.size(); ++k) {
    std::this_thread::sleep_until(start + interval * static_cast<int64_t>(k));
    std::lock_guard lock(live->mutex);
    live->index = static_cast<int>(k);
    live->released = Clock::now();
    live->changed.notify_one();
  }
  std::lock_guard lock(live->mutex);
  live->ended = true;
  live->changed.notify_one();
}

// Reads the newest released frame each time it is free, never a stale one.
void Read(const Timeline& timeline, EngineInstance* engine, const Settings& settings, Clock::time_point epoch,
          Live* live, CameraResult* result) {
  PassageTracker tracker(PassageOptions{settings.gap_ms, static_cast<double>(settings.min_confidence), 0.3});
  int last = -1;
  auto take = [&](std::vector<Passage> passages, bool flushed) {
    const double now_ms = Ms(Clock::now() - epoch);
    for (const Passage& passage : passages) {
      result->listed.push_back(passage.plate);
      if (!flushed) result->event_delay_ms.push_back(now_ms - static_cast<double>(passage.last_seen_ms));
    }
  };
  while (true) {
    int index;
    Clock::time_point released;
    {
      std::unique_lock lock(live->mutex);
      live->changed.wait(lock, [&] { return live->index > last || live->ended; });
      if (live->index <= last) break;
      index = live->index;
      released = live->released;
    }
    result->dropped += index - last - 1;
    last = index;
    const cv::Mat& frame = *timeline.frames[static_cast<size_t>(index)];
    const EngineResponse answer = engine->RecognizeRaw(frame.data, 3, frame.cols, frame.rows);
    const Clock::time_point ready = Clock::now();
    ++result->read;
    result->latency_ms.push_back(Ms(ready - released));
    if (answer.is_null()) continue;
    const service::Sightings sightings = service::ReadSightings(answer.view());
    take(tracker.Update(sightings.plates, static_cast<int64_t>(Ms(released - epoch))), false);
  }
  result->released = last + 1;
  take(tracker.Flush(), true);
  std::stringstream truth(timeline.truth_csv);
  result->score = ScoreList(result->listed, ReadVideoPlates(truth));
}

struct RunFigures {
  int cameras = 0;
  int worst_found = 0;
  bool held = false;       // drops and p99 latency within bounds
  bool answered = false;   // p99 latency within bounds, whatever the drops
};

RunFigures RunCameras(int count, const Settings& settings, const EngineLibrary& library,
                      const std::vector<Timeline>& timelines) {
  const Clock::time_point started = Clock::now();
  std::vector<EngineInstance> engines;
  engines.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    engines.emplace_back(library, settings.country, settings.config, settings.runtime);
    if (!engines.back().has_instance() || !engines.back().IsLoaded()) {
      throw std::runtime_error("engine not loaded for country " + settings.country);
    }
    engines.back().SetTopN(static_cast<int32_t>(settings.top_n));
  }
  std::fprintf(stderr, "%d engine instances started in %.1f s\n", count, Ms(Clock::now() - started) / 1000);
  const Clock::duration interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / static_cast<double>(settings.fps)));
  // Cameras are not in step: each starts a share of a frame after the last.
  const Clock::time_point epoch = Clock::now() + std::chrono::milliseconds(200);
  std::vector<Live> lives(static_cast<size_t>(count));
  std::vector<CameraResult> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    const auto u = static_cast<size_t>(i);
    threads.emplace_back(Release, std::cref(timelines[u]), epoch + interval * i / count, interval, &lives[u]);
    threads.emplace_back(Read, std::cref(timelines[u]), &engines[u], std::cref(settings), epoch, &lives[u],
                         &results[u]);
  }
  for (std::thread& thread : threads) thread.join();

  int read = 0, dropped = 0, released = 0, wrong = 0, worst_found = INT32_MAX, best_found = 0, truth = 0, found = 0;
  std::vector<double> latency, delay;
  std::vector<std::string> wrong_plates;
  for (const CameraResult& result : results) {
    read += result.read;
    dropped += result.dropped;
    released += result.released;
    latency.insert(latency.end(), result.latency_ms.begin(), result.latency_ms.end());
    delay.insert(delay.end(), result.event_delay_ms.begin(), result.event_delay_ms.end());
    worst_found = std::min(worst_found, result.score.truth_listed);
    best_found = std::max(best_found, result.score.truth_listed);
    truth += result.score.truth_total;
    found += result.score.truth_listed;
    wrong += static_cast<int>(result.score.wrong.size());
    for (const std::string& plate : result.score.wrong) {
      if (std::find(wrong_plates.begin(), wrong_plates.end(), plate) == wrong_plates.end()) wrong_plates.push_back(plate);
    }
  }
  const double drop_share = released > 0 ? static_cast<double>(dropped) / released : 0;
  const double p99 = Percentile(latency, 0.99);
  RunFigures figures{count, worst_found, drop_share * 100 <= static_cast<double>(settings.max_drop_percent) && p99 < 1000,
                     p99 < 1000};
  std::string wrong_text;
  for (const std::string& plate : wrong_plates) wrong_text += " " + plate;
  std::printf("%7d %9.1f %9.1f %6.1f%% %8.0f %8.0f %8.0f %8.0f   %4d/%-4d %3d..%-3d %6.1f  %-4s%s\n", count,
              static_cast<double>(read) / count, static_cast<double>(dropped) / count, drop_share * 100,
              Percentile(latency, 0.5), p99, Percentile(delay, 0.5), Percentile(delay, 0.99), found, truth,
              worst_found, best_found, static_cast<double>(wrong) / count, figures.held ? "yes" : "no",
              wrong_text.c_str());
  std::fflush(stdout);
  return figures;
}

constexpr const char* kAbout = R"(usage: camera_bench [options]
Plays N copies of a video as live cameras (each released on the wall clock
from decoded frames, each starting at its own clip and a share of a frame
after the last), each read by its own engine instance through the raw-frame
path. A reader that is slower than its camera skips to the newest frame and
counts the frames it skipped as dropped. Passages come from the service's
passage tracker and are scored against the video's truth per camera.
Columns: cameras; frames read and dropped per camera; dropped share of the
released frames; release-to-answer latency p50/p99 (ms); delay from a
plate's last sighting to its passage event p50/p99 (ms, the gap included);
truth plates found, summed over the cameras, of their truth plates, and
the fewest..most one camera found; wrong entries per camera; whether the
run held real time (drops and p99 latency within bounds).
Real time holds when the drop share is at most --max-drop-percent and the
p99 latency is under 1 s; no loss when the worst camera finds as many truth
plates as the first run (the fewest cameras).
)";

int Main(int argc, char** argv) {
  Settings settings;
  OptionTable table;
  table.Text("video", "", "the video to play (the sample video when the default is absent)", &settings.video);
  table.Text("csv", "", "its truth (default: video.csv beside it; without one the video is one clip, unscored)",
             &settings.csv);
  table.List("cameras", "", "the camera counts to run, in order", &settings.cameras, ',');
  table.Number("fps", "", "each camera's frame rate", &settings.fps, 1, 120);
  table.Text("idle-fraction", "", "share of the time the picture is held still (with noise) between clips, 0..0.95",
             &settings.idle_fraction);
  table.Number("clips", "", "clips each camera plays (0: all of them once)", &settings.clips, 0, 10000);
  table.Number("max-drop-percent", "", "dropped frames a real-time camera may have, in percent",
               &settings.max_drop_percent, 0, 100);
  table.Number("topn", "", "candidates per plate (the worker asks for 10)", &settings.top_n, 1, 100);
  table.Text("country", "", "the engine's country", &settings.country);
  table.Number("gap-ms", "", "passage gap (the worker's default)", &settings.gap_ms, 1, 600000);
  table.Number("min-confidence", "", "passages below this are dropped (the worker's default)",
               &settings.min_confidence, 0, 100);
  table.Text("lib", "", "engine library (default: libopenalpr.so beside this program, else by name)", &settings.lib);
  table.Text("config", "", "configuration file", &settings.config);
  table.Text("runtime", "", "data directory", &settings.runtime);
  bool help = false;
  const std::vector<std::string> rest =
      table.Parse(std::vector<std::string>(argv + 1, argv + argc), [](const char*) -> const char* { return nullptr; },
                  &help);
  if (help) {
    std::printf("%s\n%s", kAbout, table.Help().c_str());
    return 0;
  }
  if (!rest.empty()) throw std::invalid_argument("unexpected argument '" + rest.front() + "'");
  const double idle_fraction = ParseFraction(settings.idle_fraction);
  std::vector<int> counts;
  for (const std::string& item : settings.cameras) {
    size_t used = 0;
    int count = 0;
    try {
      count = std::stoi(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != item.size() || count < 1 || count > 64) {
      throw std::invalid_argument("--cameras: '" + item + "' is not a count from 1 to 64");
    }
    counts.push_back(count);
  }
  if (counts.empty()) throw std::invalid_argument("--cameras: no count given");
  if (!fs::exists(settings.video) && settings.video == std::string(ALPR_SHARED_DATA) + "/video/video.mp4") {
    settings.video = std::string(ALPR_SAMPLE_DIR) + "/video.mp4";
  }
  if (settings.csv.empty()) settings.csv = (fs::path(settings.video).parent_path() / "video.csv").string();
  if (settings.lib.empty()) settings.lib = DefaultEngineLibrary();

  cv::VideoCapture capture(settings.video, cv::CAP_FFMPEG);
  if (!capture.isOpened()) throw std::runtime_error("cannot open " + settings.video);
  double video_fps = capture.get(cv::CAP_PROP_FPS);
  if (!(video_fps > 0 && video_fps <= 240)) video_fps = 25;
  std::vector<cv::Mat> frames;
  for (cv::Mat frame; capture.read(frame);) {
    if (frame.type() != CV_8UC3) throw std::runtime_error(settings.video + ": frames are not 8-bit BGR");
    frames.push_back(frame.clone());  // the capture reuses its buffer
  }
  if (frames.empty()) throw std::runtime_error(settings.video + ": no frames");
  std::string header = "plate,first_frame,last_frame";
  const std::vector<Clip> clips = ReadClips(settings.csv, static_cast<int>(frames.size()), &header);
  const int clip_count = static_cast<int>(
      settings.clips > 0 ? std::min<int64_t>(settings.clips, static_cast<int64_t>(clips.size())) : clips.size());
  // A few noisy copies of each clip's last frame: sensor noise, sigma 3.
  std::vector<std::vector<cv::Mat>> idle_frames(clips.size());
  if (idle_fraction > 0) {
    cv::RNG random(12345);
    for (size_t c = 0; c < clips.size(); ++c) {
      const cv::Mat& still = frames[static_cast<size_t>(clips[c].last)];
      for (int k = 0; k < 5; ++k) {
        cv::Mat noise(still.size(), CV_16SC3);
        random.fill(noise, cv::RNG::NORMAL, 0, 3);
        cv::Mat noisy;
        cv::add(still, noise, noisy, cv::noArray(), CV_8UC3);
        idle_frames[c].push_back(noisy);
      }
    }
  }

  EngineLibrary library(settings.lib);
  std::string load;
  std::ifstream("/proc/loadavg") >> load;
  const std::string commit =
      Run(("git -C '" + std::string(PELORIN_SOURCE_DIR) + "' describe --always --dirty 2>/dev/null").c_str());
  const Timeline sample_timeline =
      MakeTimeline(frames, video_fps, clips, idle_frames, header, 0, 1, clip_count, static_cast<int>(settings.fps),
                   idle_fraction);
  std::printf("camera_bench  commit %s  cores %u  load %s\n", commit.c_str(), std::thread::hardware_concurrency(),
              load.c_str());
  std::printf("engine        %s  country %s  top-N %lld  config %s\n", settings.lib.c_str(), settings.country.c_str(),
              static_cast<long long>(settings.top_n), settings.config.c_str());
  std::printf("video         %s  %zu frames %dx%d at %.2f fps; %zu clips, %d played per camera\n",
              settings.video.c_str(), frames.size(), frames[0].cols, frames[0].rows, video_fps, clips.size(),
              clip_count);
  std::printf("cameras       %lld fps, %.0f%% idle (held still with noise), %zu frames = %.1f s each\n",
              static_cast<long long>(settings.fps), idle_fraction * 100, sample_timeline.frames.size(),
              static_cast<double>(sample_timeline.frames.size()) / static_cast<double>(settings.fps));
  if (clips.front().rows.empty()) std::printf("truth         none (%s absent): every passage counts as wrong\n", settings.csv.c_str());
  std::printf("passages      gap %lld ms, min confidence %lld; real time: drops <= %lld%%, p99 < 1000 ms\n",
              static_cast<long long>(settings.gap_ms), static_cast<long long>(settings.min_confidence),
              static_cast<long long>(settings.max_drop_percent));
  std::printf("\ncameras      read   dropped  drop%%   lat p50  lat p99  evt p50  evt p99  found/truth  per cam  wrong  live  "
              "(wrong plates)\n");
  std::fflush(stdout);

  int reference = -1;
  int best = 0;
  int best_dropping = 0;
  for (const int count : counts) {
    std::vector<Timeline> timelines;
    for (int i = 0; i < count; ++i) {
      timelines.push_back(MakeTimeline(frames, video_fps, clips, idle_frames, header, i, count, clip_count,
                                       static_cast<int>(settings.fps), idle_fraction));
    }
    const RunFigures figures = RunCameras(count, settings, library, timelines);
    if (reference < 0) reference = figures.worst_found;
    if (figures.held && figures.worst_found >= reference) best = std::max(best, count);
    if (figures.answered && figures.worst_found >= reference) best_dropping = std::max(best_dropping, count);
  }
  std::printf("\nlargest N in real time without lost passages: %d\n", best);
  std::printf("largest N with p99 < 1000 ms and no lost passages, drops allowed: %d\n", best_dropping);
  return 0;
}

}  // namespace
}  // namespace pelorin::bench

int main(int argc, char** argv) {
  try {
    return pelorin::bench::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "camera_bench: %s\n", error.what());
    return 2;
  }
}
