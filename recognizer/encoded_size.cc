#include "encoded_size.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace alpr {
namespace {

uint32_t BigEndian16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t BigEndian32(const unsigned char* p) { return (BigEndian16(p) << 16) | BigEndian16(p + 2); }
uint32_t LittleEndian16(const unsigned char* p) { return (uint32_t{p[1]} << 8) | p[0]; }
uint32_t LittleEndian32(const unsigned char* p) { return (LittleEndian16(p + 2) << 16) | LittleEndian16(p); }

// Declared sizes beyond int are reported as this, which no limit lets pass.
int Clamp(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int>(value); }

std::optional<cv::Size> JpegSize(const unsigned char* bytes, size_t length) {
  size_t pos = 2;
  while (pos + 4 <= length) {
    if (bytes[pos] != 0xFF) return std::nullopt;
    unsigned char marker = bytes[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame header
    size_t segment = BigEndian16(bytes + pos + 2);
    if (segment < 2) return std::nullopt;
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (pos + 9 > length) return std::nullopt;
      return cv::Size(static_cast<int>(BigEndian16(bytes + pos + 7)), static_cast<int>(BigEndian16(bytes + pos + 5)));
    }
    pos += 2 + segment;
  }
  return std::nullopt;
}

std::optional<cv::Size> PngSize(const unsigned char* bytes, size_t length) {
  static constexpr unsigned char kChunk[4] = {'I', 'H', 'D', 'R'};
  if (length < 24) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) {
    if (bytes[12 + i] != kChunk[i]) return std::nullopt;
  }
  return cv::Size(Clamp(BigEndian32(bytes + 16)), Clamp(BigEndian32(bytes + 20)));
}

std::optional<cv::Size> BmpSize(const unsigned char* bytes, size_t length) {
  if (length < 26) return std::nullopt;
  uint32_t header = LittleEndian32(bytes + 14);
  if (header == 12) {  // the old core header holds 16-bit sizes
    return cv::Size(static_cast<int>(LittleEndian16(bytes + 18)), static_cast<int>(LittleEndian16(bytes + 20)));
  }
  int64_t width = static_cast<int32_t>(LittleEndian32(bytes + 18));
  int64_t height = static_cast<int32_t>(LittleEndian32(bytes + 22));
  // A negative height means rows stored top-down.
  return cv::Size(Clamp(std::llabs(width)), Clamp(std::llabs(height)));
}

}  // namespace

std::optional<cv::Size> EncodedImageSize(const unsigned char* bytes, size_t length) {
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes == nullptr) return std::nullopt;
  if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return JpegSize(bytes, length);
  if (length >= 8 && std::equal(kPng, kPng + 8, bytes)) return PngSize(bytes, length);
  if (length >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return BmpSize(bytes, length);
  return std::nullopt;
}

}  // namespace alpr
