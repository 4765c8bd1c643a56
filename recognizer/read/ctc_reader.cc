/*
 * Turns a plate crop into text. The crop becomes a standardised grey blob, the network's logits
 * become a softmax matrix of classes by time steps, and the free functions decode that matrix.
 * Greedy decoding, the per-character alternatives and the missed-character odds share one rule for
 * which class wins a step, while the beam search sums over many paths instead. Crops or matrices
 * of an unsupported form give empty or neutral results, but the constructor throws, and it runs
 * the network once so that a model and .conf that disagree show up at start-up.
 */
#include "recognizer/read/ctc_reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "recognizer/model_conf.h"

namespace pelorin::recognizer {
namespace {

constexpr char kConfName[] = "plate_ocr.conf";
// Classes this unlikely at a time step cannot lift a prefix into the beam.
constexpr float kMinClassProbability = 1e-4f;
constexpr int kBlank = 0;

// Symbols must be distinct because the beam search compares characters, not class numbers: two
// classes with one character would be merged as repeats of each other.
bool ValidCharset(const std::string& charset) {
  if (charset.empty()) return false;
  for (size_t i = 0; i < charset.size(); ++i) {
    char c = charset[i];
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!alnum || charset.find(c, i + 1) != std::string::npos) return false;
  }
  return true;
}

// Guards the element reads and charset[k - 1] lookups of the decoders: 36 symbols need exactly 37
// rows, so each class from 1 up has a symbol.
bool Decodable(const CtcProbabilities& probs, const std::string& charset) {
  return !probs.empty() && probs.dims == 2 && probs.type() == CV_32F &&
         probs.rows == static_cast<int>(charset.size()) + 1;
}

int ArgMax(const CtcProbabilities& probs, int t, float* best) {
  int arg = 0;
  *best = probs.at<float>(0, t);
  for (int k = 1; k < probs.rows; ++k) {
    float p = probs.at<float>(k, t);
    // Strictly greater, so a tie goes to the lower class and the blank wins any tie it is part of.
    if (p > *best) {
      *best = p;
      arg = k;
    }
  }
  return arg;
}

// Kept as two sums because a repeated symbol lengthens the string only after a blank; the total
// alone could not tell A held for two steps from AA.
struct BeamEntry {
  double blank = 0;      // paths of this prefix whose last step was the blank
  double non_blank = 0;  // paths whose last step was the prefix's last symbol
  double Total() const { return blank + non_blank; }
};

}  // namespace

CtcReading GreedyDecode(const CtcProbabilities& probs, const std::string& charset) {
  CtcReading reading;
  if (!Decodable(probs, charset)) return reading;
  double path = 1.0;
  int previous = kBlank;
  for (int t = 0; t < probs.cols; ++t) {
    float best = 0;
    int k = ArgMax(probs, t, &best);
    path *= best;
    if (k != kBlank && k != previous) reading.text += charset[static_cast<size_t>(k - 1)];
    // Updated on blanks too, which is what lets a doubled character through: winners A, A, blank,
    // A read AA, while A, A, A read A.
    previous = k;
  }
  reading.probability = static_cast<float>(path);
  return reading;
}

