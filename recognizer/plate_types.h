// The values the pipeline's stages hand each other: a character choice (what
// a reader saw at one position), a candidate (one reading of a whole plate),
// a plate's corners and the reading of one plate. Plain values, no behaviour
// beyond geometry.
#ifndef PELORIN_RECOGNIZER_PLATE_TYPES_H_
#define PELORIN_RECOGNIZER_PLATE_TYPES_H_

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pelorin::recognizer {

struct CharChoice {
  char symbol = 0;   // A-Z or 0-9
  float weight = 0;  // 0..1, alternatives of one position sum to at most 1
};

// Alternatives for one character position, best first.
using PositionChoices = std::vector<CharChoice>;

struct Candidate {
  std::string text;         // upper-case letters and digits
  float confidence = 0;     // percent, 0..100
  bool matches_template = false;
};

// A plate's corners, clockwise from top-left, pixels of the picture given.
using PlateCorners = std::array<cv::Point, 4>;

// The upright box around the corners.
inline cv::Rect BoundsOf(const PlateCorners& corners) {
  cv::Point lo = corners[0], hi = corners[0];
  for (const cv::Point& p : corners) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  return {lo, hi + cv::Point(1, 1)};
}

// The corners of an upright box.
inline PlateCorners CornersOf(const cv::Rect& box) {
  return {box.tl(), cv::Point(box.br().x - 1, box.y), cv::Point(box.br().x - 1, box.br().y - 1),
          cv::Point(box.x, box.br().y - 1)};
}

// Intersection over union of two boxes; 0 when both are empty.
inline float IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b) {
  const float inter = static_cast<float>((a & b).area());
  const float uni = static_cast<float>(a.area() + b.area()) - inter;
  return uni > 0 ? inter / uni : 0.0f;
}

struct PlateReading {
  PlateCorners corners;
  std::vector<Candidate> candidates; // best first, at most top_n
  // How plainly the best reading's characters were read, whatever their
  // number (percent): settles which of two overlapping readings is kept.
  float character_confidence = 0;
  std::string region;                // when region detection is on, e.g. "nl", else ""
  float region_confidence = 0;
  double processing_time_ms = 0;

  cv::Rect Bounds() const { return BoundsOf(corners); }
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_PLATE_TYPES_H_
