// Reads the picture size from the header of an encoded image without
// decoding it, so that a few bytes claiming a giant picture are refused
// before the decoder allocates for it.
#ifndef ALPR_RECOGNIZER_ENCODED_SIZE_H_
#define ALPR_RECOGNIZER_ENCODED_SIZE_H_

#include <cstddef>
#include <optional>

#include <opencv2/core.hpp>

namespace alpr {

// Width and height declared by a JPEG, PNG or BMP header; nullopt for any
// other format or a header cut short. Sizes are as declared (may be 0).
std::optional<cv::Size> EncodedImageSize(const unsigned char* bytes, size_t length);

}  // namespace alpr

#endif  // ALPR_RECOGNIZER_ENCODED_SIZE_H_
