// Bitmap: an in-memory picture of the binding, the form in which pictures
// reach RecognizeBitmap and SetMask. Rows are padded to four bytes, row 0 is
// the top row; 1-, 4- and 8-bit bitmaps carry a palette.
//
// A Bitmap owns its pixels. Resizing or changing the pixel format discards the
// old pixels (the new ones are zero). Throws std::length_error for sizes whose
// pixels would not fit in memory and std::invalid_argument for negative
// sizes; the bitmap is unchanged then. Not thread-safe.
#ifndef PELORIN_PELORIN_BITMAP_H_
#define PELORIN_PELORIN_BITMAP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorin {

enum class PixelFormat {
  kDevice,  // the display's own format; stored as 32 bits per pixel
  k1Bit,
  k4Bit,
  k8Bit,
  k15Bit,  // 5-5-5, two bytes per pixel
  k16Bit,  // 5-6-5, two bytes per pixel
  k24Bit,  // blue, green, red
  k32Bit,  // blue, green, red, fourth byte
  kCustom,  // a layout of its own; stored as 32 bits per pixel
};

// Bits one pixel takes in the bitmap's rows.
int StorageBitsPerPixel(PixelFormat format);

struct PaletteEntry {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

class Bitmap {
 public:
  Bitmap() = default;  // 0 x 0, 24 bits per pixel
  Bitmap(int32_t width, int32_t height, PixelFormat format);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  PixelFormat Format() const { return format_; }
  // Bytes from the start of one row to the start of the next.
  size_t Stride() const { return stride_; }

  void SetSize(int32_t width, int32_t height);
  // Changes the format; 1-, 4- and 8-bit formats get a grey palette.
  void SetPixelFormat(PixelFormat format);

  // The pixels of row y (0 = top). Throws std::out_of_range outside 0..Height-1.
  uint8_t* Row(int32_t y);
  const uint8_t* Row(int32_t y) const;

  // Colours of the indices of 1-, 4- and 8-bit bitmaps; empty for others.
  const std::vector<PaletteEntry>& Palette() const { return palette_; }
  std::vector<PaletteEntry>& Palette() { return palette_; }

 private:
  void Reallocate(int32_t width, int32_t height, PixelFormat format);

  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelFormat format_ = PixelFormat::k24Bit;
  size_t stride_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<PaletteEntry> palette_;
};

// The pixels of a bitmap as the engine takes them: rows of exactly
// width x bytes_per_pixel bytes, no padding, top row first.
struct PixelStream {
  std::vector<unsigned char> pixels;
  int32_t bytes_per_pixel = 0;
};

// Bytes per pixel that the engine is given for a bitmap of this format:
// 8 -> 1, 16 -> 2, 24 -> 3, 32 -> 4. Every other format (device, 1, 4 and
// 15 bits, custom) throws std::runtime_error("Unsupported bitmap format").
int32_t EngineBytesPerPixel(PixelFormat format);

// Packs the bitmap's pixels for the engine. A null bitmap gives an empty
// stream with 0 bytes per pixel. The format is checked before the size, so an
// empty bitmap in a refused format still throws.
PixelStream BitmapToPixelStream(const Bitmap* bitmap);

}  // namespace pelorin

#endif  // PELORIN_PELORIN_BITMAP_H_
