// The engine's C interface. Each entry point is a firewall: it catches
// everything, so no C++ exception reaches the C caller, and answers null,
// false or an answer without plates instead. Nothing here prints. Every call
// on an instance holds that instance's lock.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "pelorin/alpr_c_api.h"
#include "recognizer/answer_json.h"
#include "recognizer/engine_instance.h"
#include "recognizer/install_paths.h"

#define ALPR_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The instance, locked until the end of the full expression that uses it:
// calls on one instance are serialised, separate instances run in parallel.
class LockedInstance {
 public:
  explicit LockedInstance(void* instance)
      : instance_(static_cast<pelorin::recognizer::EngineInstance*>(instance)), lock_(instance_->call_mutex()) {}
  pelorin::recognizer::EngineInstance* operator->() const { return instance_; }

 private:
  pelorin::recognizer::EngineInstance* instance_;
  std::lock_guard<std::mutex> lock_;
};

LockedInstance Instance(void* instance) { return LockedInstance(instance); }

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

cv::Rect Region(TAlprCRegionOfInterest roi) { return {roi.x, roi.y, roi.width, roi.height}; }

// A malloc'd copy for the caller, given back through
// openalpr_free_response_string; null only when memory runs out.
char* Release(const std::string& json) {
  char* copy = static_cast<char*>(std::malloc(json.size() + 1));
  if (copy != nullptr) std::memcpy(copy, json.c_str(), json.size() + 1);
  return copy;
}

// The answer for a call that failed inside: valid, without plates, saying why.
char* EmptyAnswer(const char* why) {
  try {
    pelorin::recognizer::Answer answer;
    answer.error = why;
    return Release(pelorin::recognizer::WriteAnswerJson(answer));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

ALPR_ENGINE_EXPORT void* openalpr_init(const char* country, const char* configFile, const char* runtimeDir) {
  try {
    // Empty (or null) paths mean the configuration and data installed with
    // this library.
    std::string config_file = Text(configFile);
    std::string runtime_dir = Text(runtimeDir);
    if (config_file.empty()) config_file = pelorin::recognizer::InstalledConfigFile();
    if (runtime_dir.empty()) runtime_dir = pelorin::recognizer::InstalledRuntimeDir();
    return new pelorin::recognizer::EngineInstance(Text(country), config_file, runtime_dir);
  } catch (...) {
    return nullptr;
  }
}

ALPR_ENGINE_EXPORT bool openalpr_is_loaded(void* instance) {
  if (instance == nullptr) return false;
  try {
    return Instance(instance)->IsLoaded();
  } catch (...) {
    return false;
  }
}

ALPR_ENGINE_EXPORT void openalpr_set_country(void* instance, const char* country) {
  if (instance == nullptr) return;
  try {
    Instance(instance)->SetCountry(Text(country));
  } catch (...) {
  }
}

ALPR_ENGINE_EXPORT void openalpr_set_prewarp(void* instance, const char* prewarp_config) {
  if (instance == nullptr) return;
  try {
    Instance(instance)->SetPrewarp(Text(prewarp_config));
  } catch (...) {
  }
}

ALPR_ENGINE_EXPORT void openalpr_set_mask(void* instance, unsigned char* pixelData, int32_t bytesPerPixel,
                                          int32_t imgWidth, int32_t imgHeight) {
  if (instance == nullptr) return;
  try {
    Instance(instance)->SetMask(pixelData, bytesPerPixel, imgWidth, imgHeight);
  } catch (...) {
  }
}

ALPR_ENGINE_EXPORT void openalpr_set_detect_region(void* instance, bool detectRegion) {
  if (instance == nullptr) return;
  try {
    Instance(instance)->SetDetectRegion(detectRegion);
  } catch (...) {
  }
}

ALPR_ENGINE_EXPORT void openalpr_set_topn(void* instance, int32_t topN) {
  if (instance == nullptr) return;
  try {
    Instance(instance)->SetTopN(topN);
  } catch (...) {
  }
}

ALPR_ENGINE_EXPORT void openalpr_set_default_region(void* instance, const char* region) {
  if (instance == nullptr) return;
  try {
    Instance(instance)->SetDefaultRegion(Text(region));
  } catch (...) {
  }
}

ALPR_ENGINE_EXPORT char* openalpr_recognize_rawimage(void* instance, unsigned char* pixelData, int32_t bytesPerPixel,
                                                     int32_t imgWidth, int32_t imgHeight,
                                                     TAlprCRegionOfInterest roi) {
  if (instance == nullptr) return EmptyAnswer("engine not loaded");
  try {
    return Release(Instance(instance)->RecognizeRaw(pixelData, bytesPerPixel, imgWidth, imgHeight, Region(roi)));
  } catch (const std::bad_alloc&) {
    return EmptyAnswer("out of memory");
  } catch (...) {
    return EmptyAnswer("recognition failed");
  }
}

ALPR_ENGINE_EXPORT char* openalpr_recognize_encodedimage(void* instance, unsigned char* bytes, int64_t len,
                                                         TAlprCRegionOfInterest roi) {
  if (instance == nullptr) return EmptyAnswer("engine not loaded");
  try {
    return Release(Instance(instance)->RecognizeEncoded(bytes, len, Region(roi)));
  } catch (const std::bad_alloc&) {
    return EmptyAnswer("out of memory");
  } catch (...) {
    return EmptyAnswer("recognition failed");
  }
}

ALPR_ENGINE_EXPORT void openalpr_free_response_string(char* response) { std::free(response); }

ALPR_ENGINE_EXPORT void openalpr_cleanup(void* instance) {
  try {
    // Not locked: no other call may be running on, or come after, this one.
    delete static_cast<pelorin::recognizer::EngineInstance*>(instance);
  } catch (...) {
  }
}

// The exported definitions must keep the binding's function types exactly.
static_assert(std::is_same_v<decltype(&openalpr_init), Tfnopenalpr_init>);
static_assert(std::is_same_v<decltype(&openalpr_is_loaded), Tfnopenalpr_is_loaded>);
static_assert(std::is_same_v<decltype(&openalpr_set_country), Tfnopenalpr_set_country>);
static_assert(std::is_same_v<decltype(&openalpr_set_prewarp), Tfnopenalpr_set_prewarp>);
static_assert(std::is_same_v<decltype(&openalpr_set_mask), Tfnopenalpr_set_mask>);
static_assert(std::is_same_v<decltype(&openalpr_set_detect_region), Tfnopenalpr_set_detect_region>);
static_assert(std::is_same_v<decltype(&openalpr_set_topn), Tfnopenalpr_set_topn>);
static_assert(std::is_same_v<decltype(&openalpr_set_default_region), Tfnopenalpr_set_default_region>);
static_assert(std::is_same_v<decltype(&openalpr_recognize_rawimage), Tfnopenalpr_recognize_rawimage>);
static_assert(std::is_same_v<decltype(&openalpr_recognize_encodedimage), Tfnopenalpr_recognize_encodedimage>);
static_assert(std::is_same_v<decltype(&openalpr_free_response_string), Tfnopenalpr_free_response_string>);
static_assert(std::is_same_v<decltype(&openalpr_cleanup), Tfnopenalpr_cleanup>);