// Paths that spell the same string meet in one map entry and their probabilities add up. With two
// steps of blank 0.4 and A 0.6, the string A gets 0.36 + 0.24 + 0.24 = 0.84, where the greedy path
// alone gives 0.36.
std::vector<CtcReading> BeamSearchDecode(const CtcProbabilities& probs, const std::string& charset,
                                         int top_n, int beam_width) {
  std::vector<CtcReading> readings;
  if (!Decodable(probs, charset) || top_n <= 0) return readings;
  // Never narrower than top_n, or the beam could not hold enough strings to fill the request.
  const size_t width = static_cast<size_t>(std::max(beam_width, top_n));
  // The empty prefix starts with probability 1 on the blank side, so the first symbol takes its
  // full share.
  std::vector<std::pair<std::string, BeamEntry>> beams = {{"", BeamEntry{1.0, 0.0}}};
  std::map<std::string, BeamEntry> next;
  for (int t = 0; t < probs.cols; ++t) {
    next.clear();
    const double blank_p = probs.at<float>(kBlank, t);
    for (const auto& [prefix, entry] : beams) {
      // A blank leaves the string as it is and may follow either kind of ending. It is not subject
      // to the probability cut-off, so each prefix survives into next.
      next[prefix].blank += entry.Total() * blank_p;
      for (int k = 1; k < probs.rows; ++k) {
        const float p = probs.at<float>(k, t);
        if (p < kMinClassProbability) continue;
        const char symbol = charset[static_cast<size_t>(k - 1)];
        if (!prefix.empty() && prefix.back() == symbol) {
          // The same symbol again continues it, unless a blank came between.
          next[prefix].non_blank += entry.non_blank * p;
          // Without the test, a prefix of zero probability would be created and could take up room
          // in the beam.
          if (entry.blank > 0) next[prefix + symbol].non_blank += entry.blank * p;
        } else {
          next[prefix + symbol].non_blank += entry.Total() * p;
        }
      }
    }
    beams.assign(next.begin(), next.end());
    auto by_total = [](const auto& a, const auto& b) {
      if (a.second.Total() != b.second.Total()) return a.second.Total() > b.second.Total();
      // Prefixes are unique, so falling back on the text makes the order, and the cut at the
      // beam's edge, repeatable.
      return a.first < b.first;
    };
    if (beams.size() > width) {
      std::partial_sort(beams.begin(), beams.begin() + static_cast<std::ptrdiff_t>(width), beams.end(),
                        by_total);
      beams.resize(width);
    } else {
      std::sort(beams.begin(), beams.end(), by_total);
    }
  }
  // The last time step left the beams sorted, so the first top_n are the answer; the empty string
  // can be one of them.
  for (const auto& [prefix, entry] : beams) {
    if (readings.size() == static_cast<size_t>(top_n)) break;
    readings.push_back({prefix, static_cast<float>(entry.Total())});
  }
  return readings;
}

// Splits the steps as GreedyDecode does, so position i belongs to character i of its text.
std::vector<PositionChoices> PositionsFromProbabilities(const CtcProbabilities& probs,
                                                        const std::string& charset, float min_weight) {
  std::vector<PositionChoices> positions;
  if (!Decodable(probs, charset)) return positions;
  // Spans of time steps that the greedy path gives to one character.
  std::vector<std::pair<int, int>> spans;
  int previous = kBlank;
  for (int t = 0; t < probs.cols; ++t) {
    float best = 0;
    int k = ArgMax(probs, t, &best);
    if (k != kBlank) {
      if (k == previous) {
        // A non-blank winner equal to the previous one means the step before opened or extended a
        // span, so back() exists.
        spans.back().second = t + 1;
      } else {
        spans.emplace_back(t, t + 1);
      }
    }
    previous = k;
  }
  for (const auto& [begin, end] : spans) {
    PositionChoices choices;
    for (int k = 1; k < probs.rows; ++k) {
      double sum = 0;
      for (int t = begin; t < end; ++t) sum += probs.at<float>(k, t);
      // A plain mean over the span: 0.8 and 0.6 for one class give 0.7. The blank's share is left
      // out, so the weights may sum to less than 1.
      float weight = static_cast<float>(sum / (end - begin));
      if (weight >= min_weight) choices.push_back({charset[static_cast<size_t>(k - 1)], weight});
    }
    std::sort(choices.begin(), choices.end(),
              [](const CharChoice& a, const CharChoice& b) { return a.weight > b.weight; });
    // Added even when min_weight removed every choice, to keep positions in line with the greedy
    // text.
    positions.push_back(std::move(choices));
  }
  return positions;
}

float MissedCharacterOdds(const CtcProbabilities& probs, float min_mass) {
  if (probs.empty() || probs.rows < 2) return 1.0f;
  float odds = 1.0f;
  float run_mass = 0;  // the largest mass of characters in this run of blank steps
  int previous = kBlank;
  // Runs one step past the end, where k is -1 and no column is read, so that a run of blanks
  // reaching the last step is closed and counted too.
  for (int t = 0; t <= probs.cols; ++t) {
    float best = 0;
    const int k = t < probs.cols ? ArgMax(probs, t, &best) : -1;
    if (k != kBlank && previous == kBlank && run_mass >= min_mass) {
      // A run whose blank scores 0.9, 0.6 and 0.95 has a largest character share of 0.4, so it
      // multiplies the odds by 0.6 if min_mass is at most 0.4.
      odds *= 1.0f - run_mass;
    }
    if (k == kBlank) {
      if (previous != kBlank) run_mass = 0;
      run_mass = std::max(run_mass, 1.0f - probs.at<float>(kBlank, t));
    }
    previous = k;
  }
  return odds;
}

