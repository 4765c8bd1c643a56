#include "pelorin/openalpr.h"

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/detection_limits.h"
#include "engine/file_bytes.h"
#include "picture/picture_header.h"

using pelorin::kOpenALPRLibraryName;
using pelorin::ReadDetectionLimits;

namespace {

// Gives an engine answer back through the engine's own free function.
struct ResponseFree {
  Tfnopenalpr_free_response_string free_response;
  void operator()(char* answer) const { free_response(answer); }
};

}  // namespace

TOpenALPR::TOpenALPR() : TOpenALPR(kOpenALPRLibraryName) {}

TOpenALPR::TOpenALPR(std::string library_name) : library_name_(std::move(library_name)) {}

TOpenALPR::~TOpenALPR() = default;

bool TOpenALPR::LoadOpenALPRLibrary() {
  if (FLibOpenALPR.IsOpen()) return true;
  if (!FLibOpenALPR.Open(library_name_)) return false;
  const auto bind = [this](auto& field, const char* name) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(FLibOpenALPR.Symbol(name));
  };
  bind(openalpr_init, "openalpr_init");
  bind(openalpr_is_loaded, "openalpr_is_loaded");
  bind(openalpr_set_country, "openalpr_set_country");
  bind(openalpr_set_prewarp, "openalpr_set_prewarp");
  bind(openalpr_set_mask, "openalpr_set_mask");
  bind(openalpr_set_detect_region, "openalpr_set_detect_region");
  bind(openalpr_set_topn, "openalpr_set_topn");
  bind(openalpr_set_default_region, "openalpr_set_default_region");
  bind(openalpr_recognize_rawimage, "openalpr_recognize_rawimage");
  bind(openalpr_recognize_encodedimage, "openalpr_recognize_encodedimage");
  bind(openalpr_free_response_string, "openalpr_free_response_string");
  bind(openalpr_cleanup, "openalpr_cleanup");
  const bool complete = openalpr_init && openalpr_is_loaded && openalpr_set_country && openalpr_set_prewarp &&
                        openalpr_set_mask && openalpr_set_detect_region && openalpr_set_topn &&
                        openalpr_set_default_region && openalpr_recognize_rawimage &&
                        openalpr_recognize_encodedimage && openalpr_free_response_string && openalpr_cleanup;
  if (!complete) UnloadOpenALPRLibrary();
  return complete;
}

void TOpenALPR::UnloadOpenALPRLibrary() {
  FLibOpenALPR.Close();
  // Nothing may point into a library that is gone.
  openalpr_init = nullptr;
  openalpr_is_loaded = nullptr;
  openalpr_set_country = nullptr;
  openalpr_set_prewarp = nullptr;
  openalpr_set_mask = nullptr;
  openalpr_set_detect_region = nullptr;
  openalpr_set_topn = nullptr;
  openalpr_set_default_region = nullptr;
  openalpr_recognize_rawimage = nullptr;
  openalpr_recognize_encodedimage = nullptr;
  openalpr_free_response_string = nullptr;
  openalpr_cleanup = nullptr;
}

bool TOpenALPR::Initialize(const std::string& ACountry, const std::string& AConfigFile,
                           const std::string& ARuntimeDir) {
  if (!LoadOpenALPRLibrary()) throw std::runtime_error("Unable to load libopenalpr.so library");
  if (FOpenALPRInstance) throw std::runtime_error("TOpenALPR is already initialized");
  FOpenALPRInstance = std::unique_ptr<void, InstanceCleanup>(
      openalpr_init(ACountry.c_str(), AConfigFile.c_str(), ARuntimeDir.c_str()), InstanceCleanup(openalpr_cleanup));
  if (!FOpenALPRInstance) return false;
  ReadDetectionLimits(AConfigFile);
  return openalpr_is_loaded(FOpenALPRInstance.get());
}

bool TOpenALPR::IsLoaded() const {
  if (!FOpenALPRInstance) return false;
  return openalpr_is_loaded(FOpenALPRInstance.get());
}

void TOpenALPR::SetTopN(int32_t ATopN) {
  if (FOpenALPRInstance) openalpr_set_topn(FOpenALPRInstance.get(), ATopN);
}

void TOpenALPR::SetDetectRegion(bool ADetectRegion) {
  if (FOpenALPRInstance) openalpr_set_detect_region(FOpenALPRInstance.get(), ADetectRegion);
}

void TOpenALPR::SetDefaultRegion(const std::string& ADefaultRegion) {
  if (FOpenALPRInstance) openalpr_set_default_region(FOpenALPRInstance.get(), ADefaultRegion.c_str());
}

void TOpenALPR::SetPrewarp(const std::string& APrewarp) {
  if (FOpenALPRInstance) openalpr_set_prewarp(FOpenALPRInstance.get(), APrewarp.c_str());
}

void TOpenALPR::SetCountry(const std::string& ACountry) {
  if (FOpenALPRInstance) openalpr_set_country(FOpenALPRInstance.get(), ACountry.c_str());
}

std::unique_ptr<TOpenALPRResult> TOpenALPR::RecognizeFile(const std::string& AFileName,
                                                          const TAlprCRegionOfInterest* AROI) {
  auto result = std::make_unique<TOpenALPRResult>();
  if (!FOpenALPRInstance) return result;

  std::vector<unsigned char> buffer = pelorin::ReadPictureFile(AFileName);
  // Without a caller's region the whole image is searched; the limits serve
  // only when the header tells no size.
  pelorin::PictureHeader whole{pelorin::PictureFormat::kJpeg, MaxDetectionInputWidth.load(), MaxDetectionInputHeight.load()};
  if (AROI == nullptr) {
    if (std::optional<pelorin::PictureHeader> header = pelorin::ReadPictureHeader(buffer)) whole = *header;
  }
  const TAlprCRegionOfInterest roi = MakeRegionOfInterest(AROI, 0, 0, whole.width, whole.height);
  // An empty file still goes as a valid pointer, with length 0.
  static unsigned char no_bytes = 0;
  unsigned char* bytes = buffer.empty() ? &no_bytes : buffer.data();
  char* answer =
      openalpr_recognize_encodedimage(FOpenALPRInstance.get(), bytes, static_cast<int64_t>(buffer.size()), roi);
  result->ParseJSON(TakeResponseString(answer));
  return result;
}

TAlprCRegionOfInterest TOpenALPR::MakeRegionOfInterest(const TAlprCRegionOfInterest* AROI, int32_t x, int32_t y,
                                                       int32_t width, int32_t height) {
  if (AROI != nullptr) return *AROI;
  return TAlprCRegionOfInterest::CreateROI(x, y, width, height);
}

std::string TOpenALPR::TakeResponseString(char* answer) const {
  if (answer == nullptr) return {};
  // Given back exactly once, also when the copy fails.
  std::unique_ptr<char, ResponseFree> owned(answer, ResponseFree{openalpr_free_response_string});
  return std::string(owned.get());
}
