// One decoding of a JPEG file in memory with libjpeg, hardened for files from
// anywhere; the binding's loader and the engine both decode through it.
//
// - The pixel count is capped before any pixel buffer or coefficient array
//   exists, and libjpeg's memory with it: multi-scan (progressive) files keep
//   every coefficient, which libjpeg allocates when decompression starts;
//   beyond the cap it fails instead (there is no backing store).
// - Warnings refuse the file like errors: they mean damaged or crafted data
//   (stray bytes between markers, a bogus progression, data cut short).
// - At most kMaxJpegScans scans are read: a file that repeats its scans
//   could otherwise hold a call for minutes.
// - libjpeg's errors come back as a message, never as an exit or a print, and
//   the decompressor is released on every path, also when the caller throws.
//
// Use: ReadHeader, then Start with the pixels wanted, ReadRow for each row,
// then Finish. A false ends the session; fault() and message() tell why.
// One session per thread; sessions share nothing.
#ifndef PELORIN_PICTURE_JPEG_DECODER_H_
#define PELORIN_PICTURE_JPEG_DECODER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/picture_fault.h"

namespace pelorin {

// Progressive files of real cameras have about ten scans.
inline constexpr int kMaxJpegScans = 100;

// libjpeg's memory for a picture of at most max_pixels pixels: coefficients
// take two bytes per sample, so room for four full-size components, plus
// the decoder's tables.
int64_t JpegMemoryCap(int64_t max_pixels);

// How the file stores its colours.
enum class JpegColours {
  kGrey,
  kColour,  // YCbCr or RGB
  kInk,     // CMYK or YCCK
  kOther,   // any other number of components
};

// What each decoded pixel holds: 1, 3 (blue, green, red) or 4 bytes.
enum class JpegPixels { kGrey, kBgr, kCmyk };

class JpegDecoder {
 public:
  // `bytes` must outlive the session; a temporary vector would not.
  JpegDecoder(std::span<const unsigned char> bytes, int64_t max_pixels);
  JpegDecoder(std::vector<unsigned char>&& bytes, int64_t max_pixels) = delete;
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the markers up to the first scan.
  bool ReadHeader();
  // After ReadHeader: the stored colours and the frame's size as libjpeg
  // read it (the decoded size: nothing is scaled).
  JpegColours colours() const;
  int32_t width() const;
  int32_t height() const;

  // Checks the pixel count against the cap (kTooLarge), then starts
  // decompression, which for a multi-scan file reads all its scans. libjpeg
  // refuses conversions it lacks (colour from CMYK, say) here.
  bool Start(JpegPixels pixels);
  // Bytes per decoded pixel, after Start.
  int components() const;
  // Decodes the next row into `row`, width() * components() bytes.
  bool ReadRow(unsigned char* row);
  // Reads on to the end of the image, which must be whole.
  bool Finish();

  PictureFault fault() const { return fault_; }
  const std::string& message() const { return message_; }

  struct Session;  // libjpeg's state, in the .cc: jpeglib.h stays out of callers

 private:
  bool Fail(PictureFault fault, std::string message);

  std::unique_ptr<Session> session_;
  PictureFault fault_ = PictureFault::kNone;
  std::string message_;
};

}  // namespace pelorin

#endif  // PELORIN_PICTURE_JPEG_DECODER_H_
