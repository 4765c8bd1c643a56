/*
 * Builds the refusal text and tests sides against a pixel cap.
 */
#include "picture/picture_fault.h"

namespace pelorin {

std::string PictureTooLarge(int64_t width, int64_t height, int64_t max_pixels) {
  return "picture too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
         std::to_string(max_pixels);
}

bool MorePixelsThan(int64_t width, int64_t height, int64_t max_pixels) {
  if (width <= 0 || height <= 0) return max_pixels < 0;
  // Division cannot overflow: 5 x 3 against 14 gives 3 > 2, true.
  return height > max_pixels / width;
}

}  // namespace pelorin
