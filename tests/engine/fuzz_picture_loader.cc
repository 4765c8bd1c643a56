// Feeds arbitrary bytes to the BMP and JPEG decoders: each must either give
// a consistent bitmap or throw std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "pelorin/bitmap.h"
#include "engine/picture_loader.h"

using pelorin::Bitmap;
using pelorin::BitmapToPixelStream;
using pelorin::DecodeBmp;
using pelorin::DecodeJpeg;
using pelorin::PixelStream;

namespace {

void Check(const Bitmap& bitmap) {
  if (bitmap.Width() < 0 || bitmap.Height() < 0) std::abort();
  try {
    const PixelStream stream = BitmapToPixelStream(&bitmap);
    const size_t expected = static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(bitmap.Height()) *
                            static_cast<size_t>(stream.bytes_per_pixel);
    if (stream.pixels.size() != expected) std::abort();
  } catch (const std::runtime_error&) {
    // A format the engine is not given, such as 1 or 4 bits.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  try {
    Check(DecodeBmp(bytes));
  } catch (const std::runtime_error&) {
  }
  try {
    Check(DecodeJpeg(bytes));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
