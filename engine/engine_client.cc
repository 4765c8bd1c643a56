/*
 * Loads the engine's shared library, binds its C functions and wraps its instances and response
 * texts in owning objects. Load opens the library and resolves all entry points at once, so an
 * EngineLibrary that exists can make every call. Copies of it share one loaded library; each
 * EngineInstance holds a copy, and each EngineResponse with a text holds a share, so the code
 * stays loaded until the last of them is gone. Instances are cleaned up and texts freed through
 * the library they came from.
 */
#include "pelorin/engine_client.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/program_folder.h"
#include "pelorin/openalpr.h"

namespace pelorin {

namespace engine_client_detail {

// The handle and the bound entry points; dlclose when the last owner goes.
struct LoadedLibrary {
  LoadedLibrary(std::string name_in, void* handle_in) : name(std::move(name_in)), handle(handle_in) {}
  // There is no test for null: Load creates this object only with a handle that dlopen returned.
  ~LoadedLibrary() { dlclose(handle); }
  // A copy would close the same handle a second time.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  std::string name;
  void* handle;
  EngineEntryPoints api;
};

}  // namespace engine_client_detail

namespace {

using engine_client_detail::LoadedLibrary;

template <typename F>
void Bind(const LoadedLibrary& library, F& field, const char* symbol) {
  // F is deduced from the field, so the field's declared type alone decides how the function is
  // called. The compiler cannot compare it with the symbol; the two must be kept in step by hand.
  field = reinterpret_cast<F>(dlsym(library.handle, symbol));
  if (field == nullptr) throw std::runtime_error(std::string("engine library lacks ") + symbol);
}

std::shared_ptr<const LoadedLibrary> Load(const std::string& name) {
  // RTLD_NOW: a library with unresolved symbols fails here, not mid-call.
  // RTLD_LOCAL: its symbols never satisfy lookups of other libraries.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read straight after the failed dlopen, since a later dl call may replace or clear the
    // message.
    const char* reason = dlerror();
    throw std::runtime_error("cannot load " + name + ": " + (reason != nullptr ? reason : "unknown reason"));
  }
  std::shared_ptr<LoadedLibrary> library;
  try {
    // If the allocation fails, no owner exists yet and the handle is closed by hand. The bindings
    // stay outside this try block, because there the owner closes it and a second dlclose would
    // follow.
    library = std::make_shared<LoadedLibrary>(name, handle);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  // Owned from here on: a missing entry point unloads it again.
  EngineEntryPoints& api = library->api;
  Bind(*library, api.init, "openalpr_init");
  Bind(*library, api.is_loaded, "openalpr_is_loaded");
  Bind(*library, api.set_country, "openalpr_set_country");
  Bind(*library, api.set_prewarp, "openalpr_set_prewarp");
  Bind(*library, api.set_mask, "openalpr_set_mask");
  Bind(*library, api.set_detect_region, "openalpr_set_detect_region");
  Bind(*library, api.set_topn, "openalpr_set_topn");
  Bind(*library, api.set_default_region, "openalpr_set_default_region");
  Bind(*library, api.recognize_rawimage, "openalpr_recognize_rawimage");
  Bind(*library, api.recognize_encodedimage, "openalpr_recognize_encodedimage");
  Bind(*library, api.free_response_string, "openalpr_free_response_string");
  Bind(*library, api.cleanup, "openalpr_cleanup");
  return library;
}

}  // namespace

EngineLibrary::EngineLibrary(const std::string& name_or_path) : loaded_(Load(name_or_path)) {}
EngineLibrary::~EngineLibrary() = default;
EngineLibrary::EngineLibrary(const EngineLibrary&) = default;
EngineLibrary& EngineLibrary::operator=(const EngineLibrary&) = default;

const std::string& EngineLibrary::name() const { return loaded_->name; }
// The reference points into the shared library object, so it must not be kept longer than some
// owner of it.
const EngineEntryPoints& EngineLibrary::entry_points() const { return loaded_->api; }

// Takes over `text`, which must come from this same library, as its free function will release it.
// Null makes an empty response.
EngineResponse::EngineResponse(const EngineLibrary& library, char* text) : text_(text) {
  // Only a text needs the library for its way back.
  if (text_ != nullptr) library_ = library.loaded_;
}

EngineResponse::EngineResponse(EngineResponse&& other) noexcept
    : library_(std::move(other.library_)), text_(std::exchange(other.text_, nullptr)) {}

EngineResponse& EngineResponse::operator=(EngineResponse&& other) noexcept {
  if (this != &other) {
    // The present text goes back through its own library before library_ is replaced, as the other
    // response may belong to a different one.
    reset();
    library_ = std::move(other.library_);
    text_ = std::exchange(other.text_, nullptr);
  }
  return *this;
}

void EngineResponse::reset() noexcept {
  // The text is freed while the library is still held; dropping the share first could unload the
  // function about to be called. A text that is not null implies a library, which the constructor
  // ensures. Clearing text_ makes a second reset harmless.
  if (text_ != nullptr) library_->api.free_response_string(std::exchange(text_, nullptr));
  library_.reset();
}

// The engine may return null here. Nothing is thrown: the object then holds no instance, IsLoaded
// answers false and the other calls do nothing.
EngineInstance::EngineInstance(const EngineLibrary& library, const std::string& country,
                               const std::string& config_file, const std::string& runtime_dir)
    : library_(library),
      instance_(library.entry_points().init(country.c_str(), config_file.c_str(), runtime_dir.c_str())) {}

// Runs before the members are destroyed, so library_ still holds the code that the cleanup calls.
EngineInstance::~EngineInstance() { Cleanup(); }

// The library is copied, not moved, so the source keeps a usable library_ and merely loses its
// instance.
EngineInstance::EngineInstance(EngineInstance&& other) noexcept
    : library_(other.library_), instance_(std::exchange(other.instance_, nullptr)) {}

EngineInstance& EngineInstance::operator=(EngineInstance&& other) noexcept {
  if (this != &other) {
    // The old instance must be cleaned up by the library that made it, hence before library_ is
    // assigned.
    Cleanup();
    library_ = other.library_;
    instance_ = std::exchange(other.instance_, nullptr);
  }
  return *this;
}

void EngineInstance::Cleanup() noexcept {
  if (instance_ != nullptr) library_.entry_points().cleanup(std::exchange(instance_, nullptr));
}

bool EngineInstance::IsLoaded() const {
  return instance_ != nullptr && library_.entry_points().is_loaded(instance_);
}

void EngineInstance::SetCountry(const std::string& country) {
  if (instance_ != nullptr) library_.entry_points().set_country(instance_, country.c_str());
}

void EngineInstance::SetPrewarp(const std::string& prewarp) {
  if (instance_ != nullptr) library_.entry_points().set_prewarp(instance_, prewarp.c_str());
}

void EngineInstance::SetMask(const unsigned char* pixels, int32_t bytes_per_pixel, int32_t width, int32_t height) {
  // The engine only reads the pixels; its C signature just lacks the const.
  if (instance_ != nullptr) {
    library_.entry_points().set_mask(instance_, const_cast<unsigned char*>(pixels), bytes_per_pixel, width, height);
  }
}

void EngineInstance::SetDetectRegion(bool detect_region) {
  if (instance_ != nullptr) library_.entry_points().set_detect_region(instance_, detect_region);
}

void EngineInstance::SetTopN(int32_t top_n) {
  if (instance_ != nullptr) library_.entry_points().set_topn(instance_, top_n);
}

void EngineInstance::SetDefaultRegion(const std::string& region) {
  if (instance_ != nullptr) library_.entry_points().set_default_region(instance_, region.c_str());
}

EngineResponse EngineInstance::RecognizeRaw(const unsigned char* pixels, int32_t bytes_per_pixel, int32_t width,
                                            int32_t height, TAlprCRegionOfInterest region) const {
  // Without an instance the result is an empty response, not an exception.
  if (instance_ == nullptr) return {};
  return EngineResponse(library_, library_.entry_points().recognize_rawimage(
                                      instance_, const_cast<unsigned char*>(pixels), bytes_per_pixel, width,
                                      height, region));
}

EngineResponse EngineInstance::RecognizeRaw(const unsigned char* pixels, int32_t bytes_per_pixel, int32_t width,
                                            int32_t height) const {
  // The region covers the whole image: 640 x 480 gives {0, 0, 640, 480}.
  return RecognizeRaw(pixels, bytes_per_pixel, width, height, TAlprCRegionOfInterest{0, 0, width, height});
}

EngineResponse EngineInstance::RecognizeEncoded(const void* bytes, int64_t length,
                                                TAlprCRegionOfInterest region) const {
  if (instance_ == nullptr) return {};
  // The text is wrapped as soon as the engine returns it, so it is freed however the caller
  // leaves.
  return EngineResponse(library_, library_.entry_points().recognize_encodedimage(
                                      instance_, static_cast<unsigned char*>(const_cast<void*>(bytes)), length,
                                      region));
}

std::string DefaultEngineLibrary() {
  constexpr const char* kName = kOpenALPRLibraryName;
  const std::filesystem::path folder = ProgramFolder();
  if (!folder.empty()) {
    const std::filesystem::path beside = folder / kName;
    std::error_code error;
    // The error_code form does not throw when the folder cannot be examined; that counts as not
    // found. The joined path contains a slash, so dlopen opens exactly this file.
    if (std::filesystem::exists(beside, error)) return beside.string();
  }
  // With a bare name, dlopen searches its usual library paths.
  return kName;
}

}  // namespace pelorin
