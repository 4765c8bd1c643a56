// A camera's options, from the hash <key prefix>camera:NAME:settings beside
// its registration. A camera with no such hash reads as it always did:
// the URL given to FFmpeg never carries them.
//
// Fields (any other is refused, so that a misspelt one is not ignored):
//   once  "1"/"true" or "0"/"false": a file camera plays once, not in a loop
//   roi   "x,y,w,h": the rectangle searched
//   mask  "x,y x,y x,y ...": a polygon (3 to 64 corners); only inside it
// Numbers are pixels when written without a point and fractions of the
// picture's width and height (0 to 1) when every one has a point; a mix
// is refused. A camera with a refused setting is not read.
#ifndef PELORIN_SERVICE_CAMERA_SETTINGS_H_
#define PELORIN_SERVICE_CAMERA_SETTINGS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "service/redis_client.h"

namespace pelorin::service {

struct CameraSettings {
  bool once = false;
  bool has_roi = false;
  bool fractions_roi = false;
  cv::Vec4d roi;  // x, y, width, height
  bool fractions_mask = false;
  std::vector<cv::Point2d> mask;  // empty: none
  std::string error;              // why they are refused; empty when they are not
  std::map<std::string, std::string> fields;  // as read, to notice a change

  // The searched rectangle on a picture of `size`, clipped to it; the whole
  // picture without a roi. Empty when the roi lies outside the picture.
  cv::Rect RoiFor(cv::Size size) const;
  // The mask as the engine takes it (255 inside the polygon, 0 outside);
  // empty without a polygon.
  cv::Mat MaskFor(cv::Size size) const;
};

inline constexpr size_t kMaxCameraSettings = 16;
inline constexpr size_t kMaxMaskCorners = 64;

// `fields` as read from the settings hash. Pixel values lie within 0 to
// 100000; a roi is at least one pixel (or a non-zero fraction) wide and high.
CameraSettings ParseCameraSettings(const std::map<std::string, std::string>& fields);

// Reads and parses the settings hash at `key` in one round trip: more
// than kMaxCameraSettings fields, or a field or value longer than
// max_field_bytes, is refused without being sent. Throws when Redis fails.
CameraSettings ReadCameraSettings(RedisClient& redis, const std::string& key, int64_t max_field_bytes);

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_CAMERA_SETTINGS_H_
