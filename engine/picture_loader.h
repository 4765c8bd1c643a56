// Reads picture files into bitmaps, choosing the decoder by the file name's
// extension (case-insensitive): ".bmp" keeps the file's own pixel format and
// palette; ".jpg" and ".jpeg" give 24-bit blue-green-red for colour pictures
// and 8 bits with a grey palette for grayscale ones.
//
// Every failure (missing file, a special file or one beyond
// kMaxPictureFileBytes (pelorin/file_reader.h), unknown extension, broken or
// unsupported data, a picture of more than kMaxPicturePixels pixels) throws
// std::runtime_error with a message that names the problem; nothing is left
// behind.
#ifndef PELORIN_ENGINE_PICTURE_LOADER_H_
#define PELORIN_ENGINE_PICTURE_LOADER_H_

#include <cstdint>
#include <span>
#include <string>

#include "pelorin/bitmap.h"

namespace pelorin {

// The decoders are the picture core's (picture/jpeg_decoder.h and
// picture/bmp_layout.h), with its guards: libjpeg's memory capped for this
// many pixels, warnings refused, at most kMaxJpegScans scans.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 26;

Bitmap LoadPicture(const std::string& file_name);

// The decoders on their own, for bytes already in memory. Uncompressed BMP
// (BI_RGB, and BI_BITFIELDS with the standard 5-5-5, 5-6-5 and 8-8-8 masks)
// at 1, 4, 8, 16, 24 and 32 bits, bottom-up or top-down; 16-bit files are 15-bit
// bitmaps unless their masks say 5-6-5.
Bitmap DecodeBmp(std::span<const uint8_t> data);
Bitmap DecodeJpeg(std::span<const uint8_t> data);

}  // namespace pelorin

#endif  // PELORIN_ENGINE_PICTURE_LOADER_H_
