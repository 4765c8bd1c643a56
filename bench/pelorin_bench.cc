// pelorin_bench: plays a video through Pelorin's own window, frame pump and
// all, without a display, with the engine library beside this program, and
// prints how fast the pump went and what the window listed. See --help.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QString>
#include <opencv2/videoio.hpp>

#include "video_window/form_openalpr_video.h"
#include "bench/bench_options.h"
#include "bench/video_truth.h"
#include "pelorin/engine_client.h"

using namespace pelorin::window;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace pelorin::bench {
namespace {

// Plays one video in a real window and measures each step of its frame pump from outside. Main
// picks the Qt platform, makes the application and reads the options; Run builds the form,
// registers an observer with TimedApplication and enters the event loop. From then on notify times
// the window's timer events and passes each duration to the observer, which gathers samples and
// ends the loop at the video's end or at the frame limit. After the loop the samples become
// percentiles, and the final results list is scored against the truth file if there is one.
constexpr const char* kUsage = "usage: pelorin_bench [options]\n";

constexpr const char* kNotes = R"(The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM names
another, with the country and threshold it always uses. A pump step is one
delivery of the pump's timer event to the window: reading the frame,
recognition, listing, drawing, conversion and painting.
)";

struct Options {
  fs::path video = fs::path(ALPR_SHARED_DATA) / "video" / "video.mp4";
  std::optional<fs::path> csv;
  // INT_MAX stands for no limit; the number of timed frames is compared with it after each step.
  int frames = INT_MAX;
  bool verbose = false;
  fs::path lib;
  fs::path config = fs::path(ALPR_SAMPLE_DIR) / "openalpr.conf";
  fs::path runtime = fs::path(ALPR_SAMPLE_DIR) / "runtime_data";
};

// The table is given the addresses of local variables, each preset to its default, so an option
// left out keeps that default. The locals are copied into Options only after the parse. An empty
// lib is left empty here and filled in by Main.
Options ParseArguments(int argc, char** argv) {
  Options options;
  const std::string default_video = options.video.string();
  std::string video = default_video, csv;
  pelorin::bench::EngineOptions engine{"", options.config.string(), options.runtime.string()};
  int64_t frames = 0;
  pelorin::OptionTable table;
  table.Text("video", "", "the video to play", &video);
  table.Text("csv", "", "its truth (plate,first_frame,...), compared only when the file exists; without "
             "--csv, video.csv beside the default video when that plays", &csv);
  table.Number("frames", "", "close the window after N frames instead of playing to the end (0: play to the end)",
               &frames, 0, INT_MAX);
  table.Switch("verbose", "", "the frame at which each plate joined the results list", &options.verbose);
  pelorin::bench::AddEngineOptions(&table, &engine);
  pelorin::bench::ParseArguments(table, argc, argv, kUsage, kNotes);
  options.video = video;
  // An explicit --csv wins. Otherwise the default truth applies only when the video's path is
  // textually the default one, so another video is not scored against plates that are not its own;
  // with neither, csv stays unset and the truth lines are left out.
  if (!csv.empty()) {
    options.csv = csv;
  } else if (video == default_video) {
    options.csv = fs::path(ALPR_SHARED_DATA) / "video" / "video.csv";
  }
  if (frames > 0) options.frames = static_cast<int>(frames);
  options.lib = engine.lib;
  options.config = engine.config;
  options.runtime = engine.runtime;
  return options;
}

// Times every delivery of a timer event to the window while its pump runs,
// around the window's own handling, which stays as it is.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  // After every pump step: its milliseconds, and whether the window still
  // plays after it (false for the step that found the video's end).
  using StepObserver = std::function<void(double ms, bool still_playing)>;
  // The form is kept by pointer and not owned. Until this is called form_ is null and notify
  // passes events straight through, so the observer is never called while empty.
  void Watch(const TOpenALPRVideoForm* form, StepObserver observer) {
    form_ = form;
    observer_ = std::move(observer);
  }

  bool notify(QObject* receiver, QEvent* event) override {
    // IsPlaying is asked before delivery as well as after it: a timer event that reaches the
    // window when it is not playing is no pump step and would distort the samples.
    if (form_ == nullptr || receiver != form_ || event->type() != QEvent::Timer || !form_->IsPlaying()) {
      return QApplication::notify(receiver, event);
    }
    const Clock::time_point start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The clock has already stopped, so whatever the observer does is not part of the step's time.
    observer_(ms, form_->IsPlaying());
    return handled;
  }

 private:
  const TOpenALPRVideoForm* form_ = nullptr;
  StepObserver observer_;
};

