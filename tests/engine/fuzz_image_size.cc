// Feeds arbitrary bytes to the image header reader: any size it reports is
// positive on both sides.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<ImageSize> image = ReadImageSize(std::span<const unsigned char>(data, size));
  if (image && (image->width <= 0 || image->height <= 0)) std::abort();
  return 0;
}
