// Finds rows of character-like blobs: the plate candidates of a picture.
// Characters are dark on light or light on dark; both are searched.
#ifndef PELORIN_RECOGNIZER_DETECT_TEXT_ROWS_H_
#define PELORIN_RECOGNIZER_DETECT_TEXT_ROWS_H_

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace pelorin::recognizer {

struct TextRowOptions {
  int min_chars = 3;          // fewer blobs in a row are not a plate
  int max_chars = 10;         // more are a line of other text
  int min_char_height = 8;    // pixels of the searched picture
  int max_char_height = 120;
  int max_rows = 8;           // best rows kept, by score
  // Local thresholds tried, each for both polarities: a pixel belongs to a
  // character when it differs from its block's mean by more than the offset.
  struct Threshold {
    int block = 25;
    double offset = 10;
  };
  std::vector<Threshold> thresholds = {{25, 5}, {25, 12}};
};

struct TextRow {
  std::vector<cv::Rect> chars;  // left to right
  bool dark_text = true;
  // Centre line of the row: y = slope * x + offset, in the searched picture.
  float slope = 0;
  float offset = 0;
  float char_height = 0;        // median blob height
  float score = 0;              // higher looks more like a plate

  float Left() const { return static_cast<float>(chars.front().x); }
  float Right() const { return static_cast<float>(chars.back().br().x); }
};

// grey: CV_8UC1. mask: empty or CV_8UC1 of the same size (zero: not searched).
// Rows come back best first, at most options.max_rows, overlapping rows of
// the other polarity included (the reader decides).
std::vector<TextRow> FindTextRows(const cv::Mat& grey, const cv::Mat& mask,
                                  const TextRowOptions& options);

// The row as seen in another picture whose pixel p' = scale * p + shift
// (a part cut out of the picture, or the picture scaled).
TextRow MapRow(const TextRow& row, float scale, cv::Point2f shift);

// Rows whose blobs overlap another row's are dropped (keeping the better).
std::vector<TextRow> SuppressOverlappingRows(std::vector<TextRow> rows);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_DETECT_TEXT_ROWS_H_
