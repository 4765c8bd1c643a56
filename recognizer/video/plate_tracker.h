// Work reused across the frames of one video: which parts of a frame need
// the full search and which plates of the frame before are still the same.
//
// Each plate of the last answer is a track. An unchanged frame reports the
// plates of the frame before where they were, those read with doubt too:
// while nothing changes around a sure plate it is carried as it was; one in
// doubt is read again in every frame (the plate memory settles the doubt
// over frames, as without reuse), a sure one every reread_interval frames,
// in a window around it, and kept as it was if that reading misses it (only
// a change around a plate tells that it left). A plate read surely enough
// that moved is followed: found again by matching its look (the grey pixels
// of its middle when it was read) in a small window around where it was,
// moved as it moved last, and reported where it is now without being read.
// It is read again once its look has changed enough to read differently
// (grown, sharpened, turned: the match is weaker), when it is lost, and
// every reread_interval frames. Plates read unsurely that moved are read
// again (in a window around them). The full search runs only on the areas
// that changed (new plates come in there) and on the windows of plates to
// read again; a change over most of the picture is read as a whole, as a
// first frame is.
//
// Thread safety: one tracker per video, used by one thread at a time.
#ifndef PELORIN_RECOGNIZER_VIDEO_PLATE_TRACKER_H_
#define PELORIN_RECOGNIZER_VIDEO_PLATE_TRACKER_H_

#include <vector>

#include <opencv2/core.hpp>

#include "recognizer/plate_types.h"
#include "recognizer/video/motion.h"

namespace pelorin::recognizer {

struct PlateTrackerOptions {
  bool gating = true;          // search only where the picture changed
  bool follow = true;          // follow surely read plates without reading them
  int reread_interval = 12;    // frames a plate is carried at most before it is read again
  float follow_confidence = 85;  // the reader's percent (before the country's map) to follow a plate
  double same_look = 0.8;      // match score at or above which a followed plate looks unchanged
  double whole_share = 0.5;    // search areas covering more of the picture: read it whole
  int margin = 16;             // picture pixels around areas and windows
};

// What to do with a frame.
struct FramePlan {
  bool whole = true;                  // read the whole picture, as a first frame
  std::vector<cv::Rect> areas;        // otherwise search these (picture pixels, disjoint)
  std::vector<cv::Rect> followed;     // followed plates' bounds as they are now: not searched again
  std::vector<PlateReading> carried;  // plates reported as they were, at their places now
  // Plates nothing changed around, read again in a window: reported where
  // they were, with the new reading when it finds them, else as they were.
  std::vector<PlateReading> kept;
};

class PlateTracker {
 public:
  explicit PlateTracker(PlateTrackerOptions options = {}) : options_(options) {}

  // picture: the frame (CV_8UC1, CV_8UC3 or CV_8UC4), of the size of the
  // frame before or else read whole; motion: since the frame before.
  FramePlan Plan(const cv::Mat& picture, const Motion& motion);

  // The frame's plates as answered (confidences as the reader's, before the
  // country's map), after Plan. grey: the frame in grey, or empty when
  // nothing was searched. Plates that came in `carried` keep their looks;
  // the others were read now and become the tracks of their places.
  void Remember(const std::vector<PlateReading>& plates, const cv::Mat& grey, const FramePlan& plan);

  // The next frame is read whole.
  void Forget();

  size_t tracks() const { return tracks_.size(); }

 private:
  struct Track {
    PlateReading plate;
    bool sure = false;       // read surely enough to be carried and followed
    cv::Mat look;            // grey pixels of the middle of its bounds when read; empty: not followed
    cv::Point look_offset;   // of the look's top left from the bounds'
    cv::Point2d step;        // how far it moved in the last frame
    int carried = 0;         // frames reported since it was read
  };

  // Where a followed plate's look matches best in its window, and how well;
  // score < 0 when it cannot be matched (window off the picture).
  double Match(const cv::Mat& picture, const Track& track, cv::Rect* found) const;

  PlateTrackerOptions options_;
  cv::Size size_;
  bool answered_ = false;  // the tracks hold the frame before's answer
  std::vector<Track> tracks_;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_VIDEO_PLATE_TRACKER_H_
