// alpr_bench: drives the engine library through its C interface over
// photographs with known plates (and over a video) and prints accuracy,
// detection rate and speed. See --help.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "pelorin/file_reader.h"
#include "bench/bench_options.h"
#include "bench/plate_scoring.h"
#include "bench/video_truth.h"
#include "pelorin/engine_answer.h"
#include "pelorin/engine_client.h"

namespace fs = std::filesystem;
using pelorin::EngineInstance;
using pelorin::EngineLibrary;
using pelorin::EngineResponse;
using pelorin::bench::Box;
using pelorin::bench::Normalize;
using pelorin::bench::Reading;
using pelorin::bench::Truth;

namespace pelorin::bench {
namespace {

// ParseArguments passes this text and kNotes on to the shared parser. The three folders named here
// are the ones it fills in at its end when neither --dir, --video nor --soak is given, so the two
// must change together.
constexpr const char* kUsage = R"(usage: alpr_bench [options]
  (no --dir, --video or --soak: runs <data>/us, <data>/eu and <data>/br, each
   with its folder's name as the country)
)";

// The overlap of 0.3 is written out here and again in the detection line that RunFolder prints,
// while the test itself uses kMinOverlap. A new threshold has to reach all three places.
constexpr const char* kNotes = R"(Detection: a truth box counts as found when the bounding box of a result's
four corners overlaps it with intersection-over-union above 0.3. Plates whose
truth has no box ("- - - -") count for top-1/top-10 only. A result belongs to
a plate when its box overlaps the truth's so, or, for a truth without a box,
when its best reading is at most two edits from the truth's text; misses and
confident reports are classed by that. A report touching a truth box with a
reading at most two edits from its text is wrong too (see bench/README.md).
)";

// Settings for one run, filled in by ParseArguments and read by RunFolder, RunVideo and RunSoak.
// Main looks at folders, video and soak independently, so one command line can start more than one
// kind of run.
struct Options {
  // Empty when only --video or --soak was asked for, in which case Main's folder loop does
  // nothing.
  std::vector<std::pair<fs::path, std::string>> folders;  // folder, country
  std::string country;
  std::optional<fs::path> dir;
  // INT_MAX stands for no limit. In RunFolder it caps the photos left after the --half filter, in
  // RunVideo the frames decoded.
  int limit = INT_MAX;
  // Empty keeps all photos; otherwise ParseArguments has made sure it is even, odd or calib.
  std::string half;
  int topn = 10;
  bool verbose = false;
  std::optional<fs::path> video;
  std::optional<fs::path> csv;
  int streams = 1;
  // Fraction of the played video that is held still. The option's check keeps it within 0..0.95,
  // which PlaySequence needs because it divides by 1 - still_share.
  double still_share = 0;
  std::optional<fs::path> reports;
  // --states: photos whose file name starts with state_prefix show plates of state_label.
  std::string state_prefix;
  // Compared character for character with the region the engine tells. Both this and the prefix
  // are non-empty whenever --states was given, and RunFolder takes a non-empty prefix as the sign
  // to judge states.
  std::string state_label;
  int soak = 0;
  fs::path image = fs::path(ALPR_SAMPLE_DIR) / "image.jpg";
  fs::path lib;
  fs::path config = fs::path(ALPR_SAMPLE_DIR) / "openalpr.conf";
  fs::path runtime = fs::path(ALPR_SAMPLE_DIR) / "runtime_data";
};

// One engine answer in the form the scoring functions take. Entry i of regions belongs to entry i
// of readings, so both lists must be filled together and neither may be sorted or filtered alone.
struct Answer {
  int width = 0;
  int height = 0;
  double engine_ms = 0;
  std::vector<Reading> readings;
  std::vector<std::string> regions;  // one per reading, empty when none was told
};

// Turns the engine's JSON into an Answer, keeping the plates in the engine's order so that an
// index into readings, such as Verdict::reading, also finds its region. Text that is not a JSON
// object raises an exception carrying the whole answer; an object without plates simply gives
// empty lists.
Answer Parse(const std::string& json) {
  const pelorin::EngineAnswer read = pelorin::ReadEngineAnswer(json);
  if (!read.is_object) throw std::runtime_error("engine answer is not JSON: " + json);
  Answer answer;
  answer.width = read.img_width;
  answer.height = read.img_height;
  answer.engine_ms = read.processing_time_ms.value_or(0);
  for (const pelorin::AnswerPlate& plate : read.plates) {
    Reading reading;
    reading.best = plate.plate;
    reading.confidence = static_cast<float>(plate.confidence);
    std::vector<cv::Point> corners;
    for (const pelorin::AnswerPoint& point : plate.coordinates) corners.emplace_back(point.x, point.y);
    // The four corners may form a tilted quadrilateral, but the scoring compares upright boxes, so
    // the enclosing rectangle is taken. OpenCV counts both end pixels for integer points: corners
    // spanning x from 10 to 110 give a width of 101.
    const cv::Rect bounds = cv::boundingRect(corners);
    reading.bounds = Box{bounds.x, bounds.y, bounds.width, bounds.height};
    for (const pelorin::AnswerCandidate& candidate : plate.candidates) reading.candidates.push_back(candidate.plate);
    answer.readings.push_back(std::move(reading));
    answer.regions.push_back(plate.region);
  }
  return answer;
}

// Reads one "x y w h TEXT" line per plate. Lines with fewer than five fields are skipped, and a
// file that cannot be opened yields an empty list instead of an error, so a photo without a truth
// file adds no plates while its reports are still judged.
std::vector<Truth> ReadTruth(const fs::path& path) {
  std::vector<Truth> truths;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string x, y, w, h, text;
    if (!(fields >> x >> y >> w >> h >> text)) continue;
    Truth truth;
    // Normalised once here, because RunFolder compares it directly with normalised candidates.
    truth.text = Normalize(text);
    // Only the first field decides whether there is a box. "- - - - ABC123" leaves box unset,
    // while a line starting with a number must have numbers in the next three fields too, since
    // std::stoi throws on other text and that ends the run.
    if (x != "-") truth.box = Box{std::stoi(x), std::stoi(y), std::stoi(w), std::stoi(h)};
    truths.push_back(truth);
  }
  return truths;
}

