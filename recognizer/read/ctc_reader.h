// Reads one straightened plate crop with the compact convolutional network
// shipped in runtime_data/ocr (trained by tools/train_ocr). The network sees
// the whole crop at once and scores 37 classes (CTC blank, 0-9, A-Z) in each
// of its time steps, left to right; decoding turns those scores into strings.
//
// Model directory contract (runtime_data/ocr/plate_ocr.conf, key = value):
//   model = plate_ocr.onnx       ONNX file beside the .conf
//   input_width = 128            crop is resized to this, aspect not kept
//   input_height = 32
//   charset = 0123456789A...Z    class i + 1 is charset[i]; class 0 is blank
// Input: grey, float, standardised per crop ((p - mean) / max(stddev, 1)).
// Output: logits [1, classes, 1, time steps].
//
// Thread safety: one CtcReader per thread (the network keeps state between
// calls). Nothing here prints. Only the constructor throws.
#ifndef PELORIN_RECOGNIZER_READ_CTC_READER_H_
#define PELORIN_RECOGNIZER_READ_CTC_READER_H_

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "recognizer/plate_types.h"

namespace pelorin::recognizer {

struct CtcReading {
  std::string text;         // upper-case letters and digits, may be empty
  float probability = 0;    // 0..1, of this exact string
};

// Time-step scores: CV_32F, one row per class (row 0 the blank, row i + 1
// charset[i]), one column per time step; each column sums to 1.
using CtcProbabilities = cv::Mat;

// Most likely path, repeats collapsed and blanks dropped. probability is
// that of the path, a lower bound of the string's. charset must have
// probs.rows - 1 symbols; otherwise, or for an empty matrix, the reading is
// empty with probability 0.
CtcReading GreedyDecode(const CtcProbabilities& probs, const std::string& charset);

// CTC prefix beam search: up to top_n distinct strings, most probable first,
// each with the probability summed over the paths the beam kept (so the
// figures never exceed the true ones and add up to at most 1).
std::vector<CtcReading> BeamSearchDecode(const CtcProbabilities& probs, const std::string& charset,
                                         int top_n, int beam_width);

// Alternatives per character of the greedy reading: a character's weights
// are the class probabilities averaged over the time steps it spans, so a
// position's weights sum to at most 1. Empty when the greedy reading is.
std::vector<PositionChoices> PositionsFromProbabilities(const CtcProbabilities& probs,
                                                        const std::string& charset,
                                                        float min_weight = 0.01f);

// How likely it is that the greedy reading lost no character to the blank:
// the product, over the runs of time steps the blank wins, of one less the
// largest share the characters had in the run, for runs where that share
// reaches min_mass. 1 for an empty matrix.
float MissedCharacterOdds(const CtcProbabilities& probs, float min_mass);

class CtcReader {
 public:
  // model_dir holds plate_ocr.conf and the model it names. Throws
  // std::runtime_error naming the file and what is wrong with it.
  explicit CtcReader(const std::string& model_dir);

  const std::string& charset() const { return charset_; }
  cv::Size input_size() const { return input_size_; }

  // crop: CV_8UC1 grey, CV_8UC3 BGR or CV_8UC4 BGRA, any stride, at least
  // 1x1, the plate box as the detector cut it (a margin is fine). Anything
  // else gives an empty matrix.
  CtcProbabilities Probabilities(const cv::Mat& crop);

  // The network input for crop: [1, 1, height, width] CV_32F; empty for
  // crops Probabilities refuses.
  cv::Mat PrepareInput(const cv::Mat& crop) const;

  CtcReading ReadBest(const cv::Mat& crop);
  std::vector<CtcReading> Read(const cv::Mat& crop, int top_n, int beam_width = 16);

 private:
  cv::dnn::Net net_;
  std::string charset_;
  cv::Size input_size_;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_CTC_READER_H_
