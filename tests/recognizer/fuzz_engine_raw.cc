// Fuzzes openalpr_recognize_rawimage together with masks, prewarp and top-N:
// a small header chooses the layout, sizes, region and settings; the rest
// fills the pixels (repeated as needed, since the C interface trusts the
// caller's sizes and the buffer must match them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelorin/alpr_c_api.h"

extern "C" {
void* openalpr_init(const char* country, const char* configFile, const char* runtimeDir);
void openalpr_set_prewarp(void* instance, const char* prewarp_config);
void openalpr_set_mask(void* instance, unsigned char* pixelData, int32_t bytesPerPixel, int32_t imgWidth,
                       int32_t imgHeight);
void openalpr_set_topn(void* instance, int32_t topN);
char* openalpr_recognize_rawimage(void* instance, unsigned char* pixelData, int32_t bytesPerPixel, int32_t imgWidth,
                                  int32_t imgHeight, TAlprCRegionOfInterest roi);
void openalpr_free_response_string(char* response);
}

// Tesseract 5.3 keeps a few rows of some single-line layouts for good
// (tesseract::make_single_row); that is the OCR library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:tesseract::make_single_row\n"; }

namespace {

constexpr size_t kHeader = 20;

int16_t Int16(const uint8_t* p) {
  int16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::vector<unsigned char> Fill(const uint8_t* data, size_t size, size_t length) {
  std::vector<unsigned char> pixels(length, 128);
  for (size_t i = 0; size > 0 && i < length; ++i) pixels[i] = data[i % size];
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  // bytes per pixel, valid ones more often
  static const int32_t kLayouts[8] = {1, 3, 4, 3, 1, 2, 0, 5};
  const int32_t bytes_per_pixel = kLayouts[data[0] % 8];
  const int32_t width = 1 + data[1] % 255 + (data[2] % 2) * 256;
  const int32_t height = 1 + data[3] % 255;
  TAlprCRegionOfInterest roi{Int16(data + 5), Int16(data + 7), Int16(data + 9), Int16(data + 11)};
  const uint8_t settings = data[13];
  const int32_t mask_width = 1 + data[14] % 64;
  const int32_t mask_height = 1 + data[15] % 64;
  const int32_t mask_bpp = 1 + data[16] % 4;
  const int32_t topn = static_cast<int8_t>(data[17]);
  const uint8_t warp_x = data[18], warp_z = data[19];
  data += kHeader;
  size -= kHeader;

  // One instance per country for the whole run (loading the data is slow);
  // every setting is reset so one input cannot shape the next.
  static void* const instances[2] = {openalpr_init("us", ALPR_FUZZ_CONFIG, ALPR_FUZZ_RUNTIME),
                                     openalpr_init("eu", ALPR_FUZZ_CONFIG, ALPR_FUZZ_RUNTIME)};
  void* instance = instances[settings & 1];
  if (instance == nullptr) std::abort();
  unsigned char bright = 255;
  openalpr_set_mask(instance, &bright, 1, 1, 1);  // bright everywhere: no mask
  openalpr_set_prewarp(instance, "");
  openalpr_set_topn(instance, 10);
  if (settings & 2) {
    std::vector<unsigned char> mask = Fill(data, size, static_cast<size_t>(mask_width * mask_height * mask_bpp));
    openalpr_set_mask(instance, mask.data(), mask_bpp, mask_width, mask_height);
  }
  if (settings & 4) {
    char prewarp[128];
    std::snprintf(prewarp, sizeof prewarp, "planar,%d,%d,%d,0,%d,1,%d,%d,0", width, height, warp_x - 128,
                  warp_z - 128, 50 + warp_x * 8, warp_z - 128);
    openalpr_set_prewarp(instance, prewarp);
  }
  if (settings & 8) openalpr_set_topn(instance, topn);

  const size_t pixel_bytes = bytes_per_pixel > 0 ? static_cast<size_t>(width * height * bytes_per_pixel) : 16;
  std::vector<unsigned char> pixels = Fill(data, size, pixel_bytes);
  if (settings & 16) roi = {0, 0, width, height};
  char* answer = openalpr_recognize_rawimage(instance, pixels.data(), bytes_per_pixel, width, height, roi);
  if (answer == nullptr || std::strstr(answer, "\"data_type\":\"alpr_results\"") == nullptr) std::abort();
  openalpr_free_response_string(answer);
  return 0;
}
