#include "picture_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <optional>

#include <jpeglib.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "encoded_size.h"

namespace alpr {
namespace {

// libjpeg reports through these: errors jump back, messages go nowhere.
struct SilentJpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<SilentJpegErrors*>(info->err)->jump, 1);
}
void Quiet(j_common_ptr /*info*/) {}

enum class JpegResult { kDecoded, kBroken, kOtherColourSpace };

// Decodes into `out`, which the caller owns: no C++ object with a
// destructor lives in this frame, so the error jump skips none.
JpegResult DecodeJpeg(const unsigned char* bytes, size_t length, int64_t max_pixels, cv::Mat* out) {
  jpeg_decompress_struct info;
  SilentJpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpBack;
  errors.manager.output_message = Quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return JpegResult::kBroken;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  if (!grey && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
    jpeg_destroy_decompress(&info);  // CMYK and the like: left to the general decoder
    return JpegResult::kOtherColourSpace;
  }
  // Brightness is all recognition uses: the luma channel alone skips colour
  // conversion and chroma upsampling, about half the decoding time.
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  if (info.output_width == 0 || info.output_height == 0 ||
      int64_t{info.output_width} * info.output_height > max_pixels) {
    jpeg_destroy_decompress(&info);
    return JpegResult::kBroken;
  }
  out->create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC1);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->ptr<unsigned char>(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return JpegResult::kDecoded;
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The chunk structure of a PNG file is whole: every chunk fits, its CRC
// holds and IEND closes it. libpng reports such faults by printing.
bool PngIsWhole(const unsigned char* bytes, size_t length) {
  size_t pos = 8;
  while (pos + 12 <= length) {
    uint32_t size = BigEndian32(bytes + pos);
    if (size > 0x7FFFFFFF || size > length - pos - 12) return false;
    const unsigned char* type = bytes + pos + 4;
    uLong crc = crc32(0L, type, static_cast<uInt>(size + 4));
    if (crc != BigEndian32(type + 4 + size)) return false;
    if (type[0] == 'I' && type[1] == 'E' && type[2] == 'N' && type[3] == 'D') return true;
    pos += 12 + size;
  }
  return false;
}

uint32_t LittleEndian32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// An uncompressed BMP whose palette and pixel rows all lie inside the file.
// Compressed ones and cut-short ones are refused: the general decoder
// reports their faults by printing.
bool BmpIsWhole(const unsigned char* bytes, size_t length, cv::Size size) {
  if (length < 54) return false;
  const uint32_t header = LittleEndian32(bytes + 14);
  if (header < 40 || header > 124) return false;
  const uint32_t bits = uint32_t{bytes[28]} | (uint32_t{bytes[29]} << 8);
  const uint32_t compression = LittleEndian32(bytes + 30);
  // 0: plain rows; 3: plain rows with bit-field masks (16 and 32 bits).
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  uint64_t palette = 0;
  if (bits <= 8) {
    uint32_t colours = LittleEndian32(bytes + 46);
    palette = uint64_t{colours == 0 ? (1u << bits) : colours} * 4;
  }
  const uint64_t offset = LittleEndian32(bytes + 10);
  if (offset < 14 + uint64_t{header} + palette) return false;
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(size.width)} * bits + 31) / 32 * 4;
  return offset + stride * static_cast<uint32_t>(size.height) <= length;
}

}  // namespace

cv::Mat DecodePicture(const unsigned char* bytes, size_t length, int64_t max_pixels) {
  std::optional<cv::Size> declared = EncodedImageSize(bytes, length);
  if (!declared || declared->width <= 0 || declared->height <= 0 ||
      int64_t{declared->width} * declared->height > max_pixels) {
    return {};
  }
  cv::Mat picture;
  const bool jpeg = bytes[0] == 0xFF;
  if (jpeg) {
    JpegResult result = DecodeJpeg(bytes, length, max_pixels, &picture);
    if (result == JpegResult::kBroken) return {};
    if (result == JpegResult::kDecoded) return picture;
    // Colour spaces such as CMYK are left to the general decoder.
    picture = cv::Mat();
  }
  if (bytes[0] == 0x89 && !PngIsWhole(bytes, length)) return {};
  if (bytes[0] == 'B' && !BmpIsWhole(bytes, length, *declared)) return {};
  const cv::Mat encoded(1, static_cast<int>(std::min<size_t>(length, INT32_MAX)), CV_8UC1,
                        const_cast<unsigned char*>(bytes));
  try {
    picture = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    return {};
  }
  return picture;
}

}  // namespace alpr
