// Feeds arbitrary text to the answer reader: it either reads or throws one of
// its errors; nothing else may happen, and no corner is written past four.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "pelorin/openalpr_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TOpenALPRResult result;
  size_t before = 0;
  for (int pass = 0; pass < 2; ++pass) {
    try {
      result.ParseJSON(text);
    } catch (const std::runtime_error&) {
    }
    // Reading only ever appends.
    if (result.Plates().size() < before) std::abort();
    before = result.Plates().size();
  }
  return 0;
}
