#include "service/engine.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace pelorin::service {
namespace {

std::mutex& InitMutex() {
  static std::mutex mutex;
  return mutex;
}

alpr_client::Engine MakeEngine(const alpr_client::EngineLibrary& library, const std::string& country,
                               const std::string& config_file, const std::string& runtime_dir) {
  std::lock_guard lock(InitMutex());
  return alpr_client::Engine(library, country, config_file, runtime_dir);
}

}  // namespace

Engine::Engine(const alpr_client::EngineLibrary& library, const std::string& country, const std::string& config_file,
               const std::string& runtime_dir)
    : engine_(MakeEngine(library, country, config_file, runtime_dir)), country_(country) {}

void Engine::Configure(const std::string& country, int top_n, const std::string& region) {
  const auto& api = engine_.api();
  if (country != country_) {
    api.openalpr_set_country(engine_.instance(), country.c_str());
    country_ = country;
  }
  if (top_n != top_n_) {
    api.openalpr_set_topn(engine_.instance(), top_n);
    top_n_ = top_n;
  }
  if (!region_ || *region_ != region) {
    api.openalpr_set_default_region(engine_.instance(), region.c_str());
    region_ = region;
  }
}

std::optional<std::string> Engine::Encoded(const std::string& bytes) {
  // The whole picture: the engine clips the region to the picture it decodes.
  alpr_client::Answer answer = engine_.Encoded(bytes.data(), static_cast<int64_t>(bytes.size()),
                                               TAlprCRegionOfInterest{0, 0, INT32_MAX, INT32_MAX});
  if (answer.null()) return std::nullopt;
  return answer.text();
}

std::optional<std::string> Engine::Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height) {
  alpr_client::Answer answer = engine_.Raw(pixels, bytes_per_pixel, width, height);
  if (answer.null()) return std::nullopt;
  return answer.text();
}

std::string DefaultEngineLibrary() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = self.parent_path() / "libopenalpr.so";
    if (std::filesystem::exists(beside, error)) return beside.string();
  }
  return "libopenalpr.so";
}

}  // namespace pelorin::service
