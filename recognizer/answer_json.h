// The engine's JSON answer to one recognition: what the caller of the C
// interface receives (version 2, data_type "alpr_results").
#ifndef PELORIN_RECOGNIZER_ANSWER_JSON_H_
#define PELORIN_RECOGNIZER_ANSWER_JSON_H_

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognizer/pipeline.h"

namespace pelorin::recognizer {

struct Answer {
  int64_t epoch_time_ms = 0;
  int img_width = 0;   // 0 when no picture could be read
  int img_height = 0;
  double processing_time_ms = 0;
  cv::Rect region_of_interest;  // the searched rectangle; an empty one is listed as none
  int requested_topn = 10;
  // Corners already in pixels of the submitted picture.
  std::vector<PlateReading> plates;
  // Why the recognition failed (too large, not a picture, corrupt, not
  // loaded); empty when it did not. Written as an "error" member.
  std::string error;
};

// The JSON text of `answer`. Plates are written best first (stable for equal
// confidence), each with at most requested_topn candidates; a plate without
// candidates has nothing to report and is left out. Numbers use '.' whatever
// the locale; non-finite numbers are written as 0.
std::string WriteAnswerJson(const Answer& answer);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_ANSWER_JSON_H_