// Returns the file's bytes unchanged, ready for RecognizeEncoded. A failure becomes an exception
// that Main reports, so one unreadable photo ends the whole run rather than being left out of the
// totals.
std::string ReadFile(const fs::path& path) {
  std::string bytes;
  const pelorin::FileStatus status = pelorin::ReadWholeFile(path.string(), uint64_t{512} << 20, &bytes);
  if (!status.ok()) throw std::runtime_error("cannot read " + path.string() + ": " + status.Reason());
  return bytes;
}

// Takes its argument by value because sorting would otherwise reorder the caller's list. An even
// count averages the middle two: 5, 1, 9, 3 sorts to 1, 3, 5, 9 and gives (3 + 5) / 2 = 4. An
// empty list gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The names returned here are keys of ms_by_class and must match the list RunFolder walks when it
// prints the medians; a class missing from that list would be timed but not shown on its own.
std::string SizeClass(int width, int height) {
  if (width == 640 && height == 480) return "640x480";
  if (width == 1280) return "1280-wide";
  return "other";
}

// Milliseconds with their fraction. The steady clock is used because it never steps back when the
// system time is adjusted.
double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Formats a count with its share, for instance 3 of 4 as 75.0%. A whole of 0 prints 0.0% instead
// of dividing by zero, which happens for the detection line of a folder whose truths have no
// boxes.
std::string Percent(int part, int whole) {
  char text[64];
  std::snprintf(text, sizeof text, "%4d/%-4d %5.1f%%", part, whole, whole ? 100.0 * part / whole : 0.0);
  return text;
}

// Scans the Linux process status for the line starting with "VmRSS:". The offset 6 skips that
// label, and strtol passes over the blanks and stops at the unit after the number. The result is
// -1 where the file or the line does not exist.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Starts at the origin with the largest extent the type can hold, so the same constant goes with
// photos of different sizes and no caller has to know a photo's size before recognition.
const TAlprCRegionOfInterest kWholePicture{0, 0, INT32_MAX, INT32_MAX};

