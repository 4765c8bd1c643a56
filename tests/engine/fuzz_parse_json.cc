// Feeds arbitrary text to the answer reader and to the binding's result over
// it: the reader always returns with its counts consistent, the binding
// either reads or throws one of its errors; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "pelorin/engine_answer.h"
#include "pelorin/openalpr_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pelorin::EngineAnswer answer = pelorin::ReadEngineAnswer(text);
  if (answer.complete_plates > answer.plates.size()) std::abort();
  if (answer.problem.empty() && answer.complete_plates != answer.plates.size()) std::abort();
  if (!answer.is_object && (answer.problem.empty() || answer.recognition)) std::abort();

  TOpenALPRResult result;
  size_t before = 0;
  for (int pass = 0; pass < 2; ++pass) {
    try {
      result.ParseJSON(text);
    } catch (const std::runtime_error&) {
    }
    // Reading only ever appends, and only the plates read whole.
    if (result.Plates().size() < before) std::abort();
    if (!text.empty() && result.Plates().size() - before != (answer.recognition ? answer.complete_plates : 0)) {
      std::abort();
    }
    before = result.Plates().size();
  }
  return 0;
}
