// Encodes bitmaps as JPEG files in memory, the way RecognizeBitmap submits
// them: a 24-bit copy of the bitmap, colour, sequential baseline coding, the
// given quality on the IJG scale, every other setting at libjpeg's defaults.
#ifndef PELORIN_ENGINE_JPEG_ENCODER_H_
#define PELORIN_ENGINE_JPEG_ENCODER_H_

#include <vector>

#include "pelorin/bitmap.h"

namespace pelorin {

inline constexpr int kBitmapJpegQuality = 90;

// The whole JPEG file. A bitmap with no pixels gives an empty buffer.
// Throws std::invalid_argument for a null bitmap, std::runtime_error for a
// bitmap in the custom format and for what libjpeg refuses (for instance a
// side longer than 65500 pixels).
std::vector<unsigned char> EncodeJpeg(const Bitmap* bitmap, int quality = kBitmapJpegQuality);

// A 24-bit (blue, green, red) copy of any bitmap: palette indices looked up,
// 15- and 16-bit pixels widened, the fourth byte of 32-bit pixels dropped.
// Throws std::runtime_error("Unsupported bitmap format") for the custom format.
Bitmap ToBgr24(const Bitmap& bitmap);

}  // namespace pelorin

#endif  // PELORIN_ENGINE_JPEG_ENCODER_H_