// Scores one folder in two passes over each photo's answer: first per annotated plate (was it
// read, found, outranked), then per reading (was the report right). The first gives the recall
// figures and the second the precision figures, so their totals differ. Returns 1 only when the
// engine does not load; unreadable photos and malformed answers throw.
int RunFolder(const EngineLibrary& library, const Options& options, const fs::path& folder,
              const std::string& country) {
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") images.push_back(entry.path());
  }
  // Directory iteration has no defined order. Sorting makes --limit pick the same photos on each
  // run and keeps the verbose and report lines comparable between runs.
  std::sort(images.begin(), images.end());
  if (!options.half.empty()) {
    // PhotoHalves gets the plate texts of the whole folder in one call and answers with one label
    // per photo, in the same order. The list therefore needs an entry even for a photo without
    // plates, and the split has to come before --limit cuts the images.
    std::vector<std::vector<std::string>> texts;
    for (const fs::path& image : images) {
      texts.emplace_back();
      for (const Truth& truth : ReadTruth(fs::path(image).replace_extension(".txt"))) {
        texts.back().push_back(truth.text);
      }
    }
    const std::vector<std::string> halves = pelorin::bench::PhotoHalves(texts);
    std::vector<fs::path> kept;
    for (size_t i = 0; i < images.size(); ++i) {
      // The calib photos are a part of the even side. A photo labelled calib is thus kept by
      // --half even as well as by --half calib, while --half odd keeps only those labelled odd.
      const bool even_side = halves[i] != "odd";
      if (halves[i] == options.half || (options.half == "even" && even_side)) kept.push_back(images[i]);
    }
    images = kept;
  }
  // Applied after the split, so --limit 100 --half odd means 100 photos of the odd side, not the
  // odd ones among the first 100.
  if (static_cast<int>(images.size()) > options.limit) images.resize(static_cast<size_t>(options.limit));

  EngineInstance engine(library, country, options.config.string(), options.runtime.string());
  // Both checks are needed: the first asks whether an instance exists, the second whether it
  // loaded its config and runtime data. Returning here comes before the reports file is opened, so
  // a failed load adds nothing to it.
  if (!engine.has_instance() || !engine.IsLoaded()) {
    std::cerr << "engine not loaded for country " << country << " (config " << options.config << ", runtime "
              << options.runtime << ")\n";
    return 1;
  }
  engine.SetTopN(options.topn);
  // Region detection is switched on only for --states, so the timings of a run with it are not
  // taken under the same settings as those of a run without.
  const bool judging_states = !options.state_prefix.empty();
  if (judging_states) engine.SetDetectRegion(true);
  // Plates of photos of the known state: right, wrong, untold (a reading
  // belongs to the plate), not found (none does). Other photos: plates
  // with a reading, and of them those with a state told.
  int state_plates = 0, state_right = 0, state_wrong = 0, state_untold = 0;
  int other_read = 0, other_told = 0;
  std::map<std::string, int> wrong_states;

  using pelorin::bench::Outcome;
  int plates = 0, top1 = 0, topn = 0, boxes = 0, detected = 0;
  // Per outcome: plates, and of them those annotated without a box.
  std::map<Outcome, std::pair<int, int>> by_outcome;
  std::map<int, int> misread_by_edits;  // edits (3 for three or more) -> plates
  std::map<int, int> outranked_by_rank;  // 0-based rank (2 for third or lower) -> plates
  // Collects the character edits of misread plates only; the frequent ones are printed at the end.
  pelorin::bench::ConfusionTally confusions;
  // Reports at or below the first threshold count only in "all reads".
  constexpr float kThresholds[] = {0, 80, 85, 90, 95};
  // Has to be one of kThresholds. The tally for it is fetched from the reports map by this value,
  // and a value that the loop never fills would quietly give an empty tally.
  constexpr float kListed = 90;
  std::map<float, pelorin::bench::ReportTally> reports;
  std::map<std::string, std::vector<double>> ms_by_class;
  double total_ms = 0;
  std::ofstream report_lines;
  if (options.reports) {
    // Append mode lets the us, eu and br folders of a default run share one file, since each
    // RunFolder call opens it anew. It also means that a second run adds to the first one's lines.
    report_lines.open(*options.reports, std::ios::app);
    if (!report_lines) throw std::runtime_error("cannot write " + options.reports->string());
  }
  for (const fs::path& image : images) {
    std::vector<Truth> truths = ReadTruth(fs::path(image).replace_extension(".txt"));
    std::string bytes = ReadFile(image);
    // The clock covers the recognition call alone. The photo is already in memory, so disk time is
    // left out, and parsing the answer comes after the reading of the clock. The photo is handed
    // over still encoded.
    auto start = std::chrono::steady_clock::now();
    EngineResponse raw = engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), kWholePicture);
    double ms = Since(start);
    Answer answer = Parse(raw.text());
    total_ms += ms;
    ms_by_class[SizeClass(answer.width, answer.height)].push_back(ms);
    // Each photo is entered twice, under its size class and under "all", so the last median line
    // needs no merging.
    ms_by_class["all"].push_back(ms);

    for (const Truth& truth : truths) {
      ++plates;
      const pelorin::bench::Verdict verdict = pelorin::bench::Classify(truth, answer.readings);
      // Both flags look at all readings of the photo, apart from the verdict. found_top is set by
      // a matching candidate on any reading, wherever its box lies, whereas top1 below follows the
      // one outcome that Classify chose.
      bool found_top = false, found_box = false;
      for (const Reading& reading : answer.readings) {
        // The candidate list is cut at kTopN even if --topn asked the engine for more, so a larger
        // --topn does not raise this figure by deeper candidates.
        for (size_t c = 0; c < reading.candidates.size() && c < pelorin::bench::kTopN; ++c) {
          if (Normalize(reading.candidates[c]) == truth.text) found_top = true;
        }
        if (truth.box && pelorin::bench::IntersectionOverUnion(reading.bounds, *truth.box) > pelorin::bench::kMinOverlap) {
          found_box = true;
        }
      }
      top1 += verdict.outcome == Outcome::kRead;
      topn += found_top;
      // Plates without a box are left out of both numbers of the detection rate, so they cannot
      // lower it.
      if (truth.box) {
        ++boxes;
        detected += found_box;
      }
      // These are references into the map, so the increments change the stored pair. The first use
      // of an outcome creates it as 0, 0.
      auto& [count, boxless] = by_outcome[verdict.outcome];
      ++count;
      boxless += !truth.box;
      if (verdict.outcome == Outcome::kMisread) {
        confusions.Add(verdict.edits);
        // Capped at 3 to form the group "3 or more": a misreading with five edits is counted under
        // key 3.
        ++misread_by_edits[std::min<int>(static_cast<int>(verdict.edits.size()), 3)];
      }
      // Rank is 0-based, so 1 is the second candidate. Rank 6, the seventh candidate, is capped to
      // 2 and counted as "3rd to 10th".
      if (verdict.outcome == Outcome::kOutranked) ++outranked_by_rank[std::min(verdict.rank, 2)];
      std::string told;
      // A negative index means that no reading belongs to the plate, and it must not be used on
      // regions. In that case told stays empty, just as for a reading without a region, so the
      // code below tests the index as well as the text.
      if (verdict.reading >= 0) told = answer.regions[static_cast<size_t>(verdict.reading)];
      if (judging_states && image.filename().string().rfind(options.state_prefix, 0) == 0) {
        ++state_plates;
        const bool read = verdict.reading >= 0;
        // For a plate with a reading exactly one of untold, right and wrong goes up. That rests on
        // state_label never being empty, which ParseArguments enforces; the number of plates
        // without a reading is later found by subtracting the three.
        state_untold += read && told.empty();
        state_right += read && told == options.state_label;
        if (read && !told.empty() && told != options.state_label) {
          ++state_wrong;
          ++wrong_states[told];
        }
      } else if (judging_states && verdict.reading >= 0) {
        // Photos outside the prefix have no known state, so only how often the engine names one is
        // counted, not whether it is right.
        ++other_read;
        other_told += !told.empty();
      }
      if (options.verbose) {
        // The reading that belongs to the plate, else the most confident.
        const Reading* shown = verdict.reading >= 0 ? &answer.readings[static_cast<size_t>(verdict.reading)]
                               : answer.readings.empty() ? nullptr
                                                         : &answer.readings.front();
        std::string detail = pelorin::bench::OutcomeName(verdict.outcome);
        if (verdict.outcome == Outcome::kOutranked) detail += " to rank " + std::to_string(verdict.rank + 1);
        for (const pelorin::bench::CharEdit& edit : verdict.edits) detail += " " + pelorin::bench::EditText(edit);
        // "-" means that no reading belongs to the plate, "(none)" that one does but came without
        // a state.
        if (judging_states) detail += " state " + (verdict.reading < 0 ? std::string("-") : told.empty() ? "(none)" : told);
        std::printf("  %-50s truth %-9s best %-9s %s %s %7.1f ms  %s\n", image.filename().c_str(),
                    truth.text.c_str(), shown == nullptr ? "-" : shown->best.c_str(),
                    verdict.outcome == Outcome::kRead ? "top1" : (found_top ? "topN" : "----"),
                    truth.box ? (found_box ? "box" : "---") : "n/a", ms, detail.c_str());
      }
    }
    // Goes by reading instead of by plate, so reports on background objects are counted too, also
    // in photos whose truth list is empty.
    for (const Reading& reading : answer.readings) {
      const pelorin::bench::Report report = pelorin::bench::Judge(reading, truths);
      // Written for each reading whatever its confidence, because the file is meant for choosing
      // thresholds and a cut here would hide the lower range.
      if (report_lines.is_open()) {
        report_lines << country << '\t' << image.filename().string() << '\t' << reading.best << '\t'
                     << reading.confidence << '\t'
                     << (report == pelorin::bench::Report::kCorrect ? "correct"
                         : report == pelorin::bench::Report::kWrong ? "wrong"
                                                                   : "none")
                     << '\n';
      }
      for (float threshold : kThresholds) {
        // The tallies are cumulative: a reading at 92 goes into "all", 80, 85 and 90 but not 95.
        // The comparison is strict, so exactly 90 is not above 90. The test for 0 lets a reading
        // of confidence 0 into "all" as well.
        if (threshold == 0 || reading.confidence > threshold) reports[threshold].Add(report);
      }
      if (options.verbose && reading.confidence > kListed && report != pelorin::bench::Report::kCorrect) {
        std::printf("  %-50s report %-9s %5.1f  %s\n", image.filename().c_str(), reading.best.c_str(),
                    static_cast<double>(reading.confidence),
                    report == pelorin::bench::Report::kWrong ? "wrong: on an annotated plate"
                                                            : "on no annotated plate");
      }
    }
  }

  std::printf("%s (country %s): %zu images, %d plates\n", folder.string().c_str(), country.c_str(), images.size(),
              plates);
  std::printf("  top-1      %s\n", Percent(top1, plates).c_str());
  std::printf("  top-10     %s\n", Percent(topn, plates).c_str());
  std::printf("  detection  %s  (IoU > 0.3; %d plates without a box)\n", Percent(detected, boxes).c_str(),
              plates - boxes);
  // Stays valid while later lookups add keys, since a std::map does not move its elements.
  const pelorin::bench::ReportTally& all = reports[0];
  std::printf("  reads      %d, of which %d match no annotated plate\n", all.reports, all.unmatched);
  std::string misses;
  // Looking up an outcome that never occurred inserts a zero pair, so each of the three is listed
  // even with a count of 0.
  for (Outcome outcome : {Outcome::kNotDetected, Outcome::kMisread, Outcome::kOutranked}) {
    const auto [count, boxless] = by_outcome[outcome];
    misses += std::string(misses.empty() ? "" : ", ") + pelorin::bench::OutcomeName(outcome) + " " +
              std::to_string(count);
    if (boxless > 0) misses += " (" + std::to_string(boxless) + " without a box)";
  }
  std::printf("  misses     %d: %s\n", plates - by_outcome[Outcome::kRead].first, misses.c_str());
  std::printf("  misread    by 1 character %d, by 2 %d, by 3 or more %d\n", misread_by_edits[1],
              misread_by_edits[2], misread_by_edits[3]);
  std::string tally;
  int shown_confusions = 0;
  // Stops after the first 16 pairs; MostFrequent supplies them in the order printed.
  for (const auto& [edit, count] : confusions.MostFrequent()) {
    if (++shown_confusions > 16) break;
    tally += " " + pelorin::bench::EditText(edit) + " x" + std::to_string(count);
  }
  std::printf("  confusions%s\n", tally.empty() ? " none" : tally.c_str());
  std::printf("  outranked  truth 2nd %d, 3rd to 10th %d\n", outranked_by_rank[1], outranked_by_rank[2]);
  const pelorin::bench::ReportTally& listed = reports[kListed];
  std::printf("  above 90   %d reports: %d correct, %d wrong, %d on no annotated plate; precision %.1f%% strict, "
              "%.1f%% on annotated plates\n",
              listed.reports, listed.correct, listed.wrong, listed.unmatched, 100 * listed.Strict(),
              100 * listed.OnAnnotated());
  std::printf("  confidence  reports correct  wrong  other   strict  annotated\n");
  for (float threshold : kThresholds) {
    const pelorin::bench::ReportTally& tally_at = reports[threshold];
    std::printf("  %-11s %7d %7d %6d %6d  %6.1f%%  %8.1f%%\n",
                threshold == 0 ? "all" : ("> " + std::to_string(static_cast<int>(threshold))).c_str(),
                tally_at.reports, tally_at.correct, tally_at.wrong, tally_at.unmatched, 100 * tally_at.Strict(),
                100 * tally_at.OnAnnotated());
  }
  // A fixed list rather than the map's own order, so that "all" comes last. Classes without photos
  // are skipped.
  for (const char* size_class : {"640x480", "1280-wide", "other", "all"}) {
    auto it = ms_by_class.find(size_class);
    if (it == ms_by_class.end()) continue;
    std::printf("  median ms  %-10s %8.1f  (%zu images)\n", size_class, Median(it->second), it->second.size());
  }
  // Based on the summed recognition time, so reading files and scoring do not lower the rate.
  std::printf("  images/s   %.2f\n", total_ms > 0 ? 1000.0 * static_cast<double>(images.size()) / total_ms : 0.0);
  if (judging_states) {
    std::string wrong;
    for (const auto& [state, count] : wrong_states) wrong += " " + state + " x" + std::to_string(count);
    // The plates without a reading are what remains after the three counts: 40 plates with 30
    // right, 2 wrong and 3 untold leave 5.
    std::printf("  state      %s* plates %d (%s): right %s, wrong %s, untold %s, no reading on the plate %d%s%s\n",
                options.state_prefix.c_str(), state_plates, options.state_label.c_str(),
                Percent(state_right, state_plates).c_str(), Percent(state_wrong, state_plates).c_str(),
                Percent(state_untold, state_plates).c_str(), state_plates - state_right - state_wrong - state_untold,
                wrong.empty() ? "" : "; wrong:", wrong.c_str());
    std::printf("  state      other plates with a reading %d: a state told for %s\n", other_read,
                Percent(other_told, other_read).c_str());
  }
  return 0;
}

