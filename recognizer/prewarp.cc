/*
 * Turns one line of camera settings into a 3x3 matrix that warps a picture's pixel positions.
 * ParsePrewarp checks the text and fills a Prewarp; PrewarpHomography sends the corners of the
 * calibrated picture through a virtual camera and fits the matrix to the four point pairs. Neither
 * says why it failed: the first gives nullopt, the second an empty matrix, so callers test for
 * both.
 */
#include "recognizer/prewarp.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<double> Number(std::string_view text) {
  text = Trim(text);
  // from_chars takes a minus sign but no plus, so +5 would otherwise be refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole field must be used up, so 12px fails; from_chars also reads inf and nan, which must
  // not reach the matrix.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Prewarp> ParsePrewarp(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    size_t comma = text.find(',');
    // Without a comma left, substr takes the rest: an empty text gives one empty field, which the
    // count below refuses.
    fields.push_back(Trim(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (fields.size() != 10 || fields[0] != "planar") return std::nullopt;
  double values[9];
  for (size_t i = 0; i < 9; ++i) {
    std::optional<double> value = Number(fields[i + 1]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  // Sizes beyond any camera's are refused before they become ints.
  if (values[0] < 1 || values[1] < 1 || values[0] > 100000 || values[1] > 100000) return std::nullopt;
  // The cast to int would silently cut 1280.5 to 1280.
  if (values[0] != std::floor(values[0]) || values[1] != std::floor(values[1])) return std::nullopt;
  Prewarp prewarp;
  prewarp.width = static_cast<int>(values[0]);
  prewarp.height = static_cast<int>(values[1]);
  prewarp.rotation_x = values[2];
  prewarp.rotation_y = values[3];
  prewarp.rotation_z = values[4];
  prewarp.stretch_x = values[5];
  prewarp.dist = values[6];
  prewarp.pan_x = values[7];
  prewarp.pan_y = values[8];
  if (prewarp.stretch_x <= 0 || prewarp.dist <= 0) return std::nullopt;
  return prewarp;
}

cv::Mat PrewarpHomography(const Prewarp& prewarp, cv::Size size) {
  if (size.width <= 0 || size.height <= 0) return {};
  const double w = prewarp.width;
  const double h = prewarp.height;
  const double to_rad = std::numbers::pi / 180.0;
  const double ax = prewarp.rotation_x * to_rad;
  const double ay = prewarp.rotation_y * to_rad;
  const double az = prewarp.rotation_z * to_rad;
  cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
  cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
  cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  cv::Matx33d rotation = rz * ry * rx;

  // The picture lies in the plane z = 0 centred on the axis; the camera sits
  // at distance `dist` and projects with focal length `dist`, so without
  // rotation the picture maps onto itself.
  const cv::Point2d corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  for (const cv::Point2d& corner : corners) {
    cv::Vec3d plane((corner.x - w / 2) * prewarp.stretch_x, corner.y - h / 2, 0);
    cv::Vec3d seen = rotation * plane;
    double depth = seen[2] + prewarp.dist;
    // Depth changes linearly across the plane, so four corners in front of the camera mean the
    // whole picture is. At or behind it, the division below would blow up or mirror the point.
    if (depth <= 1e-6 * prewarp.dist) return {};
    // With w = 1280 and dist = 1000, a corner turned to x = 600, z = 200 lands at 1000 * 600 /
    // 1200 + 640 = 1140, before the pan.
    double x = prewarp.dist * seen[0] / depth + w / 2 + prewarp.pan_x;
    double y = prewarp.dist * seen[1] / depth + h / 2 + prewarp.pan_y;
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    from.emplace_back(static_cast<float>(corner.x), static_cast<float>(corner.y));
    to.emplace_back(static_cast<float>(x), static_cast<float>(y));
  }
  cv::Mat homography = cv::getPerspectiveTransform(from, to);
  // Mapping results back needs the inverse, which a determinant near 0 does not allow.
  if (homography.empty() || std::abs(cv::determinant(homography)) < 1e-12) return {};
  // Pictures of another size are scaled into the calibrated frame and back.
  cv::Mat scale = (cv::Mat_<double>(3, 3) << size.width / w, 0, 0, 0, size.height / h, 0, 0, 0, 1);
  // Applied right to left: with width 1280 calibrated and 640 given, x = 320 becomes 640, is
  // warped, and the outcome is halved again.
  cv::Mat result = scale * homography * scale.inv();
  if (!cv::checkRange(result)) return {};
  return result;
}

}  // namespace pelorin::recognizer
