#include "recognizer/read/region_judge.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "recognizer/model_conf.h"

namespace pelorin::recognizer {

std::vector<std::string> FittingRegions(std::string_view text, const std::vector<RegionPatterns>& regions) {
  std::vector<std::string> fitting;
  for (const RegionPatterns& region : regions) {
    if (std::find(fitting.begin(), fitting.end(), region.region) != fitting.end()) continue;
    for (const PlatePattern& pattern : region.patterns) {
      if (pattern.Matches(text)) {
        fitting.push_back(region.region);
        break;
      }
    }
  }
  return fitting;
}

RegionVerdict JudgeRegion(const std::vector<std::string>& labels, const std::vector<float>& look,
                          const std::vector<std::string>& fitting, float reading_confidence,
                          const RegionJudgeOptions& options) {
  RegionVerdict verdict;
  double surest = 0;
  for (float v : look) surest = std::max(surest, v >= 0 ? static_cast<double>(v) : 0.0);  // NaN: 0
  if (look.empty() || look.size() != labels.size() || 100.0 * surest < options.min_look_sure) {
    if (fitting.size() == 1) verdict = {fitting.front(), std::clamp(reading_confidence, 0.0f, 100.0f)};
    return verdict;
  }
  // Layouts only tell apart regions when some fit and some do not.
  std::vector<double> p(look.begin(), look.end());
  std::vector<bool> fits(p.size(), false);
  double total = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!(p[i] >= 0)) p[i] = 0;  // NaN too
    fits[i] = std::find(fitting.begin(), fitting.end(), labels[i]) != fitting.end();
    total += p[i] *= fits[i] ? options.layout_factor : 1.0;
  }
  if (!(total > 0)) return verdict;
  const size_t best = static_cast<size_t>(std::max_element(p.begin(), p.end()) - p.begin());
  const float confidence = static_cast<float>(100.0 * p[best] / total);
  if (!(confidence >= options.min_confidence)) return verdict;  // NaN too (an infinite look)
  if (!fits[best] && !(100.0 * look[best] >= options.min_look_unfitted)) return verdict;
  return {labels[best], confidence};
}

std::optional<RegionLook> RegionLook::Load(const std::string& runtime_dir, const std::string& country) {
  const std::string dir = runtime_dir + "/region";
  const std::string conf_path = dir + "/" + country + ".conf";
  std::error_code ec;
  if (!std::filesystem::exists(conf_path, ec)) return std::nullopt;
  const ModelConf conf = ReadModelConf(conf_path);
  RegionLook look;
  look.input_size_.width = ReadConfInt(conf, "input_width", 1, 1024, conf_path);
  look.input_size_.height = ReadConfInt(conf, "input_height", 1, 1024, conf_path);
  look.options_.layout_factor = ReadConfFloat(conf, "layout_factor", 1, 1000, conf_path);
  look.options_.min_confidence = ReadConfFloat(conf, "min_confidence", 0, 100, conf_path);
  // Optional: without them the look always counts, as before they existed.
  if (conf.count("min_look_unfitted")) {
    look.options_.min_look_unfitted = ReadConfFloat(conf, "min_look_unfitted", 0, 100, conf_path);
  }
  if (conf.count("min_look_sure")) {
    look.options_.min_look_sure = ReadConfFloat(conf, "min_look_sure", 0, 100, conf_path);
  }
  auto labels = conf.find("labels");
  if (labels == conf.end()) throw std::runtime_error(conf_path + ": labels is missing");
  std::istringstream words(labels->second);
  for (std::string label; words >> label;) look.labels_.push_back(label);
  if (look.labels_.empty()) throw std::runtime_error(conf_path + ": labels is empty");
  look.net_ = LoadConfNetwork(conf, dir, conf_path);
  // One dry run proves the network and the .conf agree.
  cv::Mat probe(look.input_size_, CV_8UC3, cv::Scalar::all(128));
  std::vector<float> p;
  try {
    p = look.Probabilities(probe);
  } catch (const cv::Exception& e) {
    throw std::runtime_error(conf_path + ": its network does not run: " + e.what());
  }
  if (p.size() != look.labels_.size()) {
    throw std::runtime_error(conf_path + ": the network's output does not have one score per label");
  }
  return look;
}

std::vector<float> RegionLook::Probabilities(const cv::Mat& crop) {
  if (crop.empty() || crop.type() != CV_8UC3 || crop.cols < 2 || crop.rows < 2) return {};
  const bool shrinking = crop.cols > input_size_.width || crop.rows > input_size_.height;
  cv::Mat resized;
  cv::resize(crop, resized, input_size_, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  // -1..1 per channel, BGR as trained.
  cv::Mat blob = cv::dnn::blobFromImage(resized, 1 / 127.5, cv::Size(), cv::Scalar::all(127.5), false, false);
  net_.setInput(blob);
  cv::Mat out = net_.forward();
  if (out.type() != CV_32F || out.total() != labels_.size()) return {};
  const float* logits = out.ptr<float>();
  const float top = *std::max_element(logits, logits + labels_.size());
  std::vector<float> p(labels_.size());
  float total = 0;
  for (size_t i = 0; i < p.size(); ++i) total += p[i] = std::exp(logits[i] - top);
  for (float& v : p) v /= total;
  return p;
}

}  // namespace pelorin::recognizer
