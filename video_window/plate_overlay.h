// What DetectPlates shows of one recognition: the status text, the rule for
// listing a plate, and the plate's label and outline drawn into the frame.
#ifndef PELORIN_VIDEO_WINDOW_PLATE_OVERLAY_H_
#define PELORIN_VIDEO_WINDOW_PLATE_OVERLAY_H_

#include <string>

#include <QString>

#include "pelorin/openalpr_result.h"

namespace cv {
class Mat;
}

namespace pelorin::window {

// Plates read with a confidence above this (not equal) are listed.
inline constexpr float kListingConfidence = 90.0f;

// "Время обработки: 1234.57 мс": two decimals and a full stop whatever the
// locale, no digit grouping.
QString FormatProcessingTime(float milliseconds);

inline bool ShouldList(float confidence) { return confidence > kListingConfidence; }

// The plate's text as drawn: one byte per character, '?' where the drawing
// font has no glyph.
std::string DrawableText(const std::string& utf8_plate);

// Draws the plate's text 35 pixels above corner 0 and its outline 0-1-2-3-0
// in yellow; OpenCV clips what falls outside. `bottom_up` says the image's
// first row in memory is its bottom row; the corners are then taken as
// counted from the top of the picture, and the text is drawn to read upright
// once the picture is shown upright.
void DrawPlate(cv::Mat& image, const TOpenALPRPlate& plate, bool bottom_up);

}  // namespace pelorin::window

#endif  // PELORIN_VIDEO_WINDOW_PLATE_OVERLAY_H_
