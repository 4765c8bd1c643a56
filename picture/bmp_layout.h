// Where the parts of an uncompressed BMP file lie and what they hold,
// checked against the file's length before any pixel is copied: header
// sizes, bits per pixel, compression and bit-field masks, the palette, and
// every padded pixel row. Sizes are computed without overflow for any value
// a file may hold.
//
// Accepted: BI_RGB, and BI_BITFIELDS with the standard 5-5-5, 5-6-5 and
// 8-8-8 masks, at 1, 4, 8, 16, 24 and 32 bits, bottom-up or top-down, with
// the old core header (12 bytes) or an information header of 40 bytes or
// more. 16-bit files are 5-5-5 unless their masks say 5-6-5.
#ifndef PELORIN_PICTURE_BMP_LAYOUT_H_
#define PELORIN_PICTURE_BMP_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "picture/picture_fault.h"

namespace pelorin {

enum class BmpPixels { k1Bit, k4Bit, k8Bit, k15Bit, k16Bit, k24Bit, k32Bit };

struct BmpLayout {
  int32_t width = 0;   // zero or more
  int32_t height = 0;  // rows, zero or more
  bool top_down = false;
  uint32_t header_size = 0;  // 12 for the core header
  uint32_t bits = 0;         // per stored pixel
  BmpPixels pixels = BmpPixels::k24Bit;
  uint32_t colours_used = 0;  // as declared; 0 when the file names no count
  // Up to 8 bits: the palette entries inside the file, each of
  // palette_entry_size bytes (blue, green, red[, unused]).
  size_t palette_at = 0;
  size_t palette_entry_size = 0;
  size_t palette_count = 0;
  size_t pixels_at = 0;  // the first stored row
  size_t stride = 0;     // bytes per stored row, padded to four
};

struct BmpCheck {
  PictureFault fault = PictureFault::kNone;
  std::string error;  // when kCorrupt: "file too short", "palette truncated", ...
  // Whole when fault is kNone; width and height are also set for kTooLarge.
  BmpLayout layout;
};

// Refuses files with more than max_pixels pixels before looking at their
// palette and rows.
BmpCheck ReadBmpLayout(std::span<const unsigned char> bytes, int64_t max_pixels);

}  // namespace pelorin

#endif  // PELORIN_PICTURE_BMP_LAYOUT_H_
