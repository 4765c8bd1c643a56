// Picture files made by the tests themselves: BMP files of every layout the
// loader reads, and grayscale JPEG files.
#ifndef PELORIN_TESTS_ENGINE_PICTURE_FILES_H_
#define PELORIN_TESTS_ENGINE_PICTURE_FILES_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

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

// A grayscale JPEG of one grey level.
inline std::string MakeGreyJpeg(int width, int height, uint8_t level) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width), level);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

#endif  // PELORIN_TESTS_ENGINE_PICTURE_FILES_H_
