// The recognition pipeline inside our engine library: finds plates in one
// picture and reads them. The C boundary (alpr_engine.cc) decodes images,
// applies the region of interest, prewarp and mask, and writes the JSON
// answer; everything between pixels and readings lives behind this header.
//
// Thread safety: a Pipeline is used by one engine instance on one thread at a
// time; two Pipelines share nothing mutable. Nothing here prints or throws
// out of Recognize for bad pixels (it returns no plates); Create may throw.
#ifndef PELORIN_RECOGNIZER_PIPELINE_H_
#define PELORIN_RECOGNIZER_PIPELINE_H_

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/settings.h"
#include "recognizer/plate_types.h"

namespace pelorin::recognizer {

// How a picture relates to the one before it at the same instance. Readings
// remembered from earlier pictures are blended only into the next frame of a
// video; a still neither uses nor feeds that memory.
enum class FrameKind {
  kStill,       // a photograph: read on its own
  kFirstFrame,  // starts a video: read on its own and remembered
  kNextFrame,   // follows the frame before closely: blended with it
};

struct RecognizeOptions {
  int top_n = 10;
  FrameKind frame = FrameKind::kStill;
  std::string default_region;  // patterns of this region are preferred
  bool detect_region = false;
  // Detection runs on the picture scaled down to fit these (0: no limit).
  int max_detection_width = 1280;
  int max_detection_height = 720;
};

class Pipeline {
 public:
  virtual ~Pipeline() = default;

  // Loads the country's data (plate geometry, patterns, models) from
  // runtime_dir. Returns null when the country or its data is unknown.
  static std::unique_ptr<Pipeline> Create(const Settings& settings, const std::string& runtime_dir,
                                          const std::string& country);

  // picture: CV_8UC1 grey or CV_8UC3 BGR, any stride (often a view into the
  // caller's pixels: it is never written). mask: empty, or CV_8UC1 of the
  // picture's size; plates are searched only where it is non-zero.
  // Plates come back sorted by their best candidate's confidence.
  virtual std::vector<PlateReading> Recognize(const cv::Mat& picture, const cv::Mat& mask,
                                              const RecognizeOptions& options) = 0;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_PIPELINE_H_