// One frame of the played sequence: a decoded frame, held still (with its
// own sensor noise) or as decoded.
struct PlayedFrame {
  // Position in the decoded frames. All held copies of one stretch carry the same index.
  int index = 0;
  int noise = -1;  // a noise pattern, or -1 for the frame as decoded
};

// The video as played: as decoded, or with still stretches before each
// second (fps frames) so that `still_share` of the played frames is still.
std::vector<PlayedFrame> PlaySequence(int frames, double fps, double still_share, int noise_patterns) {
  std::vector<PlayedFrame> played;
  // At least 1, because this is the step of the loop below and a step of 0 would never end. A rate
  // of 29.97 is rounded to 30.
  const int second = std::max(1, static_cast<int>(std::lround(fps)));
  const int held = still_share > 0 ? static_cast<int>(std::lround(second * still_share / (1 - still_share))) : 0;
  for (int start = 0; start < frames; start += second) {
    // The patterns take turns so that neighbouring held frames differ: with 8 patterns the held
    // frames use 0 to 7 and then start again at 0.
    for (int k = 0; k < held; ++k) played.push_back({start, k % noise_patterns});
    // A last, shorter second still gets its full held stretch in front, so the real share can be
    // above the one asked for. 110 frames at 25 per second and a share of 0.5 give 125 held
    // frames, or 53% of 235.
    for (int i = start; i < std::min(frames, start + second); ++i) played.push_back({i, -1});
  }
  return played;
}

