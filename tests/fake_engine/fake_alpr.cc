// A scripted stand-in for the recognition engine: it answers what the test
// asks for and records every call it receives (see fake_alpr_control.h).
// Nothing throws out of it; its state is process-wide on purpose, so a test
// can look at what several binding objects sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "pelorin/alpr_c_api.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kEmptyAnswer = R"({"data_type":"alpr_results","processing_time_ms":0,"results":[]})";

struct Instance {
  int magic = 0x414c5052;
};

struct Mask {
  const unsigned char* pixels = nullptr;
  size_t size = 0;
};

struct State {
  std::mutex mutex;
  std::string log;
  std::string log_copy;  // what fake_alpr_log hands out
  bool init_null = false;
  bool loaded = true;
  std::optional<std::string> answer = std::string(kEmptyAnswer);
  std::set<const Instance*> live;
  std::set<const char*> outstanding;
  int64_t given = 0;
  int64_t freed = 0;
  const void* last_data = nullptr;
  Mask mask;
  int recognize_ms = 0;  // how long a raw picture takes, as a slow engine's would
};

State& S() {
  static State state;
  return state;
}

uint32_t Fnv(const unsigned char* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 16777619u;
  }
  return hash;
}

std::string Hex(const unsigned char* data, size_t size) {
  std::string out;
  char buffer[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
    out += buffer;
  }
  return out;
}

std::string Fnv8(const unsigned char* data, size_t size) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08x", Fnv(data, size));
  return buffer;
}

std::string Roi(const TAlprCRegionOfInterest& roi) {
  return std::to_string(roi.x) + "," + std::to_string(roi.y) + "," + std::to_string(roi.width) + "," +
         std::to_string(roi.height);
}

std::string Text(const char* text) { return text == nullptr ? std::string("<null>") : std::string(text); }

// Caller holds the mutex.
void Log(State& s, const std::string& line) {
  s.log += line;
  s.log += '\n';
  if (const char* path = std::getenv("FAKE_ALPR_LOG_FILE"); path != nullptr && *path != '\0') {
    std::ofstream file(path, std::ios::app | std::ios::binary);
    file << line << '\n';
  }
}

bool Known(State& s, void* instance, const char* call) {
  if (s.live.count(static_cast<const Instance*>(instance)) != 0) return true;
  Log(s, std::string("bad_instance ") + call);
  return false;
}

// Reads every held mask byte, so freed pixels are noticed by ASan.
void TouchMask(State& s) {
  if (s.mask.pixels != nullptr) (void)Fnv(s.mask.pixels, s.mask.size);
}

size_t PixelBytes(int32_t bpp, int32_t w, int32_t h) {
  if (bpp <= 0 || w <= 0 || h <= 0) return 0;
  return static_cast<size_t>(bpp) * static_cast<size_t>(w) * static_cast<size_t>(h);
}

char* Answer(State& s) {
  if (!s.answer) return nullptr;
  char* copy = static_cast<char*>(std::malloc(s.answer->size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, s.answer->c_str(), s.answer->size() + 1);
  s.outstanding.insert(copy);
  ++s.given;
  return copy;
}

void ReadEnvironment(State& s) {
  if (const char* init = std::getenv("FAKE_ALPR_INIT"); init != nullptr && std::strcmp(init, "null") == 0) {
    s.init_null = true;
  }
  if (const char* loaded = std::getenv("FAKE_ALPR_LOADED"); loaded != nullptr && std::strcmp(loaded, "0") == 0) {
    s.loaded = false;
  }
  if (const char* path = std::getenv("FAKE_ALPR_ANSWER_FILE"); path != nullptr) {
    s.answer.reset();
    if (std::strcmp(path, "null") != 0) {
      std::ifstream file(path, std::ios::binary);
      if (file) {
        std::ostringstream content;
        content << file.rdbuf();
        s.answer = content.str();
      }
    }
  }
}

__attribute__((destructor)) void OnUnload() {
  const char* path = std::getenv("FAKE_ALPR_LOG_FILE");
  const char* unload = std::getenv("FAKE_ALPR_LOG_UNLOAD");
  if (path == nullptr || *path == '\0' || unload == nullptr || std::strcmp(unload, "1") != 0) return;
  if (std::FILE* file = std::fopen(path, "ab")) {
    std::fputs("unload\n", file);
    std::fclose(file);
  }
}

}  // namespace

FAKE_EXPORT void* openalpr_init(const char* country, const char* configFile, const char* runtimeDir) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    ReadEnvironment(s);
    Log(s, "init " + Text(country) + "|" + Text(configFile) + "|" + Text(runtimeDir));
    if (s.init_null) return nullptr;
    auto* instance = new Instance;
    s.live.insert(instance);
    return instance;
  } catch (...) {
    return nullptr;
  }
}

FAKE_EXPORT bool openalpr_is_loaded(void* instance) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, "is_loaded")) return false;
    Log(s, "is_loaded");
    return s.loaded;
  } catch (...) {
    return false;
  }
}

namespace {
void LogTextCall(void* instance, const char* call, const char* text) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, call)) return;
    Log(s, std::string(call) + " " + Text(text));
  } catch (...) {
  }
}
}  // namespace

FAKE_EXPORT void openalpr_set_country(void* instance, const char* country) {
  LogTextCall(instance, "set_country", country);
}

