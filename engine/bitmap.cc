/*
 * Keeps pixels in one block of rows padded to 32-bit words, with a palette for the 1, 4 and 8 bit
 * formats. The constructor, SetSize and SetPixelFormat all go through Reallocate, which builds the
 * new storage before it gives up the old. BitmapToPixelStream copies the rows out without their
 * padding, for the formats that EngineBytesPerPixel accepts.
 */
#include "pelorin/bitmap.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace pelorin {

namespace {

// A bitmap larger than this is refused rather than risked.
constexpr size_t kMaxPixelBytes = size_t{1} << 30;

size_t PaletteSize(PixelFormat format) {
  switch (format) {
    case PixelFormat::k1Bit:
      return 2;
    case PixelFormat::k4Bit:
      return 16;
    case PixelFormat::k8Bit:
      return 256;
    default:
      return 0;
  }
}

std::vector<PaletteEntry> GreyPalette(size_t size) {
  std::vector<PaletteEntry> palette(size);
  for (size_t i = 0; i < size; ++i) {
    // Even steps from black to white: with 16 entries each step is 255 / 15 = 17, so entry 1 is 17
    // and entry 15 is 255. Two entries give 0 and 255.
    auto level = static_cast<uint8_t>(size > 1 ? i * 255 / (size - 1) : 0);
    palette[i] = PaletteEntry{level, level, level, 0};
  }
  return palette;
}

}  // namespace

int StorageBitsPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::k1Bit:
      return 1;
    case PixelFormat::k4Bit:
      return 4;
    case PixelFormat::k8Bit:
      return 8;
    case PixelFormat::k15Bit:
    case PixelFormat::k16Bit:
      return 16;
    case PixelFormat::k24Bit:
      return 24;
    case PixelFormat::kDevice:
    case PixelFormat::k32Bit:
    case PixelFormat::kCustom:
      return 32;
  }
  return 32;
}

Bitmap::Bitmap(int32_t width, int32_t height, PixelFormat format) { Reallocate(width, height, format); }

void Bitmap::SetSize(int32_t width, int32_t height) {
  // An unchanged size keeps the pixels; any other size discards them for a zeroed block.
  if (width == width_ && height == height_) return;
  Reallocate(width, height, format_);
}

void Bitmap::SetPixelFormat(PixelFormat format) {
  // The palette's length counts too, so a palette that does not fit the format is rebuilt even
  // when the format stays the same.
  if (format == format_ && palette_.size() == PaletteSize(format)) return;
  Reallocate(width_, height_, format);
}

void Bitmap::Reallocate(int32_t width, int32_t height, PixelFormat format) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  }
  const auto bits = static_cast<size_t>(StorageBitsPerPixel(format));
  // Rows padded to whole 32-bit words.
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  // Dividing the limit avoids a product that could overflow, and the test for zero height guards
  // the division. A 24-bit row of width 5 has 120 bits, so its stride is 16 bytes.
  if (height != 0 && stride > kMaxPixelBytes / static_cast<size_t>(height)) {
    throw std::length_error("Bitmap too large: " + std::to_string(width) + " x " + std::to_string(height));
  }
  // Both vectors are complete before a member changes, so a failed allocation leaves the bitmap as
  // it was.
  std::vector<uint8_t> pixels(stride * static_cast<size_t>(height));
  // A mere resize keeps the present palette; a new format starts with greys.
  std::vector<PaletteEntry> palette =
      format == format_ && palette_.size() == PaletteSize(format) ? palette_ : GreyPalette(PaletteSize(format));
  pixels_ = std::move(pixels);
  palette_ = std::move(palette);
  width_ = width;
  height_ = height;
  format_ = format;
  stride_ = stride;
}

uint8_t* Bitmap::Row(int32_t y) {
  // The cast to const selects the other overload; without it this method would call itself.
  return const_cast<uint8_t*>(static_cast<const Bitmap*>(this)->Row(y));
}

const uint8_t* Bitmap::Row(int32_t y) const {
  if (y < 0 || y >= height_) {
    throw std::out_of_range("Bitmap row " + std::to_string(y) + " out of range 0.." + std::to_string(height_ - 1));
  }
  return pixels_.data() + static_cast<size_t>(y) * stride_;
}

int32_t EngineBytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::k8Bit:
      return 1;
    case PixelFormat::k16Bit:
      return 2;
    case PixelFormat::k24Bit:
      return 3;
    case PixelFormat::k32Bit:
      return 4;
    default:
      throw std::runtime_error("Unsupported bitmap format");
  }
}

PixelStream BitmapToPixelStream(const Bitmap* bitmap) {
  PixelStream stream;
  if (bitmap == nullptr) return stream;
  stream.bytes_per_pixel = EngineBytesPerPixel(bitmap->Format());
  const size_t row_bytes = static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(stream.bytes_per_pixel);
  stream.pixels.resize(row_bytes * static_cast<size_t>(bitmap->Height()));
  // An empty row is skipped, as memcpy must not be given the null pointers that empty vectors may
  // return.
  for (int32_t y = 0; y < bitmap->Height() && row_bytes != 0; ++y) {
    std::memcpy(stream.pixels.data() + static_cast<size_t>(y) * row_bytes, bitmap->Row(y), row_bytes);
  }
  return stream;
}

}  // namespace pelorin
