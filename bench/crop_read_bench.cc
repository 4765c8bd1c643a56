// crop_read_bench: how often the engine reads labelled plate crops, best
// reading (top-1) and among the first ten candidates (top-10), on one side
// of the reader's split. Each crop is placed in the middle of a larger plain
// picture, as region_bench does, and recognised as raw BGR pixels. See --help.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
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

namespace pelorin::bench {
namespace {

constexpr const char* kUsage = "usage: crop_read_bench [options]\n";

constexpr const char* kNotes = R"(The side follows the reader's rule (tools/pelorin_train/splits.py,
reader_holds_out): a crop is held out when the CRC-32 of its plate text is 0
modulo 5. Only the held-out side gives honest figures; choices are made on
the training side. A crop counts as read (top-1) when the plate reported over
it has the label's text as its best reading, top-10 when among its first ten.
)";

struct Options {
  fs::path crops = fs::path(ALPR_SHARED_DATA) / "us_crops";
  std::string side = "train";
  std::string country = "us";
  bool verbose = false;
  pelorin::bench::EngineOptions engine{"", (fs::path(ALPR_SAMPLE_DIR) / "openalpr.conf").string(),
                                       (fs::path(ALPR_SAMPLE_DIR) / "runtime_data").string()};
};

bool OnSide(const std::string& side, const std::string& plate) {
  const bool held_out = Bucket(plate) == 0;
  return side == "all" || (side == "heldout") == held_out;
}


std::vector<Crop> ReadLabels(const fs::path& csv, const std::string& side) {
  return ReadCropLabels(csv, [&](const std::string& plate) { return OnSide(side, plate); });
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::string crops = options.crops.string();
  pelorin::OptionTable table;
  table.Text("crops", "", "crops and their labels.csv (file,state,plate,...)", &crops);
  table.Text("side", "", "train, heldout or all: the crops of that side of the reader's split", &options.side);
  table.Text("country", "", "country the engine reads", &options.country);
  table.Switch("verbose", "", "one line per crop: file, state, truth, best reading, rank of the truth",
               &options.verbose);
  pelorin::bench::AddEngineOptions(&table, &options.engine);
  pelorin::bench::ParseArguments(table, argc, argv, kUsage, kNotes);
  if (options.side != "train" && options.side != "heldout" && options.side != "all") {
    throw std::runtime_error("--side takes train, heldout or all");
  }
  options.crops = crops;
  return options;
}

int Run(const Options& options) {
  const std::vector<Crop> crops = ReadLabels(options.crops / "labels.csv", options.side);
  const std::string lib = options.engine.lib.empty() ? pelorin::DefaultEngineLibrary() : options.engine.lib;
  pelorin::EngineLibrary library(lib);
  pelorin::EngineInstance engine(library, options.country, options.engine.config, options.engine.runtime);
  if (!engine.IsLoaded()) {
    std::cerr << "engine not loaded for country " << options.country << "\n";
    return 1;
  }
  engine.SetTopN(10);
  int top1 = 0, top10 = 0, missed = 0;
  for (const Crop& crop : crops) {
    cv::Mat plate = cv::imread((options.crops / crop.file).string(), cv::IMREAD_COLOR);
    if (plate.empty()) throw std::runtime_error("cannot read " + (options.crops / crop.file).string());
    const CropScene scene = SceneOf(plate);
    const cv::Rect& where = scene.where;
    const pelorin::EngineAnswer answer =
        pelorin::ReadEngineAnswer(ReadStill(engine, scene.picture).text());
    // The plate reported most over the crop.
    const pelorin::AnswerPlate* over = nullptr;
    int best_overlap = 0;
    for (const pelorin::AnswerPlate& p : answer.plates) {
      std::vector<cv::Point> corners;
      for (const pelorin::AnswerPoint& point : p.coordinates) corners.emplace_back(point.x, point.y);
      const int overlap = (cv::boundingRect(corners) & where).area();
      if (overlap > best_overlap) {
        best_overlap = overlap;
        over = &p;
      }
    }
    int rank = 0;  // 1-based rank of the truth among the candidates, 0: absent
    if (over != nullptr) {
      for (size_t i = 0; i < over->candidates.size() && i < 10; ++i) {
        if (over->candidates[i].plate == crop.plate) {
          rank = static_cast<int>(i) + 1;
          break;
        }
      }
    }
    missed += over == nullptr;
    top1 += rank == 1;
    top10 += rank >= 1;
    if (options.verbose) {
      std::printf("  %-14s %-3s %-9s best %-9s rank %d\n", crop.file.c_str(), crop.state.c_str(), crop.plate.c_str(),
                  over ? over->plate.c_str() : "-", rank);
    }
  }
  const int total = static_cast<int>(crops.size());
  auto percent = [total](int n) { return total ? 100.0 * n / total : 0.0; };
  std::printf("%s (country %s, side %s): %d crops\n", options.crops.string().c_str(), options.country.c_str(),
              options.side.c_str(), total);
  std::printf("  top-1     %4d  %5.1f%%\n", top1, percent(top1));
  std::printf("  top-10    %4d  %5.1f%%\n", top10, percent(top10));
  std::printf("  no plate  %4d  %5.1f%%\n", missed, percent(missed));
  return 0;
}


int Main(int argc, char** argv) {
  try {
    return Run(ParseArguments(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "crop_read_bench: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace
}  // namespace pelorin::bench

int main(int argc, char** argv) { return pelorin::bench::Main(argc, argv); }
