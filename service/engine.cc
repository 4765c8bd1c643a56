#include "service/engine.h"

#include <cstdint>

namespace pelorin::service {
namespace {

std::mutex& InitMutex() {
  static std::mutex mutex;
  return mutex;
}

EngineInstance MakeEngine(const EngineLibrary& library, const std::string& country, const std::string& config_file,
                          const std::string& runtime_dir) {
  std::lock_guard lock(InitMutex());
  return EngineInstance(library, country, config_file, runtime_dir);
}

}  // namespace

Engine::Engine(const EngineLibrary& library, const std::string& country, const std::string& config_file,
               const std::string& runtime_dir)
    : engine_(MakeEngine(library, country, config_file, runtime_dir)), country_(country) {}

void Engine::Configure(const std::string& country, int top_n, const std::string& region) {
  if (country != country_) {
    engine_.SetCountry(country);
    country_ = country;
  }
  if (top_n != top_n_) {
    engine_.SetTopN(top_n);
    top_n_ = top_n;
  }
  if (!region_ || *region_ != region) {
    engine_.SetDefaultRegion(region);
    region_ = region;
  }
}

std::optional<std::string> Engine::Encoded(const std::string& bytes) {
  // The whole picture: the engine clips the region to the picture it decodes.
  const EngineResponse answer = engine_.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()),
                                                         TAlprCRegionOfInterest{0, 0, INT32_MAX, INT32_MAX});
  if (answer.is_null()) return std::nullopt;
  return answer.text();
}

std::optional<std::string> Engine::Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height) {
  const EngineResponse answer = engine_.RecognizeRaw(pixels, bytes_per_pixel, width, height);
  if (answer.is_null()) return std::nullopt;
  return answer.text();
}

std::optional<std::string> Engine::Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height,
                                       TAlprCRegionOfInterest region) {
  const EngineResponse answer = engine_.RecognizeRaw(pixels, bytes_per_pixel, width, height, region);
  if (answer.is_null()) return std::nullopt;
  return answer.text();
}

void Engine::SetMask(std::vector<unsigned char> pixels, int width, int height) {
  if (pixels.empty()) {
    // All bright: the engine searches everywhere again.
    pixels.assign(1, 255);
    width = 1;
    height = 1;
  }
  mask_ = std::move(pixels);
  engine_.SetMask(mask_.data(), 1, width, height);
}

}  // namespace pelorin::service
