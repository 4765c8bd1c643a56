/*
 * Turns a recognition into what the window shows: a status text and yellow marks painted straight
 * into the image's pixels. DrawPlate reduces the label to printable ASCII with DrawableText, then
 * maps corners counted from the top of the picture to rows in memory, so the same coordinates
 * serve both row orders. Nothing is kept between calls.
 */
#include "video_window/plate_overlay.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace pelorin::window {

namespace {

const cv::Scalar kOverlayColour(0, 255, 255, 0);  // blue, green, red: yellow
constexpr double kFontScale = 1.1;
constexpr int kTextThickness = 2;
constexpr int kOutlineThickness = 3;
constexpr int kTextRise = 35;

}  // namespace

QString FormatProcessingTime(float milliseconds) {
  // to_chars ignores the locale, unlike printf and QString::arg.
  char digits[64];
  // Even the largest float has 39 digits before the point, so 64 bytes hold it with sign and
  // decimals.
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, static_cast<double>(milliseconds), std::chars_format::fixed, 2);
  const QString number = error == std::errc() ? QString::fromLatin1(digits, static_cast<int>(end - digits)) : "?";
  return QStringLiteral("Время обработки: %1 мс").arg(number);
}

std::string DrawableText(const std::string& utf8_plate) {
  std::string text;
  for (const QChar c : QString::fromStdString(utf8_plate)) {
    if (c.isLowSurrogate()) continue;  // the high half already gave its '?'
    const char16_t code = c.unicode();
    text += code >= 0x20 && code < 0x7F ? static_cast<char>(code) : '?';
  }
  return text;
}

void DrawPlate(cv::Mat& image, const TOpenALPRPlate& plate, bool bottom_up) {
  // Corners come from the engine's answer and may be anything: no overflow.
  auto in_memory = [&](int64_t x, int64_t y) {
    // In a bottom-up image of 480 rows, y 100 becomes row 480 - 1 - 100 = 379.
    const int64_t row = bottom_up ? int64_t{image.rows} - 1 - y : y;
    return cv::Point(static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX)),
                     static_cast<int>(std::clamp<int64_t>(row, INT_MIN, INT_MAX)));
  };
  const TPlateCoordinates& corner = plate.Coordinates;
  // Widening Y before the subtraction keeps a corner near INT_MIN from overflowing.
  cv::putText(image, DrawableText(plate.Plate), in_memory(corner[0].X, int64_t{corner[0].Y} - kTextRise),
              cv::FONT_HERSHEY_SIMPLEX, kFontScale, kOverlayColour, kTextThickness, cv::LINE_AA, bottom_up);
  for (size_t i = 0; i < corner.size(); ++i) {
    const TPlatePoint& from = corner[i];
    // The remainder closes the outline: after corner 3 comes (3 + 1) % 4 = 0.
    const TPlatePoint& to = corner[(i + 1) % corner.size()];
    cv::line(image, in_memory(from.X, from.Y), in_memory(to.X, to.Y), kOverlayColour, kOutlineThickness,
             cv::LINE_8, 0);
  }
}

}  // namespace pelorin::window
