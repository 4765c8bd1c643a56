#include "recognizer/picture_decoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "picture/byte_order.h"
#include "picture/picture_header.h"

namespace pelorin::recognizer {
namespace {

// libjpeg reports through these: errors and warnings jump back with their
// message; trace messages go nowhere.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// A warning means damaged or crafted data (stray bytes between markers, a
// bogus progression, data cut short): the file is refused like a broken one.
void RefuseWarnings(j_common_ptr info, int level) {
  if (level < 0) JumpBack(info);
}

// Called as libjpeg reads the scans of a multi-scan file: a file that
// repeats its scans could otherwise hold a call for minutes.
void LimitScans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
  std::longjmp(errors->jump, 1);
}

// Owns the decompressor, so that it is destroyed on every path, also when
// allocating the pixels throws. The phases below keep no C++ object with a
// destructor in the frames an error jump skips.
struct JpegDecoder {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() { jpeg_destroy_decompress(&info); }
};

enum class JpegOutput { kGrey, kBgr, kCmyk, kUnsupported };

// Reads the markers up to the first scan and chooses the output.
bool ReadJpegHeader(JpegDecoder* d, const unsigned char* bytes, size_t length, long max_memory, bool colour,
                    JpegOutput* output) {
  d->info.err = jpeg_std_error(&d->errors.manager);
  d->errors.manager.error_exit = JumpBack;
  d->errors.manager.emit_message = RefuseWarnings;
  if (setjmp(d->errors.jump)) return false;
  jpeg_create_decompress(&d->info);
  // Progressive and multi-scan files keep every coefficient in memory, which
  // libjpeg allocates at the start of decompression; beyond the cap it fails
  // (there is no backing store) instead of allocating.
  d->info.mem->max_memory_to_use = max_memory;
  d->progress.progress_monitor = LimitScans;
  d->info.progress = &d->progress;
  jpeg_mem_src(&d->info, bytes, static_cast<unsigned long>(length));
  jpeg_read_header(&d->info, TRUE);
  switch (d->info.jpeg_color_space) {
    // Brightness is all recognition uses: the luma channel alone skips colour
    // conversion and chroma upsampling, about half the decoding time.
    // Colour only when asked for (a plate's region is judged by its look).
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      if (colour && d->info.jpeg_color_space != JCS_GRAYSCALE) {
        *output = JpegOutput::kBgr;
        d->info.out_color_space = JCS_EXT_BGR;
      } else {
        *output = JpegOutput::kGrey;
        d->info.out_color_space = JCS_GRAYSCALE;
      }
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      *output = JpegOutput::kCmyk;
      d->info.out_color_space = JCS_CMYK;
      break;
    default:
      *output = JpegOutput::kUnsupported;
      return true;
  }
  jpeg_calc_output_dimensions(&d->info);
  return true;
}

// Grey from the inverted ink values that CMYK JPEG files hold, weighted as
// OpenCV weighs blue, green and red.
void CmykRowToGrey(const unsigned char* cmyk, unsigned char* grey, size_t width) {
  for (size_t x = 0; x < width; ++x, cmyk += 4) {
    const int k = cmyk[3];
    const int red = k - (((255 - cmyk[0]) * k) >> 8);
    const int green = k - (((255 - cmyk[1]) * k) >> 8);
    const int blue = k - (((255 - cmyk[2]) * k) >> 8);
    grey[x] = static_cast<unsigned char>((red * 4899 + green * 9617 + blue * 1868 + 8192) >> 14);
  }
}

// Decodes into `out`, already of the output size; `cmyk_row` holds one
// row of four channels when the output is CMYK.
bool ReadJpegPixels(JpegDecoder* d, cv::Mat* out, unsigned char* cmyk_row) {
  if (setjmp(d->errors.jump)) return false;
  jpeg_start_decompress(&d->info);
  while (d->info.output_scanline < d->info.output_height) {
    unsigned char* target = out->ptr<unsigned char>(static_cast<int>(d->info.output_scanline));
    JSAMPROW row = cmyk_row != nullptr ? cmyk_row : target;
    if (jpeg_read_scanlines(&d->info, &row, 1) != 1) return false;
    if (cmyk_row != nullptr) CmykRowToGrey(cmyk_row, target, d->info.output_width);
  }
  jpeg_finish_decompress(&d->info);
  return true;
}

std::string Corrupt(const std::string& why) { return "corrupt picture: " + why; }

DecodedPicture DecodeJpeg(std::span<const unsigned char> bytes, const PictureHeader& header, int64_t max_pixels,
                          bool colour) {
  JpegDecoder decoder;
  JpegOutput output = JpegOutput::kUnsupported;
  // Coefficients take two bytes per sample: room for four full-size
  // components of the largest picture accepted, and the decoder's tables.
  const int64_t max_memory = std::min<int64_t>(max_pixels * 8 + (int64_t{32} << 20), LONG_MAX);
  if (!ReadJpegHeader(&decoder, bytes.data(), bytes.size(), static_cast<long>(max_memory), colour, &output)) {
    return {{}, Corrupt(decoder.errors.message)};
  }
  const jpeg_decompress_struct& info = decoder.info;
  if (output == JpegOutput::kUnsupported) return {{}, Corrupt("unsupported JPEG colour space")};
  // The size the decoder itself read is the one that counts; a header walk
  // that found another frame header was led astray.
  if (int64_t{info.image_width} != header.width || int64_t{info.image_height} != header.height) {
    return {{}, Corrupt("JPEG frame headers disagree")};
  }
  if (int64_t{info.output_width} * info.output_height > max_pixels) {
    return {{}, PictureTooLarge(info.output_width, info.output_height, max_pixels)};
  }
  DecodedPicture decoded;
  decoded.picture.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
                         output == JpegOutput::kBgr ? CV_8UC3 : CV_8UC1);
  std::vector<unsigned char> cmyk_row(output == JpegOutput::kCmyk ? size_t{info.output_width} * 4 : 0);
  if (!ReadJpegPixels(&decoder, &decoded.picture, cmyk_row.empty() ? nullptr : cmyk_row.data())) {
    return {{}, Corrupt(decoder.errors.message)};
  }
  return decoded;
}

