// TOpenALPR's bitmap, raw pixel buffer and detection mask operations.
#include <stdexcept>

#include "pelorin/bitmap.h"
#include "engine/jpeg_encoder.h"
#include "pelorin/openalpr.h"
#include "engine/openalpr_impl.h"
#include "engine/picture_loader.h"

using pelorin::Bitmap;
using pelorin::BitmapToPixelStream;
using pelorin::EncodeJpeg;
using pelorin::kBitmapJpegQuality;
using pelorin::LoadPicture;
using pelorin::PixelStream;

// Sends the bitmap through the same encoded-picture path as RecognizeFile, as a JPEG built in
// memory.
std::unique_ptr<TOpenALPRResult> TOpenALPR::RecognizeBitmap(const pelorin::Bitmap* ABitmap, const TAlprCRegionOfInterest* AROI) {
  if (!impl_->instance) return std::make_unique<TOpenALPRResult>();
  // Has to run before the bitmap's size is read: it throws for a null bitmap and so guards the
  // dereferences below.
  std::vector<unsigned char> encoded = EncodeJpeg(ABitmap, kBitmapJpegQuality);
  const TAlprCRegionOfInterest region = Impl::RegionOrWhole(AROI, ABitmap->Width(), ABitmap->Height());
  return Impl::Result(
      impl_->instance->RecognizeEncoded(encoded.data(), static_cast<int64_t>(encoded.size()), region));
}

// A null buffer gives an empty result, whereas a null bitmap in RecognizeBitmap throws once the
// engine is initialized. The pixels go to the engine without JPEG encoding, and the sizes are
// passed on as the caller states them.
std::unique_ptr<TOpenALPRResult> TOpenALPR::RecognizeBuffer(const void* ABuffer, int32_t AImageWidth,
                                                            int32_t AImageHeight, int32_t ABytesPerPixel,
                                                            const TAlprCRegionOfInterest* AROI) {
  if (!impl_->instance || ABuffer == nullptr) return std::make_unique<TOpenALPRResult>();
  const TAlprCRegionOfInterest region = Impl::RegionOrWhole(AROI, AImageWidth, AImageHeight);
  return Impl::Result(impl_->instance->RecognizeRaw(static_cast<const unsigned char*>(ABuffer), ABytesPerPixel,
                                                    AImageWidth, AImageHeight, region));
}

void TOpenALPR::SetMask(const pelorin::Bitmap* ABitmap) {
  if (!impl_->instance) return;
  PixelStream stream = BitmapToPixelStream(ABitmap);
  // With no pixels to set, the previous mask stays in force.
  if (stream.pixels.empty()) return;
  // The engine keeps the address, so the pixels live in the object until the
  // next mask replaces them; the old mask is dropped only once the new one is
  // complete.
  impl_->mask = std::move(stream.pixels);
  // Only the pixels were moved out of stream, so its bytes_per_pixel can still be read.
  impl_->instance->SetMask(impl_->mask.data(), stream.bytes_per_pixel, ABitmap->Width(), ABitmap->Height());
}

void TOpenALPR::SetMask(const std::string& AFileName) {
  if (!impl_->instance) return;
  // The picture may be a local, because the mask keeps its own pixel vector. If loading throws,
  // the current mask is untouched.
  const Bitmap picture = LoadPicture(AFileName);
  SetMask(&picture);
}