// Decodes the video into memory first and then plays it to one engine per stream, so that decoding
// neither counts in the timings nor has to be shared between threads. The frames are kept
// uncompressed, which makes --limit the way to bound memory on a long video.
int RunVideo(const EngineLibrary& library, const Options& options) {
  std::string country = options.country.empty() ? "eu" : options.country;
  cv::VideoCapture capture(options.video->string());
  if (!capture.isOpened()) {
    std::cerr << "cannot open " << *options.video << "\n";
    return 1;
  }
  // A container that reports no frame rate gives 0 here, and 25 is used instead. The rate only
  // sets the length of a second for the held stretches.
  const double fps = capture.get(cv::CAP_PROP_FPS) > 0 ? capture.get(cv::CAP_PROP_FPS) : 25;
  std::vector<cv::Mat> decoded;
  cv::Mat frame;
  while (static_cast<int>(decoded.size()) < options.limit && capture.read(frame)) decoded.push_back(frame.clone());
  // Sensor noise: a few fixed patterns of Gaussian noise (sigma 3 grey levels).
  constexpr int kNoisePatterns = 8;
  std::vector<cv::Mat> noise(kNoisePatterns);
  // The fixed seed gives the same noise on each run, so results with --still-share can be
  // repeated.
  cv::RNG rng(12345);
  for (cv::Mat& n : noise) {
    // The patterns take their size from the first frame, which does not exist for a video without
    // readable frames. They then stay empty, and so does the played list, so they are never looked
    // up.
    if (decoded.empty()) break;
    // Signed 16-bit values, because the noise has to be able to darken a pixel as well as brighten
    // it.
    n.create(decoded[0].size(), CV_16SC3);
    rng.fill(n, cv::RNG::NORMAL, 0, 3);
  }
  const std::vector<PlayedFrame> played =
      PlaySequence(static_cast<int>(decoded.size()), fps, options.still_share, kNoisePatterns);

  // Results of one stream. Each thread writes only to its own Stream, so no lock is needed. The
  // three listed vectors run in parallel: entry i of each describes the same plate.
  struct Stream {
    std::vector<std::string> listed;
    std::vector<int> listed_at;
    std::vector<float> listed_confidence;
    std::vector<double> frame_ms;
    double total_ms = 0;
    std::string error;
  };
  // Sized once and not grown afterwards, since the threads hold references to its elements.
  std::vector<Stream> streams(static_cast<size_t>(options.streams));
  // Plays the whole sequence once on an engine of its own, starting at offset and wrapping round
  // at the end. The decoded frames, the noise and the played list are shared by all streams and
  // only read here. A failed load is stored in the stream and reported after the threads have
  // ended.
  auto play = [&](Stream& stream, size_t offset) {
    EngineInstance engine(library, country, options.config.string(), options.runtime.string());
    if (!engine.has_instance() || !engine.IsLoaded()) {
      stream.error = "engine not loaded for country " + country;
      return;
    }
    engine.SetTopN(options.topn);
    cv::Mat held;
    for (size_t k = 0; k < played.size(); ++k) {
      const PlayedFrame& p = played[(k + offset) % played.size()];
      const cv::Mat* picture = &decoded[static_cast<size_t>(p.index)];
      // Adding needs equal sizes, so a held frame whose size differs from the first frame's is
      // played without noise.
      if (p.noise >= 0 && picture->size() == noise[static_cast<size_t>(p.noise)].size()) {
        // The output type must be given because the inputs have different types. Results are
        // clamped to 0..255: 254 plus 5 becomes 255 instead of wrapping to 3. The buffer held is
        // reused, so the decoded frame stays as it was.
        cv::add(*picture, noise[static_cast<size_t>(p.noise)], held, cv::noArray(), CV_8UC3);
        picture = &held;
      }
      auto start = std::chrono::steady_clock::now();
      // No row stride is passed, so the rows must follow each other without gaps. Cloned frames
      // and the output of cv::add are laid out that way.
      EngineResponse raw = engine.RecognizeRaw(picture->data, picture->channels(), picture->cols, picture->rows);
      double ms = Since(start);
      Answer answer = Parse(raw.text());
      stream.total_ms += ms;
      stream.frame_ms.push_back(ms);
      for (const Reading& reading : answer.readings) {
        // A plate is listed once, at its first reading above 90, and compared by its exact text; a
        // later reading with a higher confidence does not replace the stored one.
        if (reading.confidence > 90 &&
            std::find(stream.listed.begin(), stream.listed.end(), reading.best) == stream.listed.end()) {
          stream.listed.push_back(reading.best);
          // The position in this stream's playing order, not the decoded frame number. The two
          // differ when held frames are inserted.
          stream.listed_at.push_back(static_cast<int>(k));
          stream.listed_confidence.push_back(reading.confidence);
        }
      }
    }
  };
  // Taken before the streams create their engines, so the combined rate includes loading, adding
  // noise and parsing, unlike the rates per stream, which sum only the recognition calls.
  const auto wall_start = std::chrono::steady_clock::now();
  if (streams.size() == 1) {
    play(streams[0], 0);
  } else {
    std::vector<std::thread> threads;
    for (size_t s = 0; s < streams.size(); ++s) {
      // The streams start evenly spread so that they do not work on the same frame at the same
      // time: 300 played frames and 4 streams give offsets 0, 75, 150 and 225. The index s is
      // captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, s] { play(streams[s], s * played.size() / streams.size()); });
    }
    // All threads must have ended before the streams are read below and before the frames and
    // lists they refer to are destroyed.
    for (std::thread& t : threads) t.join();
  }
  const double wall_ms = Since(wall_start);
  for (const Stream& stream : streams) {
    if (!stream.error.empty()) {
      std::cerr << stream.error << "\n";
      return 1;
    }
  }
  // The printed list and the score come from the first stream, which starts at offset 0 and so
  // sees the video in its own order.
  const Stream& first = streams[0];
  const int frames = static_cast<int>(played.size());
  if (options.verbose) {
    for (size_t i = 0; i < first.listed.size(); ++i) {
      std::printf("  frame %4d: %s (%.1f)\n", first.listed_at[i], first.listed[i].c_str(), first.listed_confidence[i]);
    }
  }
  std::printf("%s (country %s): %d frames", options.video->string().c_str(), country.c_str(), frames);
  if (options.still_share > 0) {
    // The share actually played, worked out from the counts, which can differ a little from the
    // option because of rounding and a short last second. The maximum with 1 avoids dividing by
    // zero for an empty video.
    std::printf(" (%zu decoded, %.0f%% held still)", decoded.size(),
                100.0 * static_cast<double>(frames - static_cast<int>(decoded.size())) / std::max(frames, 1));
  }
  std::printf("\n");
  for (size_t s = 0; s < streams.size(); ++s) {
    std::printf("  frames/s   %.2f  (median %.1f ms per frame)%s\n",
                streams[s].total_ms > 0 ? 1000.0 * frames / streams[s].total_ms : 0.0, Median(streams[s].frame_ms),
                streams.size() > 1 ? (" stream " + std::to_string(s + 1)).c_str() : "");
  }
  if (streams.size() > 1) {
    // Each stream plays the full sequence, so the frames are multiplied by the number of streams.
    std::printf("  frames/s   %.2f  all %zu streams together (frames of all / wall time)\n",
                wall_ms > 0 ? 1000.0 * frames * static_cast<double>(streams.size()) / wall_ms : 0.0, streams.size());
  }
  std::string list;
  for (const std::string& plate : first.listed) list += " " + plate;
  std::printf("  listed above 90:%s\n", list.empty() ? " (none)" : list.c_str());
  // Read only after playing, so a missing truth file throws when the speed figures have already
  // been printed.
  if (options.csv) {
    std::ifstream csv(*options.csv);
    if (!csv) throw std::runtime_error("cannot read " + options.csv->string());
    const pelorin::bench::ListScore score =
        pelorin::bench::ScoreList(first.listed, pelorin::bench::ReadVideoPlates(csv));
    std::string wrong;
    for (const std::string& plate : score.wrong) wrong += " " + plate;
    std::printf("  truth plates listed %s; wrong entries %zu of %zu:%s\n",
                Percent(score.truth_listed, score.truth_total).c_str(), score.wrong.size(), first.listed.size(),
                wrong.empty() ? " none" : wrong.c_str());
  }
  return 0;
}

