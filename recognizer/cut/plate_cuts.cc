#include "recognizer/cut/plate_cuts.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

// Maps an out_w x out_h picture onto the rectangle of half sizes half_w,
// half_h around the row's centre, along the row: the warp both cuts use.
cv::Mat RowToPictureTransform(const RowFrame& f, float half_w, float half_h, int out_w, int out_h) {
  cv::Point2f dst[3] = {{0, 0}, {static_cast<float>(out_w), 0}, {0, static_cast<float>(out_h)}};
  cv::Point2f src[3] = {f.centre - half_w * f.along - half_h * f.across,
                        f.centre + half_w * f.along - half_h * f.across,
                        f.centre - half_w * f.along + half_h * f.across};
  return cv::getAffineTransform(dst, src);
}

}  // namespace

RowFrame FrameOf(const TextRow& row, float to_picture) {
  RowFrame f;
  float angle = std::atan(row.slope);
  f.along = {std::cos(angle), std::sin(angle)};
  f.across = {-f.along.y, f.along.x};
  float cx = (row.Left() + row.Right()) / 2.0f;
  f.centre = cv::Point2f(cx, row.slope * cx + row.offset) * to_picture;
  f.half_length = (row.Right() - row.Left()) / 2.0f / std::cos(angle) * to_picture;
  f.char_height = row.char_height * to_picture;
  return f;
}

