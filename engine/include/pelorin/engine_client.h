// A C++ client of a recognition engine library's C interface (alpr_c_api.h):
// the library, loaded once with its twelve entry points bound; an engine
// instance; and a response, the engine's answer text, given back exactly
// once. pelorin/engine_answer.h reads that text.
//
// Lifetimes: instances and responses keep the library loaded, so it is
// unloaded only after the last of them, and the library objects, are gone.
// An instance is cleaned up when its object is destroyed.
//
// Threads (the engine's rules, see alpr_c_api.h): an EngineLibrary may be
// used from any number of threads at once. Calls on one EngineInstance are
// serialised by the engine: a second thread waits for the first call to end.
// An instance's options (top-N, mask, regions, prewarp) and its memory of
// recent plates are shared by all its callers, so a thread that needs its own
// options, its own plate memory or full speed takes an instance of its own.
// An instance must not be destroyed while another thread calls it. An
// EngineResponse may be released on any thread.
#ifndef PELORIN_PELORIN_ENGINE_CLIENT_H_
#define PELORIN_PELORIN_ENGINE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pelorin/alpr_c_api.h"

namespace pelorin {

// The twelve entry points of a loaded library.
struct EngineEntryPoints {
  Tfnopenalpr_init init = nullptr;
  Tfnopenalpr_is_loaded is_loaded = nullptr;
  Tfnopenalpr_set_country set_country = nullptr;
  Tfnopenalpr_set_prewarp set_prewarp = nullptr;
  Tfnopenalpr_set_mask set_mask = nullptr;
  Tfnopenalpr_set_detect_region set_detect_region = nullptr;
  Tfnopenalpr_set_topn set_topn = nullptr;
  Tfnopenalpr_set_default_region set_default_region = nullptr;
  Tfnopenalpr_recognize_rawimage recognize_rawimage = nullptr;
  Tfnopenalpr_recognize_encodedimage recognize_encodedimage = nullptr;
  Tfnopenalpr_free_response_string free_response_string = nullptr;
  Tfnopenalpr_cleanup cleanup = nullptr;
};

namespace engine_client_detail {
struct LoadedLibrary;
}  // namespace engine_client_detail

// The engine library, loaded at run time (dlopen: a bare name through the
// system's library search, a path as it is). Throws std::runtime_error,
// "cannot load <name>: <reason>" or "engine library lacks <entry point>";
// nothing stays loaded then. Copies share the one loaded library.
class EngineLibrary {
 public:
  explicit EngineLibrary(const std::string& name_or_path);
  ~EngineLibrary();
  EngineLibrary(const EngineLibrary&);
  EngineLibrary& operator=(const EngineLibrary&);

  // The name or path it was loaded by.
  const std::string& name() const;
  // For calls the client does not wrap; valid while this object lives.
  const EngineEntryPoints& entry_points() const;

 private:
  friend class EngineInstance;
  friend class EngineResponse;
  std::shared_ptr<const engine_client_detail::LoadedLibrary> loaded_;
};

// One response of the engine: its JSON answer text, given back to the engine
// exactly once, when the object is destroyed or reset. A null response (the
// engine gave no text, e.g. out of memory) reads as empty text. Move-only; a
// moved-from response is null.
class EngineResponse {
 public:
  EngineResponse() noexcept = default;
  // Takes `text`, which the engine of `library` gave; null makes a null response.
  EngineResponse(const EngineLibrary& library, char* text);
  ~EngineResponse() { reset(); }
  EngineResponse(EngineResponse&& other) noexcept;
  EngineResponse& operator=(EngineResponse&& other) noexcept;
  EngineResponse(const EngineResponse&) = delete;
  EngineResponse& operator=(const EngineResponse&) = delete;

  bool is_null() const { return text_ == nullptr; }
  // The text, valid while this object holds it; empty when null.
  std::string_view view() const { return text_ != nullptr ? std::string_view(text_) : std::string_view(); }
  std::string text() const { return std::string(view()); }
  // Gives the text back to the engine now; the response is null afterwards.
  void reset() noexcept;

 private:
  std::shared_ptr<const engine_client_detail::LoadedLibrary> library_;
  char* text_ = nullptr;
};

// One engine instance (openalpr_init ... openalpr_cleanup). When init gives
// no instance the object is empty: IsLoaded() is false, setters do nothing
// and recognitions give null responses. Move-only; a moved-from object is
// empty.
class EngineInstance {
 public:
  // Empty configuration or data paths mean the engine's installed ones.
  EngineInstance(const EngineLibrary& library, const std::string& country, const std::string& config_file,
                 const std::string& runtime_dir);
  ~EngineInstance();
  EngineInstance(EngineInstance&& other) noexcept;
  EngineInstance& operator=(EngineInstance&& other) noexcept;
  EngineInstance(const EngineInstance&) = delete;
  EngineInstance& operator=(const EngineInstance&) = delete;

  // False when init gave no instance.
  bool has_instance() const { return instance_ != nullptr; }
  // For calls through library().entry_points() that the typed calls below
  // do not make (arguments they do not take); null when empty.
  void* handle() const { return instance_; }
  const EngineLibrary& library() const { return library_; }
  // The engine's answer, asked anew each time.
  bool IsLoaded() const;

  void SetCountry(const std::string& country);
  void SetPrewarp(const std::string& prewarp);
  // The engine keeps the address: the pixels must stay alive and unchanged
  // until the next mask replaces them or the instance ends.
  void SetMask(const unsigned char* pixels, int32_t bytes_per_pixel, int32_t width, int32_t height);
  void SetDetectRegion(bool detect_region);
  void SetTopN(int32_t top_n);
  void SetDefaultRegion(const std::string& region);

  // Tightly packed, top-down pixels (1, 3 or 4 bytes each), read in place.
  EngineResponse RecognizeRaw(const unsigned char* pixels, int32_t bytes_per_pixel, int32_t width, int32_t height,
                            TAlprCRegionOfInterest region) const;
  // The same over the whole picture.
  EngineResponse RecognizeRaw(const unsigned char* pixels, int32_t bytes_per_pixel, int32_t width,
                            int32_t height) const;
  // An encoded picture (JPEG, PNG, BMP), read in place. The engine clips the
  // region to the picture it decodes.
  EngineResponse RecognizeEncoded(const void* bytes, int64_t length, TAlprCRegionOfInterest region) const;

 private:
  void Cleanup() noexcept;

  EngineLibrary library_;
  void* instance_ = nullptr;
};

// The engine library beside the running program when there is one there,
// else the bare name "libopenalpr.so" for the system's search.
std::string DefaultEngineLibrary();

}  // namespace pelorin

#endif  // PELORIN_PELORIN_ENGINE_CLIENT_H_
