// Decodes the bytes of an encoded picture file (JPEG, PNG or BMP) into grey
// pixels (recognition reads brightness only) without printing anything: broken files, which any camera or disk
// produces now and then, are answered with an empty picture, silently.
// Pixels are those of the stored grid (an EXIF orientation is not applied).
#ifndef ALPR_RECOGNIZER_PICTURE_DECODER_H_
#define ALPR_RECOGNIZER_PICTURE_DECODER_H_

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace alpr {

// CV_8UC1 grey, or empty when the bytes are not a whole picture of a known
// format or declare more than max_pixels pixels.
cv::Mat DecodePicture(const unsigned char* bytes, size_t length, int64_t max_pixels);

}  // namespace alpr

#endif  // ALPR_RECOGNIZER_PICTURE_DECODER_H_
