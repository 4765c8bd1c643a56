// Which region (US state, European country, ...) a plate comes from, judged
// from the regions whose layouts its text fits and, where the country ships
// a network for it (runtime_data/region/<country>.conf), from its look: the
// colours and the printed name. A region that cannot be told is left empty
// with confidence 0 rather than guessed.
#ifndef PELORIN_RECOGNIZER_READ_REGION_JUDGE_H_
#define PELORIN_RECOGNIZER_READ_REGION_JUDGE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "recognizer/read/country_data.h"

namespace pelorin::recognizer {

struct RegionVerdict {
  std::string region;    // empty: not told
  float confidence = 0;  // percent
};

// The distinct regions with a layout that text fits, in the order of regions.
std::vector<std::string> FittingRegions(std::string_view text, const std::vector<RegionPatterns>& regions);

struct RegionJudgeOptions {
  // Likelihood of a text that fits a region's layouts relative to one that
  // fits none of them (layouts of the other regions do fit it).
  float layout_factor = 3.0f;
  // Below this (percent) the region is not told.
  float min_confidence = 50.0f;
  // A look whose best region is below this (percent) is unsure, as on
  // small washed-out plates in photographs: it is set aside and the
  // layouts decide alone, as without a look. 0: the look always counts.
  float min_look_sure = 0.0f;
  // A region whose layouts the text does not fit is told only when the look
  // alone gives it at least this (percent): where the look is poor (small,
  // washed-out plates) it must not overrule the layouts, nor name a state
  // for a text no layout backs. 0: no such bar.
  float min_look_unfitted = 0.0f;
};

// Combines the look's probabilities per label (empty: the look is unknown)
// with the regions the text fits: each region's probability times
// layout_factor where its layouts fit, shared out again; the best is told
// when it has min_confidence of the whole and, if its layouts do not fit
// the text, min_look_unfitted of the look alone. Without a look, or with
// an unsure one (min_look_sure), a text that fits the layouts of exactly
// one region is that region's, as sure as the reading
// (reading_confidence); any other text is not told.
RegionVerdict JudgeRegion(const std::vector<std::string>& labels, const std::vector<float>& look,
                          const std::vector<std::string>& fitting, float reading_confidence,
                          const RegionJudgeOptions& options);

// The look network of one country: a colour plate crop in, a probability per
// region label out.
class RegionLook {
 public:
  // Loads runtime_dir/region/<country>.conf and the network it names; null
  // when the country ships none. Throws std::runtime_error naming the file
  // when it is there but broken.
  static std::optional<RegionLook> Load(const std::string& runtime_dir, const std::string& country);

  const std::vector<std::string>& labels() const { return labels_; }
  const RegionJudgeOptions& options() const { return options_; }

  // crop: CV_8UC3 BGR, the plate's box in the picture. Empty for anything
  // else (a grey picture carries no colour to judge).
  std::vector<float> Probabilities(const cv::Mat& crop);

 private:
  RegionLook() = default;

  cv::dnn::Net net_;
  cv::Size input_size_;
  std::vector<std::string> labels_;
  RegionJudgeOptions options_;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_REGION_JUDGE_H_
