// Small JPEG files made with libjpeg, and the crafted variants that once got
// past the engine's guards: a frame header smuggled behind `FF 00` stuffing,
// a frame whose declared size is far beyond its data, a scan repeated many
// times, and more scans than any camera writes. Tests and the fuzz seed
// generator make their own copies with these.
#ifndef PELORIN_TESTS_SUPPORT_CRAFTED_JPEG_H_
#define PELORIN_TESTS_SUPPORT_CRAFTED_JPEG_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace pelorin::test_support {

using Bytes = std::vector<unsigned char>;

struct JpegRecipe {
  int width = 64;
  int height = 48;
  int components = 1;  // 1 grey, 3 colour, 4 CMYK
  bool progressive = false;
  // When not empty: the scans, each {component index or -1 for all, Ss, Se, Ah, Al}.
  std::vector<std::array<int, 5>> scans;
};

// A picture with a few bright and dark bands, so that every scan has data;
// with a level from 0 to 255, every sample that level instead.
inline Bytes EncodeJpeg(const JpegRecipe& recipe, int level = -1) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = static_cast<JDIMENSION>(recipe.width);
  info.image_height = static_cast<JDIMENSION>(recipe.height);
  info.input_components = recipe.components;
  info.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  if (recipe.progressive) jpeg_simple_progression(&info);
  std::vector<jpeg_scan_info> scans;
  for (const auto& s : recipe.scans) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = s[0] < 0 ? recipe.components : 1;
    for (int c = 0; c < scan.comps_in_scan; ++c) scan.component_index[c] = s[0] < 0 ? c : s[0];
    scan.Ss = s[1];
    scan.Se = s[2];
    scan.Ah = s[3];
    scan.Al = s[4];
    scans.push_back(scan);
  }
  if (!scans.empty()) {
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(recipe.width) * recipe.components);
  while (info.next_scanline < info.image_height) {
    for (size_t i = 0; i < row.size(); ++i) {
      row[i] = level >= 0
                   ? static_cast<unsigned char>(level)
                   : static_cast<unsigned char>(((i / recipe.components / 5 + info.next_scanline / 7) % 2) * 180 + 40);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

// Position of the first marker `code` found by walking the segments, or 0.
inline size_t FindMarker(const Bytes& bytes, unsigned char code) {
  size_t pos = 2;
  while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
    if (bytes[pos + 1] == code) return pos;
    if (bytes[pos + 1] == 0xDA) return 0;
    pos += 2 + ((size_t{bytes[pos + 2]} << 8) | bytes[pos + 3]);
  }
  return 0;
}

// The frame header claims another size; the data stays that of the original.
inline Bytes WithFrameSize(Bytes bytes, int width, int height) {
  size_t frame = FindMarker(bytes, 0xC0);
  if (frame == 0) frame = FindMarker(bytes, 0xC2);
  if (frame == 0) throw std::runtime_error("no frame header");
  bytes[frame + 5] = static_cast<unsigned char>(height >> 8);
  bytes[frame + 6] = static_cast<unsigned char>(height);
  bytes[frame + 7] = static_cast<unsigned char>(width >> 8);
  bytes[frame + 8] = static_cast<unsigned char>(width);
  return bytes;
}

// After the start marker: `FF 00 00 08`, which a decoder skips as stray
// bytes, then an APP1 segment whose data holds a fake 8x8 frame header. A
// header reader that takes `FF 00` for a segment of length 8 lands on the
// fake header; the decoder reads the real one.
inline Bytes WithSmuggledFrameHeader(const Bytes& bytes) {
  static const unsigned char kSmuggled[] = {0xFF, 0x00, 0x00, 0x08, 0xFF, 0xE1, 0x00, 0x11, 0x00, 0x00,
                                            0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01,
                                            0x01, 0x11, 0x00};
  Bytes out(bytes.begin(), bytes.begin() + 2);
  out.insert(out.end(), std::begin(kSmuggled), std::end(kSmuggled));
  out.insert(out.end(), bytes.begin() + 2, bytes.end());
  return out;
}

// The first scan (its header and entropy-coded data) once more `times`
// times, before the end marker.
inline Bytes WithFirstScanRepeated(const Bytes& bytes, int times) {
  size_t start = 2;
  while (start + 4 <= bytes.size() && !(bytes[start] == 0xFF && bytes[start + 1] == 0xDA)) {
    start += 2 + ((size_t{bytes[start + 2]} << 8) | bytes[start + 3]);
  }
  size_t end = start + 2 + ((size_t{bytes[start + 2]} << 8) | bytes[start + 3]);
  // The data ends at the first marker that is neither stuffing nor a restart.
  while (end + 1 < bytes.size() &&
         !(bytes[end] == 0xFF && bytes[end + 1] != 0x00 && !(bytes[end + 1] >= 0xD0 && bytes[end + 1] <= 0xD7))) {
    ++end;
  }
  Bytes out(bytes.begin(), bytes.end() - 2);  // without the end marker
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin() + start, bytes.begin() + end);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A valid progression of 1 + 63 + 63 scans for a grey picture: the DC, then
// every AC coefficient on its own, first its high bits, then its last one.
inline std::vector<std::array<int, 5>> OneCoefficientPerScan() {
  std::vector<std::array<int, 5>> scans = {{0, 0, 0, 0, 0}};
  for (int k = 1; k < 64; ++k) scans.push_back({0, k, k, 0, 1});
  for (int k = 1; k < 64; ++k) scans.push_back({0, k, k, 1, 0});
  return scans;
}

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SUPPORT_CRAFTED_JPEG_H_
