// TOpenALPR: the product's binding of a recognition engine. It loads the
// engine library "libopenalpr.so" at run time by bare name, through the
// engine client (engine_client.h), owns one engine instance, forwards
// options, submits images and turns each JSON answer into a TOpenALPRResult.
//
// Errors: std::runtime_error with the product's messages ("Unable to load
// libopenalpr.so library", "TOpenALPR is already initialized", "Unsupported
// bitmap format"); file errors name the file and the system's reason.
// Without an engine instance setters do nothing and recognitions return an
// empty result. One object is used from one thread at a time.
#ifndef PELORIN_PELORIN_OPENALPR_H_
#define PELORIN_PELORIN_OPENALPR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pelorin/alpr_c_api.h"
#include "pelorin/openalpr_result.h"

namespace pelorin {
class Bitmap;  // bitmap.h

// The library name the binding looks for by default.
inline constexpr const char* kOpenALPRLibraryName = "libopenalpr.so";
}  // namespace pelorin

// Process-wide detection limits; Initialize may overwrite them from the
// configuration file, RecognizeFile falls back on them as its region.
// Atomic: objects on several threads may initialise and recognise at once
// (each limit is read and written whole; the pair is not read as one).
extern std::atomic<int32_t> MaxDetectionInputWidth;   // 1280 until the configuration says otherwise
extern std::atomic<int32_t> MaxDetectionInputHeight;  // 720 until the configuration says otherwise

class TOpenALPR {
 public:
  TOpenALPR();
  // Seam for tests: load another library name or path instead.
  explicit TOpenALPR(std::string library_name);
  // Ends the engine instance, then unloads the library, then frees the mask.
  ~TOpenALPR();
  TOpenALPR(const TOpenALPR&) = delete;
  TOpenALPR& operator=(const TOpenALPR&) = delete;

  // True when the engine reports that it loaded its configuration and data.
  bool Initialize(const std::string& ACountry, const std::string& AConfigFile, const std::string& ARuntimeDir);
  bool IsLoaded() const;

  void SetTopN(int32_t ATopN);
  void SetDetectRegion(bool ADetectRegion);
  void SetDefaultRegion(const std::string& ADefaultRegion);
  void SetPrewarp(const std::string& APrewarp);
  void SetCountry(const std::string& ACountry);

  // Recognises an encoded image file. Without AROI the whole image is
  // searched (its size is read from the file's header; where it cannot be,
  // the two detection limits serve). Never returns null.
  std::unique_ptr<TOpenALPRResult> RecognizeFile(const std::string& AFileName,
                                                 const TAlprCRegionOfInterest* AROI = nullptr);

  // Encodes the bitmap as JPEG (quality 90, baseline) and submits it.
  std::unique_ptr<TOpenALPRResult> RecognizeBitmap(const pelorin::Bitmap* ABitmap,
                                                   const TAlprCRegionOfInterest* AROI = nullptr);
  // Submits tightly packed, top-down pixels as they are, without a copy.
  // Note the argument order: width, height, bytes per pixel.
  std::unique_ptr<TOpenALPRResult> RecognizeBuffer(const void* ABuffer, int32_t AImageWidth,
                                                   int32_t AImageHeight, int32_t ABytesPerPixel,
                                                   const TAlprCRegionOfInterest* AROI = nullptr);

  // Hands a detection mask to the engine; the object keeps the pixels alive
  // until the next mask replaces them or the object is destroyed. On any
  // failure the previous mask stays in force.
  void SetMask(const pelorin::Bitmap* ABitmap);
  void SetMask(const std::string& AFileName);

 private:
  // The engine client, its instance and the mask (engine/openalpr_impl.h).
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // PELORIN_PELORIN_OPENALPR_H_