FAKE_EXPORT void openalpr_set_prewarp(void* instance, const char* prewarp_config) {
  LogTextCall(instance, "set_prewarp", prewarp_config);
}

FAKE_EXPORT void openalpr_set_default_region(void* instance, const char* region) {
  LogTextCall(instance, "set_default_region", region);
}

FAKE_EXPORT void openalpr_set_mask(void* instance, unsigned char* pixelData, int32_t bytesPerPixel, int32_t imgWidth,
                                   int32_t imgHeight) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, "set_mask")) return;
    const size_t size = pixelData == nullptr ? 0 : PixelBytes(bytesPerPixel, imgWidth, imgHeight);
    const size_t first = size == 0 ? 0 : static_cast<size_t>(bytesPerPixel);
    s.mask = Mask{pixelData, size};
    Log(s, "set_mask bpp=" + std::to_string(bytesPerPixel) + " w=" + std::to_string(imgWidth) +
               " h=" + std::to_string(imgHeight) + " first=" + Hex(pixelData, first) +
               " fnv=" + Fnv8(pixelData, size));
  } catch (...) {
  }
}

FAKE_EXPORT void openalpr_set_detect_region(void* instance, bool detectRegion) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, "set_detect_region")) return;
    Log(s, std::string("set_detect_region ") + (detectRegion ? "1" : "0"));
  } catch (...) {
  }
}

FAKE_EXPORT void openalpr_set_topn(void* instance, int32_t topN) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, "set_topn")) return;
    Log(s, "set_topn " + std::to_string(topN));
  } catch (...) {
  }
}

FAKE_EXPORT char* openalpr_recognize_rawimage(void* instance, unsigned char* pixelData, int32_t bytesPerPixel,
                                              int32_t imgWidth, int32_t imgHeight, TAlprCRegionOfInterest roi) {
  try {
    State& s = S();
    std::unique_lock lock(s.mutex);
    if (s.recognize_ms > 0) {
      const int ms = s.recognize_ms;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      lock.lock();
    }
    if (!Known(s, instance, "recognize_raw")) return nullptr;
    TouchMask(s);
    const size_t size = pixelData == nullptr ? 0 : PixelBytes(bytesPerPixel, imgWidth, imgHeight);
    s.last_data = pixelData;
    Log(s, "recognize_raw bpp=" + std::to_string(bytesPerPixel) + " w=" + std::to_string(imgWidth) +
               " h=" + std::to_string(imgHeight) + " roi=" + Roi(roi) + " fnv=" + Fnv8(pixelData, size));
    return Answer(s);
  } catch (...) {
    return nullptr;
  }
}

FAKE_EXPORT char* openalpr_recognize_encodedimage(void* instance, unsigned char* bytes, int64_t len,
                                                  TAlprCRegionOfInterest roi) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, "recognize_encoded")) return nullptr;
    TouchMask(s);
    const size_t size = bytes == nullptr || len <= 0 ? 0 : static_cast<size_t>(len);
    s.last_data = bytes;
    Log(s, "recognize_encoded len=" + std::to_string(len) + " roi=" + Roi(roi) + " fnv=" + Fnv8(bytes, size));
    return Answer(s);
  } catch (...) {
    return nullptr;
  }
}

FAKE_EXPORT void openalpr_free_response_string(char* response) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (s.outstanding.erase(response) == 0) {
      Log(s, "bad_free");
      return;
    }
    ++s.freed;
    std::free(response);
    Log(s, "free_response");
  } catch (...) {
  }
}

#ifndef FAKE_ALPR_NO_CLEANUP
FAKE_EXPORT void openalpr_cleanup(void* instance) {
  try {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!Known(s, instance, "cleanup")) return;
    TouchMask(s);
    s.mask = Mask{};
    auto* known = static_cast<Instance*>(instance);
    s.live.erase(known);
    delete known;
    Log(s, "cleanup");
  } catch (...) {
  }
}
#endif

FAKE_EXPORT void fake_alpr_reset() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.log.clear();
  s.init_null = false;
  s.loaded = true;
  s.answer = std::string(kEmptyAnswer);
  s.given = 0;
  s.freed = 0;
  s.last_data = nullptr;
  s.mask = Mask{};
  s.recognize_ms = 0;
}

FAKE_EXPORT void fake_alpr_set_recognize_ms(int ms) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.recognize_ms = ms;
}

FAKE_EXPORT void fake_alpr_set_init_null(bool init_null) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.init_null = init_null;
}

FAKE_EXPORT void fake_alpr_set_loaded(bool loaded) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.loaded = loaded;
}

FAKE_EXPORT void fake_alpr_set_answer(const char* json_or_null) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (json_or_null == nullptr) {
    s.answer.reset();
  } else {
    s.answer = std::string(json_or_null);
  }
}

FAKE_EXPORT const char* fake_alpr_log() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.log_copy = s.log;
  return s.log_copy.c_str();
}

FAKE_EXPORT int64_t fake_alpr_answers_given() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.given;
}

FAKE_EXPORT int64_t fake_alpr_answers_freed() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.freed;
}

FAKE_EXPORT int64_t fake_alpr_live_instances() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return static_cast<int64_t>(s.live.size());
}

FAKE_EXPORT const void* fake_alpr_last_data() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.last_data;
}