// The chunk structure of a PNG file is whole: every chunk fits, its CRC
// holds and IEND closes it.
bool PngIsWhole(std::span<const unsigned char> bytes) {
  size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    const uint32_t size = BigEndian32(bytes, pos);
    if (size > 0x7FFFFFFF || size > bytes.size() - pos - 12) return false;
    const unsigned char* type = bytes.data() + pos + 4;
    const uLong crc = crc32(0L, type, static_cast<uInt>(size + 4));
    if (crc != BigEndian32(bytes, pos + 8 + size)) return false;
    if (type[0] == 'I' && type[1] == 'E' && type[2] == 'N' && type[3] == 'D') return true;
    pos += 12 + size;
  }
  return false;
}

// libpng's simplified reader, which keeps its errors and warnings in the
// image instead of printing them.
class PngReader {
 public:
  PngReader() { image_.version = PNG_IMAGE_VERSION; }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_image_free(&image_); }
  png_image& image() { return image_; }

 private:
  png_image image_{};
};

DecodedPicture DecodePng(std::span<const unsigned char> bytes, const PictureHeader& header, int64_t max_pixels,
                         bool want_colour) {
  PngReader reader;
  png_image& image = reader.image();
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {{}, Corrupt(image.message)};
  if (int64_t{image.width} != header.width || int64_t{image.height} != header.height) {
    return {{}, Corrupt("PNG headers disagree")};
  }
  if (int64_t{image.width} * image.height > max_pixels) {
    return {{}, PictureTooLarge(image.width, image.height, max_pixels)};
  }
  // Grey files straight to grey; others with their alpha kept aside, as
  // OpenCV drops it, and weighted to grey as OpenCV weighs colours.
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = colour ? PNG_FORMAT_BGRA : alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
  cv::Mat pixels(static_cast<int>(image.height), static_cast<int>(image.width), colour ? CV_8UC4 : alpha ? CV_8UC2 : CV_8UC1);
  if (!png_image_finish_read(&image, nullptr, pixels.data, static_cast<png_int_32>(pixels.step), nullptr)) {
    return {{}, Corrupt(image.message)};
  }
  DecodedPicture decoded;
  if (colour) {
    cv::cvtColor(pixels, decoded.picture, want_colour ? cv::COLOR_BGRA2BGR : cv::COLOR_BGRA2GRAY);
  } else if (alpha) {
    cv::extractChannel(pixels, decoded.picture, 0);
  } else {
    decoded.picture = std::move(pixels);
  }
  return decoded;
}