// Repeats one recognition on a single engine and compares resident memory before and after, to
// show growth per call. The image is read once, so file access plays no part in the loop.
int RunSoak(const EngineLibrary& library, const Options& options) {
  std::string country = options.country.empty() ? "us" : options.country;
  EngineInstance engine(library, country, options.config.string(), options.runtime.string());
  if (!engine.has_instance() || !engine.IsLoaded()) {
    std::cerr << "engine not loaded for country " << country << "\n";
    return 1;
  }
  std::string bytes = ReadFile(options.image);
  constexpr int kWarmUp = 10;
  // Runs before the first memory reading so that what the engine allocates in its early calls is
  // not counted as growth. These calls are not timed either.
  for (int i = 0; i < kWarmUp; ++i) engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), kWholePicture);
  long before = ResidentKilobytes();
  std::vector<double> ms;
  for (int i = 0; i < options.soak; ++i) {
    auto start = std::chrono::steady_clock::now();
    EngineResponse answer = engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), kWholePicture);
    ms.push_back(Since(start));
    // Ends the run at the first null answer with status 1, before the summary is printed. The
    // index counts from 0 after the warm-up.
    if (answer.is_null()) {
      std::cerr << "null answer at call " << i << "\n";
      return 1;
    }
  }
  long after = ResidentKilobytes();
  std::printf("soak %s: %d recognitions after %d warm-up, median %.1f ms\n", options.image.string().c_str(),
              options.soak, kWarmUp, Median(ms));
  std::printf("  resident memory before %ld kB, after %ld kB, change %+ld kB\n", before, after, after - before);
  return 0;
}

