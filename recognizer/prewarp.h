// Prewarp: a planar perspective correction applied to the picture before
// detection, for cameras that see the road at an angle. Plates found in the
// warped picture are mapped back, so answers stay in submitted pixels.
//
// Text form (one line, fields separated by commas, blanks allowed):
//   planar,<width>,<height>,<rotationx>,<rotationy>,<rotationz>,<stretchx>,<dist>,<panx>,<pany>
// width, height: the picture size the values were chosen for (> 0); other
//   sizes are scaled to it.
// rotationx/y/z: degrees, turning the picture plane about the horizontal,
//   vertical and viewing axes (in that order: x first).
// stretchx: horizontal scale (> 0), 1 = none.
// dist: distance of the virtual camera from the plane in pixels of `width`
//   (> 0); smaller means stronger perspective.
// panx, pany: shift in pixels after the warp.
// The empty text turns prewarp off; so does any text not of this form.
#ifndef PELORIN_RECOGNIZER_PREWARP_H_
#define PELORIN_RECOGNIZER_PREWARP_H_

#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

namespace pelorin::recognizer {

struct Prewarp {
  int width = 0;
  int height = 0;
  double rotation_x = 0;
  double rotation_y = 0;
  double rotation_z = 0;
  double stretch_x = 1;
  double dist = 1;
  double pan_x = 0;
  double pan_y = 0;
};

// nullopt when the text is empty or malformed (wrong kind, field count,
// a field that is not wholly a finite number, width/height/stretch/dist <= 0).
std::optional<Prewarp> ParsePrewarp(std::string_view text);

// The 3x3 homography (CV_64F) taking a point of a picture of `size` to the
// warped picture of the same size. Empty when the warp is degenerate
// (a corner maps behind the camera or the map is not invertible).
cv::Mat PrewarpHomography(const Prewarp& prewarp, cv::Size size);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_PREWARP_H_
