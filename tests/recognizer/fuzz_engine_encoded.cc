// Fuzzes openalpr_recognize_encodedimage: the first eight bytes choose the
// region of interest, the rest is handed over as an encoded picture file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pelorin/alpr_c_api.h"

extern "C" {
void* openalpr_init(const char* country, const char* configFile, const char* runtimeDir);
char* openalpr_recognize_encodedimage(void* instance, unsigned char* bytes, int64_t len, TAlprCRegionOfInterest roi);
void openalpr_free_response_string(char* response);
}

// Tesseract 5.3 keeps a few rows of some single-line layouts for good
// (tesseract::make_single_row); that is the OCR library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:tesseract::make_single_row\n"; }

namespace {

int16_t Int16(const uint8_t* p) {
  int16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* instance = openalpr_init("us", ALPR_FUZZ_CONFIG, ALPR_FUZZ_RUNTIME);
  TAlprCRegionOfInterest roi{0, 0, 100000, 100000};
  if (size >= 8 && data[0] == 'R') {  // seeds start with an image signature, never 'R'
    roi = {Int16(data), Int16(data + 2), Int16(data + 4), Int16(data + 6)};
    data += 8;
    size -= 8;
  }
  // A copy of exactly `size` bytes, so any read past the end is caught.
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
  if (size > 0) std::memcpy(bytes, data, size);
  char* answer = openalpr_recognize_encodedimage(instance, size == 0 ? nullptr : bytes, static_cast<int64_t>(size), roi);
  if (answer == nullptr || std::strstr(answer, "\"data_type\":\"alpr_results\"") == nullptr) std::abort();
  openalpr_free_response_string(answer);
  std::free(bytes);
  return 0;
}
