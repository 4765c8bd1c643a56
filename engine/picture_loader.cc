/*
 * Loads BMP and JPEG pictures into bitmaps. The lower-cased file extension picks a decoder, the
 * file is read whole into memory, and the decoder works on those bytes. The BMP path has the
 * layout checked first and then copies palette and rows itself, while the JPEG path drives a
 * decoder object that writes each row directly into the bitmap. Decoding errors are thrown again
 * with the file name added.
 */
#include "engine/picture_loader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/file_bytes.h"
#include "picture/bmp_layout.h"
#include "picture/jpeg_decoder.h"

namespace pelorin {

namespace {

[[noreturn]] void BmpError(const std::string& what) { throw std::runtime_error("Invalid BMP data: " + what); }
[[noreturn]] void JpegError(const std::string& what) { throw std::runtime_error("Invalid JPEG data: " + what); }

[[noreturn]] void TooLarge(const char* kind, int64_t width, int64_t height) {
  throw std::runtime_error(std::string(kind) + " picture too large: " + std::to_string(width) + " x " +
                           std::to_string(height));
}

PixelFormat BitmapFormat(BmpPixels pixels) {
  switch (pixels) {
    case BmpPixels::k1Bit: return PixelFormat::k1Bit;
    case BmpPixels::k4Bit: return PixelFormat::k4Bit;
    case BmpPixels::k8Bit: return PixelFormat::k8Bit;
    case BmpPixels::k15Bit: return PixelFormat::k15Bit;
    case BmpPixels::k16Bit: return PixelFormat::k16Bit;
    case BmpPixels::k24Bit: return PixelFormat::k24Bit;
    case BmpPixels::k32Bit: return PixelFormat::k32Bit;
  }
  // Reached only by a value outside the enumeration, since every case above returns.
  throw std::logic_error("unknown BMP pixel layout");
}

// Keeps the dot in its answer: "x.tar.BMP" gives ".bmp". A dot before the last slash belongs to a
// directory, so "/a.b/photo" gives an empty string.
std::string LowerExtension(const std::string& file_name) {
  const size_t slash = file_name.find_last_of('/');
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = file_name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

Bitmap DecodeBmp(std::span<const uint8_t> d) {
  const BmpCheck check = ReadBmpLayout(d, static_cast<int64_t>(kMaxPicturePixels));
  // Tested ahead of the other faults so that the message can give the picture's size.
  if (check.fault == PictureFault::kTooLarge) TooLarge("BMP", check.layout.width, check.layout.height);
  if (check.fault != PictureFault::kNone) BmpError(check.error);
  const BmpLayout& layout = check.layout;
  Bitmap bitmap(layout.width, layout.height, BitmapFormat(layout.pixels));
  if (layout.bits <= 8) {
    auto& palette = bitmap.Palette();
    // A file may list fewer colours than the bitmap's palette holds; the rest keep this default.
    std::fill(palette.begin(), palette.end(), PaletteEntry{});
    for (size_t i = 0; i < layout.palette_count; ++i) {
      // Entries are spaced by the file's own entry size: with 4 bytes each, entry 2 starts 8 bytes
      // after palette_at.
      const size_t at = layout.palette_at + i * layout.palette_entry_size;
      palette[i] = PaletteEntry{d[at], d[at + 1], d[at + 2], 0};
    }
  }
  // Both pad rows to four bytes; the layout checked the file's rows.
  if (bitmap.Stride() != layout.stride) throw std::logic_error("BMP rows and bitmap rows differ");
  for (int32_t row = 0; row < bitmap.Height() && layout.stride != 0; ++row) {
    // Bottom-up files store the last row first: with a height of 3, file row 0 goes to bitmap row
    // 2.
    const int32_t target = layout.top_down ? row : bitmap.Height() - 1 - row;
    std::memcpy(bitmap.Row(target), d.data() + layout.pixels_at + static_cast<size_t>(row) * layout.stride,
                layout.stride);
  }
  return bitmap;
}

Bitmap DecodeJpeg(std::span<const uint8_t> data) {
  JpegDecoder decoder(data, static_cast<int64_t>(kMaxPicturePixels));
  // The decoder is used in a fixed order: header, start, one read per row, finish. The colours are
  // known only after the header.
  if (!decoder.ReadHeader()) JpegError(decoder.message());
  const bool grey = decoder.colours() == JpegColours::kGrey;
  // The pixel kind chosen here must match the bitmap's format below, one byte per pixel for grey
  // and three for colour, because ReadRow writes straight into the bitmap's rows.
  if (!decoder.Start(grey ? JpegPixels::kGrey : JpegPixels::kBgr)) {
    if (decoder.fault() == PictureFault::kTooLarge) TooLarge("JPEG", decoder.width(), decoder.height());
    JpegError(decoder.message());
  }
  Bitmap bitmap(decoder.width(), decoder.height(), grey ? PixelFormat::k8Bit : PixelFormat::k24Bit);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    if (!decoder.ReadRow(bitmap.Row(y))) JpegError(decoder.message());
  }
  // A failure at the end still discards the picture, although all its rows have been read.
  if (!decoder.Finish()) JpegError(decoder.message());
  return bitmap;
}

Bitmap LoadPicture(const std::string& file_name) {
  const std::string extension = LowerExtension(file_name);
  // Chosen before the file is opened, so an unknown extension is reported without any reading.
  Bitmap (*decode)(std::span<const uint8_t>) = nullptr;
  if (extension == ".bmp") {
    decode = DecodeBmp;
  } else if (extension == ".jpg" || extension == ".jpeg") {
    decode = DecodeJpeg;
  } else {
    throw std::runtime_error("Unknown picture file extension \"" + extension + "\" of \"" + file_name + "\"");
  }
  // Kept outside the try block, so errors from reading the file pass through unchanged.
  const std::vector<uint8_t> bytes = pelorin::ReadPictureFile(file_name);
  try {
    return decode(bytes);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) + " in \"" + file_name + "\"");
  }
}

}  // namespace pelorin
