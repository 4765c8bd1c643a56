#include "service/camera_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "base/settings.h"
#include "service/log.h"

namespace pelorin::service {
namespace {

constexpr double kMaxPixel = 100000;

std::string InQuotes(const std::string& text) { return "\"" + Quoted(text, 100) + "\""; }

struct Number {
  double value = 0;
  bool fraction = false;  // written with a point
};

// Digits, with at most one point: no sign, no exponent, no spaces, so that
// every accepted text means one thing.
std::optional<Number> ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  const auto points = std::count(text.begin(), text.end(), '.');
  if (points > 1 || text.find_first_of("0123456789") == std::string::npos) return std::nullopt;
  const std::optional<double> value = ParseDoubleValue(text);
  if (!value) return std::nullopt;
  return Number{*value, points == 1};
}

std::vector<std::string> Split(const std::string& text, const std::string& separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (separators.find(c) != std::string::npos) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Numbers of one setting: all pixels or all fractions, each in range.
std::optional<std::vector<double>> ParseNumbers(const std::vector<std::string>& texts, bool* fractions,
                                                std::string* error) {
  std::vector<double> values;
  int with_point = 0;
  for (const std::string& text : texts) {
    const std::optional<Number> number = ParseNumber(text);
    if (!number) {
      *error = InQuotes(text) + " is not a number (digits, and a point for a fraction)";
      return std::nullopt;
    }
    with_point += number->fraction ? 1 : 0;
    values.push_back(number->value);
  }
  if (with_point != 0 && with_point != static_cast<int>(values.size())) {
    *error = "mixes pixels and fractions (every number has a point, or none has)";
    return std::nullopt;
  }
  *fractions = with_point != 0;
  const double limit = *fractions ? 1 : kMaxPixel;
  for (double value : values) {
    if (value > limit) {
      *error = *fractions ? "a fraction above 1" : "a pixel beyond 100000";
      return std::nullopt;
    }
  }
  return values;
}

std::optional<bool> ParseFlag(const std::string& text) {
  if (text == "1" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "false" || text == "no") return false;
  return std::nullopt;
}

cv::Point2d Scaled(cv::Point2d point, bool fractions, cv::Size size) {
  return fractions ? cv::Point2d(point.x * size.width, point.y * size.height) : point;
}

}  // namespace


cv::Rect CameraSettings::RoiFor(cv::Size size) const {
  const cv::Rect whole(cv::Point(0, 0), size);
  if (!has_roi) return whole;
  const cv::Point2d from = Scaled({roi[0], roi[1]}, fractions_roi, size);
  const cv::Point2d to = Scaled({roi[0] + roi[2], roi[1] + roi[3]}, fractions_roi, size);
  // Outward to whole pixels, but not past a pixel that rounding missed by a hair.
  constexpr double kHair = 1e-6;
  const cv::Point top_left(static_cast<int>(std::floor(from.x + kHair)), static_cast<int>(std::floor(from.y + kHair)));
  const cv::Point bottom_right(static_cast<int>(std::ceil(to.x - kHair)), static_cast<int>(std::ceil(to.y - kHair)));
  return cv::Rect(top_left, bottom_right) & whole;
}

cv::Mat CameraSettings::MaskFor(cv::Size size) const {
  if (mask.empty() || size.width <= 0 || size.height <= 0) return {};
  std::vector<cv::Point> corners;
  for (const cv::Point2d& corner : mask) {
    const cv::Point2d at = Scaled(corner, fractions_mask, size);
    corners.emplace_back(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
  }
  cv::Mat drawn = cv::Mat::zeros(size, CV_8UC1);
  cv::fillPoly(drawn, std::vector<std::vector<cv::Point>>{corners}, cv::Scalar(255));
  return drawn;
}

CameraSettings ParseCameraSettings(const std::map<std::string, std::string>& fields) {
  CameraSettings settings;
  const auto refuse = [&](const std::string& why) {
    settings = CameraSettings();
    settings.error = why;
    return settings;
  };
  if (fields.size() > kMaxCameraSettings) return refuse("more than " + std::to_string(kMaxCameraSettings) + " settings");
  for (const auto& [key, value] : fields) {
    std::string error;
    if (key == "once") {
      const std::optional<bool> once = ParseFlag(value);
      if (!once) return refuse("setting once: " + InQuotes(value) + " is not 1, 0, true or false");
      settings.once = *once;
    } else if (key == "roi") {
      const std::vector<std::string> parts = Split(value, ", ");
      if (parts.size() != 4) return refuse("setting roi: " + InQuotes(value) + " is not x,y,width,height");
      const std::optional<std::vector<double>> numbers = ParseNumbers(parts, &settings.fractions_roi, &error);
      if (!numbers) return refuse("setting roi: " + error);
      const std::vector<double>& n = *numbers;
      if (n[2] <= 0 || n[3] <= 0) return refuse("setting roi: an empty rectangle");
      settings.roi = cv::Vec4d(n[0], n[1], n[2], n[3]);
      settings.has_roi = true;
    } else if (key == "mask") {
      const std::vector<std::string> points = Split(value, " ;");
      if (points.size() < 3 || points.size() > kMaxMaskCorners) {
        return refuse("setting mask: a polygon of 3 to " + std::to_string(kMaxMaskCorners) +
                      " corners \"x,y x,y x,y ...\" is wanted");
      }
      std::vector<std::string> texts;
      for (const std::string& point : points) {
        const std::vector<std::string> xy = Split(point, ",");
        if (xy.size() != 2 || point.front() == ',' || point.back() == ',') {
          return refuse("setting mask: " + InQuotes(point) + " is not a corner x,y");
        }
        texts.insert(texts.end(), xy.begin(), xy.end());
      }
      const std::optional<std::vector<double>> numbers = ParseNumbers(texts, &settings.fractions_mask, &error);
      if (!numbers) return refuse("setting mask: " + error);
      for (size_t i = 0; i + 1 < numbers->size(); i += 2) settings.mask.emplace_back((*numbers)[i], (*numbers)[i + 1]);
    } else {
      return refuse("unknown setting " + InQuotes(key) + " (once, roi and mask are known)");
    }
  }
  settings.fields = fields;
  return settings;
}

namespace {

// KEYS: settings. ARGV: most fields, longest text. 1: too many fields,
// 2: a text too long; else the fields and values. Only HGETALL, which the
// worker's ACL grants (docs/service.md): the hash is looked at inside Redis
// and a huge one never crosses the wire.
constexpr const char* kReadSettingsScript =
    "local all = redis.call('HGETALL', KEYS[1])\n"
    "if #all > 2 * tonumber(ARGV[1]) then return 1 end\n"
    "for _, text in ipairs(all) do\n"
    "  if #text > tonumber(ARGV[2]) then return 2 end\n"
    "end\n"
    "return all";

}  // namespace

CameraSettings ReadCameraSettings(RedisClient& redis, const std::string& key, int64_t max_field_bytes) {
  Reply reply =
      redis.Eval(kReadSettingsScript, {key}, {std::to_string(kMaxCameraSettings), std::to_string(max_field_bytes)});
  if (IsError(reply.get())) throw std::runtime_error("reading " + key + ": " + ErrorText(reply.get()));
  CameraSettings refused;
  if (reply && reply->type == REDIS_REPLY_INTEGER) {
    refused.error = reply->integer == 1 ? "more than " + std::to_string(kMaxCameraSettings) + " settings"
                               : "a setting longer than " + std::to_string(max_field_bytes) + " bytes";
    return refused;
  }
  std::map<std::string, std::string> fields;
  for (size_t i = 0; reply && reply->type == REDIS_REPLY_ARRAY && i + 1 < reply->elements; i += 2) {
    fields[Text(reply->element[i])] = Text(reply->element[i + 1]);
  }
  return ParseCameraSettings(fields);
}

}  // namespace pelorin::service
