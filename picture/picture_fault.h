// Why the picture core refused a file: broken or unsupported data, or more
// pixels than the caller's cap. The decoders' callers word their own
// messages; PictureTooLarge is the wording of the engine's answers.
#ifndef PELORIN_PICTURE_PICTURE_FAULT_H_
#define PELORIN_PICTURE_PICTURE_FAULT_H_

#include <cstdint>
#include <string>

namespace pelorin {

enum class PictureFault { kNone, kCorrupt, kTooLarge };

// "picture too large: <width> x <height> pixels, more than <max_pixels>"
std::string PictureTooLarge(int64_t width, int64_t height, int64_t max_pixels);

// Whether width x height exceeds max_pixels, without overflow for any sides.
bool MorePixelsThan(int64_t width, int64_t height, int64_t max_pixels);

}  // namespace pelorin

#endif  // PELORIN_PICTURE_PICTURE_FAULT_H_
