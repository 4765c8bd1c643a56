// The pixel size of an encoded image, read from its file header alone
// (JPEG frame header, PNG IHDR chunk, BMP information header) without
// decoding any pixels.
#ifndef ALPR_ENGINE_IMAGE_SIZE_H_
#define ALPR_ENGINE_IMAGE_SIZE_H_

#include <cstdint>
#include <optional>
#include <span>

struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Null when the bytes are none of the three formats, the header is cut short
// or malformed, or a side is not a positive 32-bit size.
std::optional<ImageSize> ReadImageSize(std::span<const unsigned char> bytes);

#endif  // ALPR_ENGINE_IMAGE_SIZE_H_
