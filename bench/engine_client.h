// A small client of an engine library's C interface, loaded by path: the
// library handle, the twelve entry points bound once, an instance and the
// answers, each released by its own owner. Used by the benchmark and by the
// tests of the engine's contract.
#ifndef PELORIN_BENCH_ENGINE_CLIENT_H_
#define PELORIN_BENCH_ENGINE_CLIENT_H_

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pelorin/alpr_c_api.h"

namespace alpr_client {

// Loads an engine library at run time, binds its C functions into a table of pointers and wraps an
// instance and its answers in owning classes. EngineLibrary fills the table once, in its
// constructor; Engine calls through a reference to that table, and each recognition hands the
// returned text to an Answer, which keeps its own copy of the free function's pointer. The library
// must therefore outlive its engines and their answers, because their clean-up runs code inside
// it. No field is null once an EngineLibrary has been constructed.
struct EntryPoints {
  Tfnopenalpr_init openalpr_init = nullptr;
  Tfnopenalpr_is_loaded openalpr_is_loaded = nullptr;
  Tfnopenalpr_set_country openalpr_set_country = nullptr;
  Tfnopenalpr_set_prewarp openalpr_set_prewarp = nullptr;
  Tfnopenalpr_set_mask openalpr_set_mask = nullptr;
  Tfnopenalpr_set_detect_region openalpr_set_detect_region = nullptr;
  Tfnopenalpr_set_topn openalpr_set_topn = nullptr;
  Tfnopenalpr_set_default_region openalpr_set_default_region = nullptr;
  Tfnopenalpr_recognize_rawimage openalpr_recognize_rawimage = nullptr;
  Tfnopenalpr_recognize_encodedimage openalpr_recognize_encodedimage = nullptr;
  Tfnopenalpr_free_response_string openalpr_free_response_string = nullptr;
  Tfnopenalpr_cleanup openalpr_cleanup = nullptr;
};

// The loaded library; throws std::runtime_error naming the library or the
// missing entry point. Move-free: instances keep a reference to it.
class EngineLibrary {
 public:
  // RTLD_NOW resolves the library's symbols here, so a library with an unresolved function fails
  // at load and not in the middle of a run; RTLD_LOCAL keeps its symbols out of the lookup of
  // libraries loaded later.
  explicit EngineLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      // dlerror clears the error it returns, so it is called once and the result kept; a null
      // reason must not reach the string below.
      const char* reason = dlerror();
      throw std::runtime_error("cannot load " + path + ": " + (reason ? reason : "unknown reason"));
    }
    try {
      Bind(api_.openalpr_init, "openalpr_init");
      Bind(api_.openalpr_is_loaded, "openalpr_is_loaded");
      Bind(api_.openalpr_set_country, "openalpr_set_country");
      Bind(api_.openalpr_set_prewarp, "openalpr_set_prewarp");
      Bind(api_.openalpr_set_mask, "openalpr_set_mask");
      Bind(api_.openalpr_set_detect_region, "openalpr_set_detect_region");
      Bind(api_.openalpr_set_topn, "openalpr_set_topn");
      Bind(api_.openalpr_set_default_region, "openalpr_set_default_region");
      Bind(api_.openalpr_recognize_rawimage, "openalpr_recognize_rawimage");
      Bind(api_.openalpr_recognize_encodedimage, "openalpr_recognize_encodedimage");
      Bind(api_.openalpr_free_response_string, "openalpr_free_response_string");
      Bind(api_.openalpr_cleanup, "openalpr_cleanup");
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the handle is
      // closed here before the error travels on.
      dlclose(handle_);
      throw;
    }
  }
  ~EngineLibrary() { dlclose(handle_); }
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  const EntryPoints& api() const { return api_; }

 private:
  template <typename F>
  void Bind(F& field, const char* name) {
    // F is deduced from the field, so the symbol gets the type EntryPoints declares for it;
    // nothing checks that the name matches the field, so each pair above must be kept in step by
    // hand.
    field = reinterpret_cast<F>(dlsym(handle_, name));
    if (field == nullptr) throw std::runtime_error(std::string("engine library lacks ") + name);
  }

  void* handle_;
  EntryPoints api_;
};

// An engine answer, given back through the engine's own free function.
class Answer {
 public:
  Answer(const EntryPoints& api, char* text) : text_(text, Deleter{api.openalpr_free_response_string}) {}
  bool null() const { return text_ == nullptr; }
  // The copy outlives the Answer. A null answer also gives an empty string; null() tells the two
  // apart.
  std::string text() const { return text_ ? std::string(text_.get()) : std::string(); }

 private:
  struct Deleter {
    Tfnopenalpr_free_response_string free;
    // unique_ptr does not call its deleter for a null pointer, so a null answer never reaches the
    // engine's free function.
    void operator()(char* text) const { free(text); }
  };
  std::unique_ptr<char, Deleter> text_;
};

// One engine instance; cleaned up before the library it came from goes.
class Engine {
 public:
  Engine(const EngineLibrary& library, const std::string& country, const std::string& config,
         const std::string& runtime)
      : api_(library.api()), instance_(api_.openalpr_init(country.c_str(), config.c_str(), runtime.c_str())) {}
  ~Engine() {
    if (instance_ != nullptr) api_.openalpr_cleanup(instance_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void* instance() const { return instance_; }
  const EntryPoints& api() const { return api_; }
  bool IsLoaded() const { return api_.openalpr_is_loaded(instance_); }

  Answer Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height,
             TAlprCRegionOfInterest roi) const {
    // The C interface takes a pointer to non-const pixels, hence the cast.
    return Answer(api_, api_.openalpr_recognize_rawimage(instance_, const_cast<unsigned char*>(pixels),
                                                         bytes_per_pixel, width, height, roi));
  }
  Answer Raw(const unsigned char* pixels, int bytes_per_pixel, int width, int height) const {
    return Raw(pixels, bytes_per_pixel, width, height, TAlprCRegionOfInterest{0, 0, width, height});
  }
  Answer Encoded(const void* bytes, int64_t length, TAlprCRegionOfInterest roi) const {
    return Answer(api_, api_.openalpr_recognize_encodedimage(
                            instance_, static_cast<unsigned char*>(const_cast<void*>(bytes)), length, roi));
  }

 private:
  // Must stay declared before instance_: members are initialised in this order, and instance_ is
  // made by a call through api_.
  const EntryPoints& api_;
  void* instance_;
};

}  // namespace alpr_client

#endif  // PELORIN_BENCH_ENGINE_CLIENT_H_