// Collects the command line in local variables of the types the option table takes, then checks
// and copies them into Options. The table keeps pointers to these variables, so nothing may read
// them before the parser has run.
Options ParseArguments(int argc, char** argv) {
  Options options;
  std::string dir, video, csv, reports, image = options.image.string();
  pelorin::bench::EngineOptions engine{"", options.config.string(), options.runtime.string()};
  int64_t limit = 0, topn = options.topn, soak = 0, streams = options.streams;
  pelorin::OptionTable table;
  table.Text("dir", "", "a folder of <name>.jpg + <name>.txt (\"x y w h TEXT\" lines)", &dir);
  table.Text("country", "", "country; when not given, the folder's name for --dir, eu for --video, us for --soak",
             &options.country);
  table.Number("limit", "", "only the first N images (or frames); 0: all", &limit, 0, INT_MAX);
  table.Text("half", "", "one side of the held-out split: odd (held out), even (the training side) or calib "
             "(the part of even kept out of the reader's training); photos of one plate stay on one side "
             "(see bench/README.md)", &options.half);
  table.Number("topn", "", "candidates asked per plate", &topn, 1, 100);
  table.Switch("verbose", "", "one line per plate: file, truth, reading (the one that belongs to the plate, "
               "else the most confident), top1/topN/----, box found (box/---/n/a), ms, and its class (read, "
               "outranked to rank k, misread with the differing characters, not detected); then every report "
               "above 90 that is wrong or on no annotated plate", &options.verbose);
  table.Text("reports", "", "append one line per result: country, image, best reading, confidence, and "
             "correct / wrong / none (on no annotated plate), tab-separated: the data for choosing thresholds",
             &reports);
  table.Text("video", "", "recognise every frame as raw BGR pixels (country eu)", &video);
  table.Text("csv", "", "the video's truth (plate,first_frame,...) for --video", &csv);
  table.Number("streams", "", "--video on N threads at once, an engine instance each, all frames decoded first; "
               "the list is stream 1's", &streams, 1, 64);
  table.Value("still-share", "", "--video as a gate camera: before each second of the video, its first frame held "
              "still with sensor noise, so that a share F (0..0.95) of the frames is still", "0",
              [&](const std::string& value, const std::string& where) {
                size_t used = 0;
                // Starts outside the allowed range, so that text std::stod rejects, an empty value
                // included, still fails the test below even though the exception is swallowed.
                double share = -1;
                try {
                  share = std::stod(value, &used);
                } catch (const std::exception&) {
                }
                // Comparing the used length rejects trailing text such as "0.5x", which std::stod
                // would accept as 0.5. The range is written as a negated condition so that NaN,
                // for which both comparisons are false, is refused as well.
                if (used != value.size() || !(share >= 0 && share <= 0.95)) {
                  throw std::invalid_argument(where + " takes 0..0.95");
                }
                options.still_share = share;
              });
  std::string states;
  table.Text("states", "", "PREFIX=STATE: turn detect_region on and judge the state told for the plates of the photos "
             "whose file name starts with PREFIX (all of STATE: ucsd_=ca for us/); for the other photos, how often "
             "a state is told", &states);
  table.Number("soak", "", "recognise one image N times, print memory before/after", &soak, 0, INT_MAX);
  table.Text("image", "", "the image for --soak", &image);
  pelorin::bench::AddEngineOptions(&table, &engine);
  // The variables bound above have their final values only after this call.
  pelorin::bench::ParseArguments(table, argc, argv, kUsage, kNotes);
  if (!options.half.empty() && options.half != "even" && options.half != "odd" && options.half != "calib") {
    throw std::runtime_error("--half takes even, odd or calib");
  }
  if (!states.empty()) {
    // Splits at the first equals sign: "ucsd_=ca" has it at index 5 and gives "ucsd_" and "ca". A
    // missing sign or an empty side is refused, because an empty prefix would switch the judging
    // off and an empty state would match untold plates.
    const size_t equals = states.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == states.size()) {
      throw std::runtime_error("--states takes PREFIX=STATE, for instance ucsd_=ca");
    }
    options.state_prefix = states.substr(0, equals);
    options.state_label = states.substr(equals + 1);
  }
  // Empty text means that the option was not given, and the optional is left unset so that later
  // code can test for it.
  if (!dir.empty()) options.dir = dir;
  if (!video.empty()) options.video = video;
  if (!csv.empty()) options.csv = csv;
  if (!reports.empty()) options.reports = reports;
  // 0 means all, so the INT_MAX default stays. The casts here lose nothing, as the bounds given to
  // the table fit an int.
  if (limit > 0) options.limit = static_cast<int>(limit);
  options.topn = static_cast<int>(topn);
  options.soak = static_cast<int>(soak);
  options.streams = static_cast<int>(streams);
  options.image = image;
  options.lib = engine.lib;
  options.config = engine.config;
  options.runtime = engine.runtime;
  if (options.dir) {
    // The folder's own name serves as the country unless --country overrides it, so a folder named
    // eu is read with the eu setup.
    std::string country = options.country.empty() ? options.dir->filename().string() : options.country;
    options.folders.emplace_back(*options.dir, country);
  } else if (!options.video && options.soak == 0) {
    // The default folders are added only when nothing else was asked for. Each takes its own name
    // as country, so --country has no effect on them.
    for (const char* country : {"us", "eu", "br"}) options.folders.emplace_back(fs::path(ALPR_SHARED_DATA) / country, country);
  }
  return options;
}


// Runs the requested jobs in turn and combines their results with OR: a folder whose engine does
// not load makes the exit status 1 but the next ones still run. An exception, by contrast, skips
// all remaining jobs.
int Main(int argc, char** argv) {
  try {
    Options options = ParseArguments(argc, argv);
    if (options.lib.empty()) options.lib = pelorin::DefaultEngineLibrary();
    // Loaded once and handed to each run by reference. It is declared before the runs so that it
    // outlives the engine instances they create from it.
    EngineLibrary library(options.lib.string());
    int status = 0;
    for (const auto& [folder, country] : options.folders) status |= RunFolder(library, options, folder, country);
    if (options.video) status |= RunVideo(library, options);
    if (options.soak > 0) status |= RunSoak(library, options);
    return status;
  } catch (const std::exception& error) {
    std::cerr << "alpr_bench: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace pelorin::bench

int main(int argc, char** argv) { return pelorin::bench::Main(argc, argv); }