cv::Mat StraightenRow(const cv::Mat& grey, const TextRow& row, const RowFrame& f, float to_picture,
                      int char_height, float keep_gaps_below) {
  if (!(f.char_height > 0)) return cv::Mat();
  const float half_w = f.half_length + 0.2f * f.char_height;
  const float half_h = 0.5f * f.char_height * 1.3f;
  const float k = static_cast<float>(char_height) / f.char_height;
  const int out_w = std::max(1, static_cast<int>(std::lround(2 * half_w * k)));
  const int out_h = std::max(1, static_cast<int>(std::lround(2 * half_h * k)));
  if (out_w > 4000 || out_h > 400) return cv::Mat();
  cv::Mat to_source = RowToPictureTransform(f, half_w, half_h, out_w, out_h);
  cv::Mat line;
  cv::warpAffine(grey, line, to_source, cv::Size(out_w, out_h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  if (!row.dark_text) cv::bitwise_not(line, line);
  cv::normalize(line, line, 0, 255, cv::NORM_MINMAX);

  cv::Mat to_line;
  cv::invertAffineTransform(to_source, to_line);
  cv::Mat keep = cv::Mat::zeros(line.size(), CV_8UC1);
  const float grow = 0.08f * static_cast<float>(char_height);
  std::vector<cv::Rect> boxes;
  for (const cv::Rect& r : row.chars) {
    std::vector<cv::Point2f> box = {{float(r.x), float(r.y)}, {float(r.br().x), float(r.y)},
                                    {float(r.br().x), float(r.br().y)}, {float(r.x), float(r.br().y)}};
    for (cv::Point2f& p : box) p *= to_picture;
    cv::transform(box, box, to_line);
    float x0 = box[0].x, x1 = box[0].x, y0 = box[0].y, y1 = box[0].y;
    for (const cv::Point2f& p : box) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    boxes.emplace_back(cv::Point(static_cast<int>(x0 - grow), static_cast<int>(y0 - grow)),
                       cv::Point(static_cast<int>(std::ceil(x1 + grow)), static_cast<int>(std::ceil(y1 + grow))));
  }
  const cv::Rect whole(0, 0, line.cols, line.rows);
  for (size_t i = 0; i < boxes.size(); ++i) {
    keep(boxes[i] & whole).setTo(255);
    // Between neighbours, keep the band too unless the gap is wide enough to
    // hold an emblem or a separator rather than a missed character part.
    if (i + 1 < boxes.size()) {
      int gap = boxes[i + 1].x - boxes[i].br().x;
      if (static_cast<float>(gap) < keep_gaps_below * static_cast<float>(char_height)) {
        cv::Rect band(cv::Point(boxes[i].br().x, std::min(boxes[i].y, boxes[i + 1].y)),
                      cv::Point(boxes[i + 1].x, std::max(boxes[i].br().y, boxes[i + 1].br().y)));
        keep(band & whole).setTo(255);
      }
    }
  }
  line.setTo(255, keep == 0);
  const int pad = char_height / 3;
  cv::copyMakeBorder(line, line, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255));
  return line;
}

cv::Mat CropRow(const cv::Mat& grey, const RowFrame& f, float margin, float plate_share,
               const PlateGeometry& geometry) {
  if (!(f.char_height > 0)) return cv::Mat();
  // At least the plate's width: characters the row missed at its ends are
  // then still read, and the network learnt on whole plates.
  const float plate_w = plate_share * f.char_height / geometry.char_height_ratio * geometry.aspect;
  const float half_w = std::max(f.half_length + margin * f.char_height, plate_w / 2);
  const float half_h = 0.5f * f.char_height + margin * f.char_height;
  // Characters about 24 pixels tall keep detail the network's 32-pixel input needs.
  const float k = std::min(1.0f, 24.0f / f.char_height);
  const int out_w = std::max(1, static_cast<int>(std::lround(2 * half_w * k)));
  const int out_h = std::max(1, static_cast<int>(std::lround(2 * half_h * k)));
  if (out_w > 4000 || out_h > 400) return cv::Mat();
  cv::Mat crop;
  cv::warpAffine(grey, crop, RowToPictureTransform(f, half_w, half_h, out_w, out_h), cv::Size(out_w, out_h),
                 cv::INTER_AREA | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  return crop;
}

// Loosely cut, as the reader learnt plates.
cv::Mat CropBox(const cv::Mat& grey, const cv::Rect& box, float margin_x, float margin_y) {
  const int dx = static_cast<int>(std::lround(margin_x * static_cast<float>(box.width)));
  const int dy = static_cast<int>(std::lround(margin_y * static_cast<float>(box.height)));
  cv::Rect grown(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy);
  grown &= cv::Rect(0, 0, grey.cols, grey.rows);
  if (grown.width < 4 || grown.height < 4) return cv::Mat();
  return grey(grown);
}

PlateCorners CornersAround(const RowFrame& f, const PlateGeometry& geometry, cv::Size picture) {
  const float height = f.char_height / geometry.char_height_ratio;
  const float width = std::max(2 * f.half_length + f.char_height, height * geometry.aspect);
  const cv::Point2f a = f.along * (width / 2), c = f.across * (height / 2);
  const cv::Point2f points[4] = {f.centre - a - c, f.centre + a - c, f.centre + a + c, f.centre - a + c};
  PlateCorners corners;
  for (int i = 0; i < 4; ++i) {
    corners[i] = cv::Point(std::clamp(static_cast<int>(std::lround(points[i].x)), 0, picture.width - 1),
                           std::clamp(static_cast<int>(std::lround(points[i].y)), 0, picture.height - 1));
  }
  return corners;
}

cv::Rect RowSearchArea(const cv::Rect& box, double scale, cv::Size small) {
  const double grow_x = 0.25 * box.width, grow_y = 0.5 * box.height;
  cv::Rect around(cv::Point(static_cast<int>((box.x - grow_x) * scale), static_cast<int>((box.y - grow_y) * scale)),
                  cv::Point(static_cast<int>(std::ceil((box.br().x + grow_x) * scale)),
                            static_cast<int>(std::ceil((box.br().y + grow_y) * scale))));
  return around & cv::Rect(0, 0, small.width, small.height);
}

bool OnAnyBox(const TextRow& row, const std::vector<FoundPlate>& boxes, double scale) {
  cv::Rect bounds = row.chars.front();
  for (const cv::Rect& c : row.chars) bounds |= c;
  const cv::Rect in_picture(cv::Point(static_cast<int>(bounds.x / scale), static_cast<int>(bounds.y / scale)),
                            cv::Point(static_cast<int>(std::ceil(bounds.br().x / scale)),
                                      static_cast<int>(std::ceil(bounds.br().y / scale))));
  for (const FoundPlate& box : boxes) {
    if ((in_picture & box.box).area() * 2 > in_picture.area()) return true;
  }
  return false;
}

}  // namespace pelorin::recognizer
