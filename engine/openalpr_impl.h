// TOpenALPR's inside, shared by its two source files.
#ifndef PELORIN_ENGINE_OPENALPR_IMPL_H_
#define PELORIN_ENGINE_OPENALPR_IMPL_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelorin/engine_client.h"
#include "pelorin/openalpr.h"

struct TOpenALPR::Impl {
  explicit Impl(std::string name) : library_name(std::move(name)) {}

  // The caller's region, else the given one.
  static TAlprCRegionOfInterest RegionOrWhole(const TAlprCRegionOfInterest* region, int32_t width, int32_t height) {
    return region != nullptr ? *region : TAlprCRegionOfInterest::CreateROI(0, 0, width, height);
  }
  // Reads the engine's response into a fresh result.
  static std::unique_ptr<TOpenALPRResult> Result(const pelorin::EngineResponse& response) {
    auto result = std::make_unique<TOpenALPRResult>();
    result->ParseJSON(response.view());
    return result;
  }

  std::string library_name;
  // Members are destroyed in reverse order: the engine instance is cleaned up
  // first, then the library is unloaded, then the mask pixels are freed.
  std::vector<unsigned char> mask;
  std::optional<pelorin::EngineLibrary> library;
  std::optional<pelorin::EngineInstance> instance;
};

#endif  // PELORIN_ENGINE_OPENALPR_IMPL_H_
