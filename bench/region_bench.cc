// region_bench: how often the engine, with region detection on, tells the
// right US state of labelled plate crops. Each crop is placed in the middle
// of a larger plain picture and recognised as raw BGR pixels; the plate the
// engine reports over the crop is compared with the crop's label. See --help.
#include <algorithm>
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
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_options.h"
#include "bench/crop_scene.h"
#include "bench/crop_split.h"
#include "pelorin/engine_answer.h"
#include "pelorin/engine_client.h"

namespace fs = std::filesystem;
using pelorin::EngineInstance;
using pelorin::EngineLibrary;

namespace pelorin::bench {
namespace {

// Measures state recognition over a set of labelled plate crops and prints the tallies.
// ParseArguments checks the part name, ReadLabels keeps the crops of that part, and Run takes them
// one by one through a single engine instance: load the image, build its scene, recognise the
// picture, and let Region pick the reported plate that covers the crop best. Each crop adds to
// exactly one of four verdict counts and may also add to the counts of plate readings and region
// confidence. An unreadable image or answer ends the whole run instead of being skipped.
constexpr const char* kUsage = "usage: region_bench [options]\n";

constexpr const char* kNotes = R"(A crop is "right" when the plate over it reports its state, "wrong" when it
reports another, "untold" when its region is empty, "missed" when no plate is
reported over it. Accuracy is right among all crops of the part. The plate's
best reading is counted too: "read" when it is the label's text.
)";

struct Options {
  fs::path crops = fs::path(ALPR_SHARED_DATA) / "us_crops";
  std::string part = "heldout";
  std::string country = "us";
  bool verbose = false;
  bool prefer_state = false;
  fs::path lib;
  fs::path config = fs::path(ALPR_SAMPLE_DIR) / "openalpr.conf";
  fs::path runtime = fs::path(ALPR_SAMPLE_DIR) / "runtime_data";
};


// Buckets run from 0 to 4, so the three named parts are disjoint and together cover every crop.
// Any other name accepts all crops; ParseArguments lets only "all" get that far.
bool InPart(const std::string& part, const std::string& plate) {
  const int bucket = pelorin::bench::Bucket(plate);
  if (part == "heldout") return bucket == 0;
  if (part == "val") return bucket == 1;
  if (part == "train") return bucket >= 2;
  return true;
}

std::vector<Crop> ReadLabels(const fs::path& csv, const std::string& part) {
  return ReadCropLabels(csv, [&](const std::string& plate) { return InPart(part, plate); });
}

// What the engine said about one crop. found separates no plate over the crop from a plate whose
// region is empty. Region fills this by position, so the order of the fields matters.
struct Told {
  bool found = false;
  std::string region;
  double confidence = 0;
  cv::Rect box;
  std::string plate;  // best reading
  double plate_confidence = 0;
};

// The plate reported most over `where`, if any.
Told Region(const std::string& json, const cv::Rect& where) {
  const pelorin::EngineAnswer answer = pelorin::ReadEngineAnswer(json);
  if (!answer.is_object) throw std::runtime_error("engine answer is not JSON: " + json);
  Told told;
  int best_overlap = 0;
  for (const pelorin::AnswerPlate& plate : answer.plates) {
    std::vector<cv::Point> corners;
    for (const pelorin::AnswerPoint& point : plate.coordinates) corners.emplace_back(point.x, point.y);
    // The corners may form a tilted quadrilateral; its upright bounding box is intersected with
    // the crop's place, and disjoint boxes give an area of 0.
    const int overlap = (cv::boundingRect(corners) & where).area();
    // Starting from 0 with a strict comparison drops plates that do not touch the crop and keeps
    // the first of equals. With overlaps of 1200, 3000 and 3000 pixels the second plate is chosen.
    // Any overlap above 0 is enough; there is no minimum share.
    if (overlap > best_overlap) {
      best_overlap = overlap;
      told = {true, plate.region, plate.region_confidence, cv::boundingRect(corners), plate.plate, plate.confidence};
    }
  }
  return told;
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::string crops = options.crops.string();
  pelorin::bench::EngineOptions engine{"", options.config.string(), options.runtime.string()};
  pelorin::OptionTable table;
  table.Text("crops", "", "crops and their labels.csv (file,state,plate,...)", &crops);
  table.Text("part", "", "heldout, val, train or all: the crops whose plate text falls in that part "
             "(see bench/crop_split.h)", &options.part);
  table.Text("country", "", "country the engine reads", &options.country);
  table.Switch("prefer-state", "", "each crop is read with its own state as the default region (whose layouts "
               "come first)", &options.prefer_state);
  table.Switch("verbose", "", "one line per crop: file, truth, region told, confidence", &options.verbose);
  pelorin::bench::AddEngineOptions(&table, &engine);
  pelorin::bench::ParseArguments(table, argc, argv, kUsage, kNotes);
  // InPart would take a mistyped name for "all" and mix the parts, so unknown names are stopped
  // here.
  if (options.part != "heldout" && options.part != "val" && options.part != "train" && options.part != "all") {
    throw std::runtime_error("--part takes heldout, val, train or all");
  }
  options.crops = crops;
  options.lib = engine.lib.empty() ? pelorin::DefaultEngineLibrary() : engine.lib;
  options.config = engine.config;
  options.runtime = engine.runtime;
  return options;
}

int Run(const Options& options) {
  const std::vector<Crop> crops = ReadLabels(options.crops / "labels.csv", options.part);
  EngineLibrary library(options.lib.string());
  // Declared after the library, so it is destroyed first.
  EngineInstance engine(library, options.country, options.config.string(), options.runtime.string());
  // Exit code 1 means the engine did not load; exceptions end in Main with 2.
  if (!engine.IsLoaded()) {
    std::cerr << "engine not loaded for country " << options.country << "\n";
    return 1;
  }
  engine.SetDetectRegion(true);
  // Every crop raises exactly one of these, so they add up to the total printed below.
  int right = 0, wrong = 0, untold = 0, missed = 0;
  int read = 0, above_90 = 0, read_above_90 = 0;
  // The rows are cumulative: a region told with confidence 75 counts under 0, 50 and 70 but not
  // under 90.
  std::map<int, std::pair<int, int>> by_confidence;  // lowest confidence -> (told, right)
  for (const Crop& crop : crops) {
    cv::Mat plate = cv::imread((options.crops / crop.file).string(), cv::IMREAD_COLOR);
    // imread reports failure by returning an empty image, not by throwing. Skipping such a crop
    // would quietly change the total behind every percentage.
    if (plate.empty()) throw std::runtime_error("cannot read " + (options.crops / crop.file).string());
    const CropScene scene = SceneOf(plate);
    // Refers into scene, which must stay alive for the rest of this iteration. It is the crop's
    // rectangle in the larger picture, the same coordinates the engine's corners are compared in.
    const cv::Rect& where = scene.where;
    // The instance is shared by all crops, so the default region is set again before each
    // recognition; otherwise the previous crop's state would still apply.
    if (options.prefer_state) engine.SetDefaultRegion(crop.state);
    const Told told = Region(ReadStill(engine, scene.picture).text(), where);
    // The comparison is exact, character for character, and its bool adds 0 or 1. It does not
    // depend on the region, so a crop with the wrong state can still count as read.
    read += told.found && told.plate == crop.plate;
    if (told.found && told.plate_confidence > 90) {
      ++above_90;
      read_above_90 += told.plate == crop.plate;
    }
    const char* verdict = "missed";
    if (!told.found) {
      ++missed;
    } else if (told.region.empty()) {
      ++untold;
      verdict = "untold";
    } else if (told.region == crop.state) {
      ++right;
      verdict = "right";
    } else {
      ++wrong;
      verdict = "wrong";
    }
    if (told.found && !told.region.empty()) {
      for (int level : {0, 50, 70, 90}) {
        if (told.confidence >= level) {
          ++by_confidence[level].first;
          by_confidence[level].second += told.region == crop.state;
        }
      }
    }
    if (options.verbose) {
      // The plate's box relative to the crop: left, top, right, bottom margins in percent of its size.
      const cv::Rect& b = told.box;
      // A positive margin means the box reaches beyond the crop on that side, a negative one that
      // it stops short. With the crop at x 100 and 200 wide, a box starting at x 90 gives 100 * 10
      // / 200 = +5. The division is on integers, so fractions are cut towards zero.
      std::printf("  %-14s %-3s %-8s told %-3s %5.1f  %-6s box %+4d %+4d %+4d %+4d\n", crop.file.c_str(),
                  crop.state.c_str(), crop.plate.c_str(), told.region.empty() ? "-" : told.region.c_str(),
                  told.confidence, verdict, 100 * (where.x - b.x) / where.width, 100 * (where.y - b.y) / where.height,
                  100 * (b.br().x - where.br().x) / where.width, 100 * (b.br().y - where.br().y) / where.height);
    }
  }
  const int total = static_cast<int>(crops.size());
  // Returns 0 for an empty whole, so a part without crops prints zeros instead of dividing by
  // zero.
  auto percent = [](int part, int whole) { return whole ? 100.0 * part / whole : 0.0; };
  std::printf("%s (country %s, part %s): %d crops\n", options.crops.string().c_str(), options.country.c_str(),
              options.part.c_str(), total);
  std::printf("  right state   %4d  %5.1f%%\n", right, percent(right, total));
  std::printf("  wrong state   %4d  %5.1f%%\n", wrong, percent(wrong, total));
  std::printf("  untold        %4d  %5.1f%%\n", untold, percent(untold, total));
  std::printf("  no plate      %4d  %5.1f%%\n", missed, percent(missed, total));
  std::printf("  plate read    %4d  %5.1f%%%s; above 90: %d, %d read\n", read, percent(read, total),
              options.prefer_state ? " (its state preferred)" : "", above_90, read_above_90);
  std::printf("  region confidence   told  right among told\n");
  // The map yields levels in ascending order, and a level no crop reached has no row. The share is
  // among the told crops of that row, not all crops: 40 told with 36 right prints 90.0%.
  for (const auto& [level, counts] : by_confidence) {
    std::printf("  >= %-3d            %5d  %5.1f%%\n", level, counts.first, percent(counts.second, counts.first));
  }
  return 0;
}


int Main(int argc, char** argv) {
  try {
    return Run(ParseArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "region_bench: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace
}  // namespace pelorin::bench

int main(int argc, char** argv) { return pelorin::bench::Main(argc, argv); }