CtcReader::CtcReader(const std::string& model_dir) {
  const std::string conf_path = model_dir + "/" + kConfName;
  const ModelConf conf = ReadModelConf(conf_path);
  auto charset = conf.find("charset");
  if (charset == conf.end() || !ValidCharset(charset->second)) {
    throw std::runtime_error(conf_path + ": charset must be distinct letters A-Z and digits");
  }
  charset_ = charset->second;
  input_size_.width = ReadConfInt(conf, "input_width", 1, 1024, conf_path);
  input_size_.height = ReadConfInt(conf, "input_height", 1, 1024, conf_path);
  net_ = LoadConfNetwork(conf, model_dir, conf_path);
  const std::string model_path = model_dir + "/" + conf.at("model");
  // One dry run proves the network and the .conf agree.
  cv::Mat probe(input_size_, CV_8UC1, cv::Scalar(128));
  cv::Mat probs;
  try {
    probs = Probabilities(probe);
  } catch (const cv::Exception& e) {
    throw std::runtime_error(model_path + ": does not run on a " + std::to_string(input_size_.width) + "x" +
                             std::to_string(input_size_.height) + " input: " + e.what());
  }
  // The probe is a valid crop, so an empty result can only mean an output of the wrong form.
  if (probs.empty()) {
    throw std::runtime_error(model_path + ": output is not [1, " + std::to_string(charset_.size() + 1) +
                             ", 1, time steps]");
  }
}

cv::Mat CtcReader::PrepareInput(const cv::Mat& crop) const {
  cv::Mat grey;
  // An empty crop is given -1, which matches no case, and so is refused like an unsupported type.
  switch (crop.empty() ? -1 : crop.type()) {
    case CV_8UC1: grey = crop; break;
    case CV_8UC3: cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY); break;
    case CV_8UC4: cv::cvtColor(crop, grey, cv::COLOR_BGRA2GRAY); break;
    default: return cv::Mat();
  }
  // Area averaging when any side shrinks, as the training data was made.
  const bool shrinking = grey.cols > input_size_.width || grey.rows > input_size_.height;
  cv::Mat resized;
  cv::resize(grey, resized, input_size_, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Mat x;
  resized.convertTo(x, CV_32F);
  cv::Scalar mean, stddev;
  cv::meanStdDev(x, mean, stddev);
  // The floor of 1 avoids dividing by zero on a flat crop and keeps faint noise from being blown
  // up.
  x = (x - mean[0]) / std::max(stddev[0], 1.0);
  const int shape[] = {1, 1, input_size_.height, input_size_.width};
  cv::Mat blob(4, shape, CV_32F);
  // The temporary matrix is a header over the blob's own memory. Its size and type equal those of
  // x, so copyTo writes in place instead of allocating elsewhere.
  x.copyTo(cv::Mat(input_size_, CV_32F, blob.ptr<float>()));
  return blob;
}

CtcProbabilities CtcReader::Probabilities(const cv::Mat& crop) {
  cv::Mat blob = PrepareInput(crop);
  if (blob.empty()) return CtcProbabilities();
  net_.setInput(blob);
  cv::Mat out = net_.forward();
  const int classes = static_cast<int>(charset_.size()) + 1;
  if (out.dims != 4 || out.size[0] != 1 || out.size[1] != classes || out.size[2] != 1 || out.size[3] < 1 ||
      out.type() != CV_32F) {
    return CtcProbabilities();
  }
  const int steps = out.size[3];
  // Borrows the memory of out without copying, so out must outlive it.
  cv::Mat logits(classes, steps, CV_32F, out.ptr<float>());
  CtcProbabilities probs(classes, steps, CV_32F);
  for (int t = 0; t < steps; ++t) {
    // Softmax with the column's largest logit taken off first: exponents are then at most 0 and
    // cannot overflow, and the sum is at least 1. Logits 2 and 0 become 1 and 0.135, then about
    // 0.88 and 0.12.
    float top = logits.at<float>(0, t);
    for (int k = 1; k < classes; ++k) top = std::max(top, logits.at<float>(k, t));
    double sum = 0;
    for (int k = 0; k < classes; ++k) {
      float e = std::exp(logits.at<float>(k, t) - top);
      probs.at<float>(k, t) = e;
      sum += e;
    }
    for (int k = 0; k < classes; ++k) probs.at<float>(k, t) = static_cast<float>(probs.at<float>(k, t) / sum);
  }
  return probs;
}

CtcReading CtcReader::ReadBest(const cv::Mat& crop) { return GreedyDecode(Probabilities(crop), charset_); }

std::vector<CtcReading> CtcReader::Read(const cv::Mat& crop, int top_n, int beam_width) {
  return BeamSearchDecode(Probabilities(crop), charset_, top_n, beam_width);
}

}  // namespace pelorin::recognizer
