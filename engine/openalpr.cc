/*
 * Runs the plate recognition engine behind TOpenALPR: it loads the library, opens one instance,
 * passes settings on and recognizes picture files. Initialize has to come first. Until it has
 * stored an instance, the setters drop their values without remembering them, and RecognizeFile
 * returns an empty result without opening the file.
 */
#include "pelorin/openalpr.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/detection_limits.h"
#include "engine/file_bytes.h"
#include "engine/openalpr_impl.h"
#include "picture/picture_header.h"

using pelorin::kOpenALPRLibraryName;
using pelorin::ReadDetectionLimits;

TOpenALPR::TOpenALPR() : TOpenALPR(kOpenALPRLibraryName) {}

TOpenALPR::TOpenALPR(std::string library_name) : impl_(std::make_unique<Impl>(std::move(library_name))) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
TOpenALPR::~TOpenALPR() = default;

bool TOpenALPR::Initialize(const std::string& ACountry, const std::string& AConfigFile,
                           const std::string& ARuntimeDir) {
  if (!impl_->library) {
    // A library that is not there, or lacks an entry point, stays unloaded
    // and is tried again on the next call.
    try {
      impl_->library.emplace(impl_->library_name);
    } catch (const std::runtime_error&) {
      throw std::runtime_error("Unable to load libopenalpr.so library");
    }
  }
  // A second call throws and leaves the running instance as it was.
  if (impl_->instance) throw std::runtime_error("TOpenALPR is already initialized");
  // Built in a local first, so that a failed attempt stores nothing and Initialize can be called
  // again; the library stays loaded for that.
  pelorin::EngineInstance instance(*impl_->library, ACountry, AConfigFile, ARuntimeDir);
  if (!instance.has_instance()) return false;
  impl_->instance.emplace(std::move(instance));
  ReadDetectionLimits(AConfigFile);
  // False here differs from the false above: the instance exists and is kept, so another
  // Initialize call would throw.
  return impl_->instance->IsLoaded();
}

bool TOpenALPR::IsLoaded() const { return impl_->instance && impl_->instance->IsLoaded(); }

void TOpenALPR::SetTopN(int32_t ATopN) {
  if (impl_->instance) impl_->instance->SetTopN(ATopN);
}

void TOpenALPR::SetDetectRegion(bool ADetectRegion) {
  if (impl_->instance) impl_->instance->SetDetectRegion(ADetectRegion);
}

void TOpenALPR::SetDefaultRegion(const std::string& ADefaultRegion) {
  if (impl_->instance) impl_->instance->SetDefaultRegion(ADefaultRegion);
}

void TOpenALPR::SetPrewarp(const std::string& APrewarp) {
  if (impl_->instance) impl_->instance->SetPrewarp(APrewarp);
}

void TOpenALPR::SetCountry(const std::string& ACountry) {
  if (impl_->instance) impl_->instance->SetCountry(ACountry);
}

std::unique_ptr<TOpenALPRResult> TOpenALPR::RecognizeFile(const std::string& AFileName,
                                                          const TAlprCRegionOfInterest* AROI) {
  if (!impl_->instance) return std::make_unique<TOpenALPRResult>();

  std::vector<unsigned char> buffer = pelorin::ReadPictureFile(AFileName);
  // Without a caller's region the whole image is searched; the limits serve
  // only when the header tells no size.
  pelorin::PictureHeader whole{pelorin::PictureFormat::kJpeg, MaxDetectionInputWidth.load(), MaxDetectionInputHeight.load()};
  if (AROI == nullptr) {
    // When the header cannot be read, the limits set above remain as the region's size.
    if (std::optional<pelorin::PictureHeader> header = pelorin::ReadPictureHeader(buffer)) whole = *header;
  }
  const TAlprCRegionOfInterest roi = Impl::RegionOrWhole(AROI, whole.width, whole.height);
  // An empty file still goes as a valid pointer, with length 0.
  static unsigned char no_bytes = 0;
  // data() of an empty vector may be null, hence the stand-by byte.
  unsigned char* bytes = buffer.empty() ? &no_bytes : buffer.data();
  return Impl::Result(impl_->instance->RecognizeEncoded(bytes, static_cast<int64_t>(buffer.size()), roi));
}
