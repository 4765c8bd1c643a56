// Decodes the bytes of an encoded picture file (JPEG, PNG or BMP) into grey
// pixels (recognition reads brightness only; colour when a plate's region is
// judged by its look) without printing anything:
// broken files, which any camera or disk produces now and then, are answered
// with an empty picture and the reason, silently.
// Pixels are those of the stored grid (an EXIF orientation is not applied).
//
// Hostile files are refused before they cost much: the size is checked on the
// file header and again on what the decoder itself read, before any pixel
// buffer exists. JPEG files go through the picture core's hardened session
// (picture/jpeg_decoder.h: memory capped, warnings refused, at most
// kMaxJpegScans scans) and BMP files through its layout check.
#ifndef PELORIN_RECOGNIZER_PICTURE_DECODER_H_
#define PELORIN_RECOGNIZER_PICTURE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "picture/picture_fault.h"  // PictureTooLarge, the reason given for too many pixels

namespace pelorin::recognizer {

struct DecodedPicture {
  cv::Mat picture;    // CV_8UC1 grey (or CV_8UC3 BGR when colour was asked for and the file has it); empty when refused
  std::string error;  // why they were refused: "not a picture", "picture too large: ...", "corrupt picture: ..."
};

// Refuses bytes that are not a whole picture of a known format or that declare
// more than max_pixels pixels.
DecodedPicture DecodePicture(const unsigned char* bytes, size_t length, int64_t max_pixels, bool colour = false);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_PICTURE_DECODER_H_
