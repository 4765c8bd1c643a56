// One engine instance for one thread, reached through the engine library's
// C interface so that the engine's JSON answer can travel on as it is.
// Instances are never shared: the binding's contract is one thread per
// instance, and a camera's instance remembers its plates from frame to
// frame, which must not mix with another camera's or with photographs.
#ifndef PELORIN_SERVICE_ENGINE_H_
#define PELORIN_SERVICE_ENGINE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelorin/engine_client.h"

namespace pelorin::service {

class Engine {
 public:
  // Initialisation reads the networks from disk: done one instance at a
  // time so that starting many cameras does not thrash a small machine.
  Engine(const EngineLibrary& library, const std::string& country, const std::string& config_file,
         const std::string& runtime_dir);

  bool loaded() const { return engine_.IsLoaded(); }
  // Options are handed to the engine only when they change: switching the
  // country reloads its data.
  void Configure(const std::string& country, int top_n, const std::string& region);
  // The engine's answer, or nullopt when it gave none (out of memory).
  std::optional<std::string> Encoded(const std::string& bytes);
  std::optional<std::string> Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height);
  // The same, searching only `region` (clipped to the picture by the engine).
  std::optional<std::string> Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height,
                                 TAlprCRegionOfInterest region);
  // One byte per pixel, bright where plates are searched; an empty vector
  // searches everywhere. Kept here: the engine may hold the address.
  void SetMask(std::vector<unsigned char> pixels, int width, int height);

 private:
  EngineInstance engine_;
  std::string country_;
  int top_n_ = -1;
  std::optional<std::string> region_;
  std::vector<unsigned char> mask_;
};

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_ENGINE_H_