// An uncompressed BMP whose palette and pixel rows all lie inside the file.
// Compressed ones and cut-short ones are refused: the general decoder
// reports their faults by printing.
bool BmpIsWhole(std::span<const unsigned char> bytes, const PictureHeader& header) {
  if (bytes.size() < 54) return false;
  const uint32_t header_size = LittleEndian32(bytes, 14);
  if (header_size < 40 || header_size > 124) return false;
  const uint32_t bits = LittleEndian16(bytes, 28);
  const uint32_t compression = LittleEndian32(bytes, 30);
  // 0: plain rows; 3: plain rows with bit-field masks (16 and 32 bits).
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  uint64_t palette = 0;
  if (bits <= 8) {
    const uint32_t colours = LittleEndian32(bytes, 46);
    if (colours > (1u << bits)) return false;  // OpenCV asserts, and prints
    palette = uint64_t{colours == 0 ? (1u << bits) : colours} * 4;
  }
  const uint64_t offset = LittleEndian32(bytes, 10);
  if (offset < 14 + uint64_t{header_size} + palette) return false;
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(header.width)} * bits + 31) / 32 * 4;
  return offset + stride * static_cast<uint32_t>(header.height) <= bytes.size();
}

}  // namespace

std::string PictureTooLarge(int64_t width, int64_t height, int64_t max_pixels) {
  return "picture too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
         std::to_string(max_pixels);
}

DecodedPicture DecodePicture(const unsigned char* bytes, size_t length, int64_t max_pixels, bool colour) {
  if (bytes == nullptr || length == 0) return {{}, "not a picture"};
  const std::span<const unsigned char> data(bytes, length);
  const std::optional<PictureHeader> header = ReadPictureHeader(data);
  if (!header) {
    const bool known = (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) || (length >= 4 && bytes[0] == 0x89 &&
                       bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') || (length >= 2 && bytes[0] == 'B' &&
                       bytes[1] == 'M');
    return {{}, known ? Corrupt("unreadable header") : "not a picture"};
  }
  if (header->Pixels() > max_pixels) return {{}, PictureTooLarge(header->width, header->height, max_pixels)};
  if (header->format == PictureFormat::kJpeg) return DecodeJpeg(data, *header, max_pixels, colour);
  if (header->format == PictureFormat::kPng) {
    if (!PngIsWhole(data)) return {{}, Corrupt("broken PNG chunks")};
    return DecodePng(data, *header, max_pixels, colour);
  }
  if (header->format == PictureFormat::kBmp && !BmpIsWhole(data, *header)) return {{}, Corrupt("unsupported BMP")};
  const cv::Mat encoded(1, static_cast<int>(std::min<size_t>(length, INT32_MAX)), CV_8UC1,
                        const_cast<unsigned char*>(bytes));
  DecodedPicture decoded;
  try {
    decoded.picture =
        cv::imdecode(encoded, (colour ? cv::IMREAD_ANYCOLOR : cv::IMREAD_GRAYSCALE) | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    decoded.picture = cv::Mat();
  }
  // The general decoder reads the header on its own: what it made must be
  // what was checked.
  if (decoded.picture.empty() || decoded.picture.cols != header->width || decoded.picture.rows != header->height) {
    return {{}, Corrupt("undecodable data")};
  }
  return decoded;
}

}  // namespace pelorin::recognizer
