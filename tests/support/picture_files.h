// Picture files made by the tests themselves: BMP files of every layout the
// loader reads, and grey JPEG files of one level (crafted_jpeg.h encodes).
#ifndef PELORIN_TESTS_SUPPORT_PICTURE_FILES_H_
#define PELORIN_TESTS_SUPPORT_PICTURE_FILES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/crafted_jpeg.h"

namespace pelorin::test_support {

struct BmpFile {
  int32_t width = 0;
  int32_t height = 0;  // stored as given; negative means top-down
  uint16_t bits = 24;
  uint32_t compression = 0;        // 0: BI_RGB, 3: BI_BITFIELDS
  std::array<uint32_t, 3> masks{};  // red, green, blue; written for BI_BITFIELDS
  uint32_t header_size = 40;       // 12 for the old core header
  std::vector<std::array<uint8_t, 3>> palette;  // blue, green, red
  // Rows as they lie in the file, each without its padding.
  std::vector<std::vector<uint8_t>> rows;
};

inline void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::string MakeBmp(const BmpFile& f) {
  const bool core = f.header_size == 12;
  const size_t entry = core ? 3 : 4;
  const size_t masks = f.compression == 3 ? 12 : 0;
  const uint32_t offset = static_cast<uint32_t>(14 + f.header_size + masks + f.palette.size() * entry);
  const size_t stride = (static_cast<size_t>(f.width) * f.bits + 31) / 32 * 4;
  std::string out = "BM";
  PutLe(out, static_cast<uint32_t>(offset + stride * f.rows.size()), 4);
  PutLe(out, 0, 4);
  PutLe(out, offset, 4);
  PutLe(out, f.header_size, 4);
  if (core) {
    PutLe(out, static_cast<uint32_t>(f.width), 2);
    PutLe(out, static_cast<uint32_t>(f.height), 2);
    PutLe(out, 1, 2);
    PutLe(out, f.bits, 2);
  } else {
    PutLe(out, static_cast<uint32_t>(f.width), 4);
    PutLe(out, static_cast<uint32_t>(f.height), 4);
    PutLe(out, 1, 2);
    PutLe(out, f.bits, 2);
    PutLe(out, f.compression, 4);
    PutLe(out, static_cast<uint32_t>(stride * f.rows.size()), 4);
    PutLe(out, 2835, 4);
    PutLe(out, 2835, 4);
    PutLe(out, static_cast<uint32_t>(f.palette.size()), 4);
    PutLe(out, 0, 4);
    out.append(f.header_size - 40, '\0');
  }
  if (f.compression == 3) {
    for (uint32_t mask : f.masks) PutLe(out, mask, 4);
  }
  for (const auto& colour : f.palette) {
    out.append(reinterpret_cast<const char*>(colour.data()), 3);
    if (!core) out += '\0';
  }
  for (const auto& row : f.rows) {
    std::string padded(reinterpret_cast<const char*>(row.data()), row.size());
    padded.resize(stride, '\x77');
    out += padded;
  }
  return out;
}

// A grey JPEG of one level.
inline std::string MakeGreyJpeg(int width, int height, uint8_t level) {
  JpegRecipe grey;  // one component
  grey.width = width;
  grey.height = height;
  const Bytes bytes = EncodeJpeg(grey, level);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SUPPORT_PICTURE_FILES_H_
