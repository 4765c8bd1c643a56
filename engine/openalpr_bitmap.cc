// TOpenALPR's bitmap, raw pixel buffer and detection mask operations.
#include <stdexcept>

#include "pelorin/bitmap.h"
#include "engine/jpeg_encoder.h"
#include "pelorin/openalpr.h"
#include "engine/picture_loader.h"

using pelorin::Bitmap;
using pelorin::BitmapToPixelStream;
using pelorin::EncodeJpeg;
using pelorin::kBitmapJpegQuality;
using pelorin::LoadPicture;
using pelorin::PixelStream;

std::unique_ptr<TOpenALPRResult> TOpenALPR::RecognizeBitmap(const pelorin::Bitmap* ABitmap, const TAlprCRegionOfInterest* AROI) {
  auto result = std::make_unique<TOpenALPRResult>();
  if (!FOpenALPRInstance) return result;
  std::vector<unsigned char> encoded = EncodeJpeg(ABitmap, kBitmapJpegQuality);
  const TAlprCRegionOfInterest region = MakeRegionOfInterest(AROI, 0, 0, ABitmap->Width(), ABitmap->Height());
  char* answer = openalpr_recognize_encodedimage(FOpenALPRInstance.get(), encoded.data(),
                                                 static_cast<int64_t>(encoded.size()), region);
  result->ParseJSON(TakeResponseString(answer));
  return result;
}

std::unique_ptr<TOpenALPRResult> TOpenALPR::RecognizeBuffer(const void* ABuffer, int32_t AImageWidth,
                                                            int32_t AImageHeight, int32_t ABytesPerPixel,
                                                            const TAlprCRegionOfInterest* AROI) {
  auto result = std::make_unique<TOpenALPRResult>();
  if (!FOpenALPRInstance || ABuffer == nullptr) return result;
  const TAlprCRegionOfInterest region = MakeRegionOfInterest(AROI, 0, 0, AImageWidth, AImageHeight);
  // The engine only reads the pixels; its C signature just lacks the const.
  auto* pixels = const_cast<unsigned char*>(static_cast<const unsigned char*>(ABuffer));
  char* answer =
      openalpr_recognize_rawimage(FOpenALPRInstance.get(), pixels, ABytesPerPixel, AImageWidth, AImageHeight, region);
  result->ParseJSON(TakeResponseString(answer));
  return result;
}

void TOpenALPR::SetMask(const pelorin::Bitmap* ABitmap) {
  if (!FOpenALPRInstance) return;
  PixelStream stream = BitmapToPixelStream(ABitmap);
  if (stream.pixels.empty()) return;
  // The engine keeps the address, so the pixels live in the object until the
  // next mask replaces them; the old mask is dropped only once the new one is
  // complete.
  FDetectionMask = std::move(stream.pixels);
  openalpr_set_mask(FOpenALPRInstance.get(), FDetectionMask.data(), stream.bytes_per_pixel, ABitmap->Width(),
                    ABitmap->Height());
}

void TOpenALPR::SetMask(const std::string& AFileName) {
  if (!FOpenALPRInstance) return;
  const Bitmap picture = LoadPicture(AFileName);
  SetMask(&picture);
}
