// The format and pixel size of an encoded picture, read from its file header
// alone (JPEG frame header, PNG IHDR chunk, BMP information header) without
// decoding any pixels. It guards decoders against files that claim a giant
// picture, so it walks a JPEG file's markers exactly as libjpeg does and gives
// up wherever libjpeg would skip bytes or stop.
#ifndef PELORIN_PICTURE_PICTURE_HEADER_H_
#define PELORIN_PICTURE_PICTURE_HEADER_H_

#include <cstdint>
#include <optional>
#include <span>

namespace pelorin {

enum class PictureFormat { kJpeg, kPng, kBmp };

struct PictureHeader {
  PictureFormat format = PictureFormat::kJpeg;
  int32_t width = 0;   // both sides positive
  int32_t height = 0;
  int64_t Pixels() const { return int64_t{width} * height; }
};

// Null when the bytes are none of the three formats, the header is cut short
// or malformed, or a side is not a positive 32-bit size.
std::optional<PictureHeader> ReadPictureHeader(std::span<const unsigned char> bytes);

}  // namespace pelorin

#endif  // PELORIN_PICTURE_PICTURE_HEADER_H_