// The value below which the given share of the sorted values lies (nearest rank).
double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, counted from 1: for five values and a share of 0.5, ceil(2.5) is 3, so index 2,
  // the middle value, is returned. The clamp keeps a share of 0 on the first value and rounding
  // from running past the last. The result is a value that was measured, never an interpolation.
  const double rank = std::ceil(share * static_cast<double>(values.size()));
  const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
  return values[index];
}

// The milliseconds in the status line ("...: 12.34 ...").
std::optional<double> StatusMilliseconds(const QString& status) {
  const qsizetype colon = status.indexOf(':');
  if (colon < 0) return std::nullopt;
  bool ok = false;
  // Takes the first word after the first colon: "x: 12.34 ms" leaves "12.34 ms", then "12.34". If
  // that word is not a number, ok turns false and the caller gets no value instead of a 0 that
  // would look like a measurement.
  const double ms = status.mid(colon + 1).trimmed().section(' ', 0, 0).toDouble(&ok);
  return ok ? std::optional<double>(ms) : std::nullopt;
}

std::vector<std::string> ListedPlates(const TOpenALPRVideoForm& form) {
  std::vector<std::string> plates;
  const auto* list = form.findChild<QPlainTextEdit*>("memResults");
  if (list == nullptr) throw std::runtime_error("the window has no results list");
  for (const QString& line : list->toPlainText().split('\n')) {
    // Splitting an empty text yields one empty string, so without this test an empty list would
    // count as one plate.
    if (!line.isEmpty()) plates.push_back(line.toStdString());
  }
  return plates;
}

