// The geometry between what detection finds and what the readers read: rows
// of characters found on the reduced picture and boxes from the plate
// finder become cuts of the full-size grey picture (rows straightened) and
// the plate's corners in the answer. Pure functions, no state.
#ifndef PELORIN_RECOGNIZER_CUT_PLATE_CUTS_H_
#define PELORIN_RECOGNIZER_CUT_PLATE_CUTS_H_

#include <vector>

#include <opencv2/core.hpp>

#include "recognizer/detect/plate_net.h"
#include "recognizer/detect/text_rows.h"
#include "recognizer/plate_types.h"
#include "recognizer/read/country_data.h"

namespace pelorin::recognizer {

// A row's frame in the full picture: centre, unit vectors along and across
// the characters, half length of the characters and their height.
struct RowFrame {
  cv::Point2f centre, along, across;
  float half_length = 0;
  float char_height = 0;
};

// The frame of a row found on a picture to_picture times smaller than the
// full one.
RowFrame FrameOf(const TextRow& row, float to_picture);

// The row straightened to characters of char_height pixels, dark on light,
// with a white border of char_height / 3. Only the row's character blobs and
// the gaps between them narrower than keep_gaps_below character heights are
// kept: plate borders, screws and emblems read as letters otherwise. Empty
// when the cut would be absurdly large or the row has no height.
cv::Mat StraightenRow(const cv::Mat& grey, const TextRow& row, const RowFrame& frame, float to_picture,
                      int char_height, float keep_gaps_below);

// The row straightened as it looks, with a margin of `margin` character
// heights on every side and at least plate_share of the plate's width from
// the country's geometry, scaled for characters of at most 24 pixels: what
// the plate network reads. Empty when absurdly large or without a height.
cv::Mat CropRow(const cv::Mat& grey, const RowFrame& frame, float margin, float plate_share,
                const PlateGeometry& geometry);

// A found box grown by margin_x of its width on the left and right and
// margin_y of its height at top and bottom, clipped to the picture: a view
// into grey. Empty when less than 4 x 4 pixels are left.
cv::Mat CropBox(const cv::Mat& grey, const cv::Rect& box, float margin_x, float margin_y);

// The plate around a row, from the country's geometry, as corners clamped
// into a picture of the given size.
PlateCorners CornersAround(const RowFrame& frame, const PlateGeometry& geometry, cv::Size picture);

// Where rows are searched around a found box (picture pixels): the box grown
// by a quarter of its width and half its height on each side, in the
// reduced picture (scale: reduced pixels per picture pixel) of size `small`,
// clipped to it.
cv::Rect RowSearchArea(const cv::Rect& box, double scale, cv::Size small);

// Whether most of a row found on the reduced picture (it has characters)
// lies on one of the boxes (picture pixels).
bool OnAnyBox(const TextRow& row, const std::vector<FoundPlate>& boxes, double scale);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_CUT_PLATE_CUTS_H_
