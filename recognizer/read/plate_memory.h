// Frames of one video: a plate read again at about the same place, with
// nearly the same text, is the same plate; averaging its readings over the
// frames settles characters that one frame leaves in doubt (C or G, 8 or B),
// so a single bad frame neither wins nor reports a wrong plate as sure.
//
// Only doubtful readings are blended. A plain reading (plain_confidence or
// more) is reported as read, never overruled nor made less sure: when it
// differs from the remembered plate in characters of the same places it is
// another plate (the next car of a fleet, one character apart) and replaces
// the remembered one. A plain reading that lacks or adds characters is a
// partial view of the remembered plate (at the picture's edge, half hidden)
// and is blended like a doubtful one.
//
// A picture that does not look like the one before (another size, another
// scene: a cut in the video), plates elsewhere and texts that differ by more
// than a couple of characters start afresh. Which pictures are frames of one
// video is the caller's to say (see FrameKind in pipeline.h): Forget between
// pictures that are not.
#ifndef PELORIN_RECOGNIZER_READ_PLATE_MEMORY_H_
#define PELORIN_RECOGNIZER_READ_PLATE_MEMORY_H_

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognizer/plate_types.h"

namespace pelorin::recognizer {

struct PlateMemoryOptions {
  float min_overlap = 0.3f;    // intersection over union of the plate's bounds
  int max_text_edits = 2;      // between the best readings, to be one plate
  int max_missed_pictures = 2; // a plate not seen for longer is forgotten
  float past_weight = 1.0f;    // of what was remembered, against this picture's 1
  // A best reading this sure is never blended. Readings of the development
  // video that are wrong in one character reach 90 to 95.
  float plain_confidence = 95;
  int kept_candidates = 20;    // remembered per plate
  // Mean grey difference of two pictures, shrunk to a thumbnail, above which
  // the second is another scene.
  double max_scene_change = 20;
};

// Edits (insert, delete, replace) turning a into b.
int TextEdits(const std::string& a, const std::string& b);

class PlateMemory {
 public:
  explicit PlateMemory(PlateMemoryOptions options = {}) : options_(options) {}

  // Blends each plate's candidates (best first) with the remembered plate it
  // continues, keeps at most top_n, sorts plates by their best confidence,
  // and remembers this picture's plates. picture: CV_8UC1, the one the
  // plates were read in.
  void Blend(std::vector<PlateReading>* plates, const cv::Mat& picture, int top_n);

  // Drops every remembered plate: the next picture starts afresh.
  void Forget();

 private:
  struct Track {
    cv::Rect bounds;
    std::vector<Candidate> candidates;  // best first
    int missed = 0;
  };

  PlateMemoryOptions options_;
  cv::Size picture_;
  cv::Mat thumbnail_;  // of the picture before
  std::vector<Track> tracks_;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_PLATE_MEMORY_H_