int Run(TimedApplication& application, const Options& options) {
  VideoFormSettings settings;
  settings.library_name = options.lib.string();
  settings.config_file = options.config.string();
  settings.runtime_dir = options.runtime.string();
  settings.video_file = options.video.string();
  // Declared before the form, so it outlives the error_box callback that holds a reference to it.
  int error_boxes = 0;
  settings.error_box = [&error_boxes](const QString& title, const QString& text) {
    ++error_boxes;
    std::fprintf(stderr, "error box: %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
  };

  const Clock::time_point created = Clock::now();
  TOpenALPRVideoForm form(std::move(settings));
  form.show();
  const double startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - created).count();
  // Checked before the event loop starts: with a window that does not play, notify would time no
  // step and the observer that ends the loop would never run.
  if (!form.IsPlaying()) {
    std::fprintf(stderr, "pelorin_bench: the window does not play (engine %s)\n", options.lib.c_str());
    return 1;
  }

  const auto* status = form.findChild<QStatusBar*>("StatusBar1");
  if (status == nullptr) throw std::runtime_error("the window has no status line");
  std::vector<double> step_ms;
  std::vector<double> engine_ms;    // the engine's own time per frame, as the status line shows it
  std::vector<double> window_ms;    // the rest of each step: reading, listing, drawing, painting
  size_t listed_before = 0;
  const Clock::time_point start = Clock::now();
  // Starts equal to start, so a run without any step gives a wall time of 0, which the frames/s
  // line tests before dividing.
  Clock::time_point stop = start;
  application.Watch(&form, [&](double ms, bool still_playing) {
    // Taken first, so the observer's own work after the last step stays out of the wall time,
    // while its work after earlier steps is included.
    stop = Clock::now();
    // The step that found the end showed no frame, so it ends the loop without adding a sample.
    if (!still_playing) {
      QCoreApplication::exit(0);
      return;
    }
    step_ms.push_back(ms);
    // A step whose status line holds no readable time still counts in step_ms but in neither of
    // the other two lists, which may thus be shorter. They stay paired with each other: a 40.0 ms
    // step with 31.5 ms in the status line adds 31.5 and 8.5.
    if (const std::optional<double> engine = StatusMilliseconds(status->currentMessage())) {
      engine_ms.push_back(*engine);
      window_ms.push_back(ms - *engine);
    }
    if (options.verbose) {
      const std::vector<std::string> listed = ListedPlates(form);
      // Prints only the entries added since the previous step, which relies on new plates being
      // appended at the end. The step has already been pushed, so size() - 1 is its frame number
      // counted from 0.
      for (size_t i = listed_before; i < listed.size(); ++i) {
        std::printf("  frame %4zu: %s\n", step_ms.size() - 1, listed[i].c_str());
      }
      listed_before = listed.size();
    }
    // Closing stops the pump as a user would.
    if (static_cast<int>(step_ms.size()) >= options.frames) {
      form.close();
      QCoreApplication::exit(0);
    }
  });
  application.exec();
  const double wall_s = std::chrono::duration<double>(stop - start).count();

  // Opened after the timed run, so that it costs the measurement nothing. The count is what the
  // container states, shown beside the number of frames timed; it is 0 if the file cannot be
  // opened here.
  cv::VideoCapture probe(options.video.string());
  const double video_frames = probe.isOpened() ? probe.get(cv::CAP_PROP_FRAME_COUNT) : 0;

  const size_t frames = step_ms.size();
  std::printf("%s through the window (Qt platform %s)\n", options.video.c_str(),
              qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("  frames     %zu  (the video says %.0f)\n", frames, video_frames);
  std::printf("  start-up   %.0f ms  (engine, video, window shown)\n", startup_ms);
  std::printf("  wall       %.2f s  first pump step to the last frame's end\n", wall_s);
  std::printf("  frames/s   %.2f end to end\n", wall_s > 0 ? static_cast<double>(frames) / wall_s : 0.0);
  std::printf("  pump step  median %.1f ms, 95th percentile %.1f ms, slowest %.1f ms\n", Percentile(step_ms, 0.5),
              Percentile(step_ms, 0.95), Percentile(step_ms, 1.0));
  std::printf("  engine     median %.1f ms, 95th percentile %.1f ms  (its own time, from the status line)\n",
              Percentile(engine_ms, 0.5), Percentile(engine_ms, 0.95));
  std::printf("  rest       median %.1f ms, 95th percentile %.1f ms  (pump step less the engine's time)\n",
              Percentile(window_ms, 0.5), Percentile(window_ms, 0.95));
  if (error_boxes > 0) std::printf("  error boxes %d\n", error_boxes);
  std::printf("  status     %s\n", status->currentMessage().toUtf8().constData());

  const std::vector<std::string> listed = ListedPlates(form);
  std::string list;
  for (const std::string& plate : listed) list += " " + plate;
  std::printf("  listed     %zu:%s\n", listed.size(), list.empty() ? " (none)" : list.c_str());
  if (options.csv && fs::exists(*options.csv)) {
    std::ifstream csv(*options.csv);
    // Scores the list as it stands at the end. With a frame limit, plates that appear later in the
    // video still count in truth_total.
    const pelorin::bench::ListScore score = pelorin::bench::ScoreList(listed, pelorin::bench::ReadVideoPlates(csv));
    std::string wrong;
    for (const std::string& plate : score.wrong) wrong += " " + plate;
    std::printf("  truth      %d/%d listed (%.1f%%)\n", score.truth_listed, score.truth_total,
                score.truth_total ? 100.0 * score.truth_listed / score.truth_total : 0.0);
    std::printf("  wrong      %zu of %zu entries:%s\n", score.wrong.size(), listed.size(),
                wrong.empty() ? " none" : wrong.c_str());
  }
  return 0;
}


int Main(int argc, char** argv) {
  // Qt chooses its platform plugin when the application object is constructed, so this has to come
  // before it. A value already set is left alone.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  try {
    // Qt takes its own options out of argv first.
    TimedApplication application(argc, argv);
    Options options = ParseArguments(argc, argv);
    if (options.lib.empty()) options.lib = pelorin::DefaultEngineLibrary();
    // The form lives inside Run and so is destroyed before the application object, as Qt requires
    // of widgets.
    return Run(application, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelorin_bench: %s\n", error.what());
    return 1;
  }
}

}  // namespace
}  // namespace pelorin::bench

int main(int argc, char** argv) { return pelorin::bench::Main(argc, argv); }
