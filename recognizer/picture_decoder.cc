#include "recognizer/picture_decoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <png.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "picture/bmp_layout.h"
#include "picture/byte_order.h"
#include "picture/jpeg_decoder.h"
#include "picture/picture_header.h"

namespace pelorin::recognizer {
namespace {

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

std::string Corrupt(const std::string& why) { return "corrupt picture: " + why; }

DecodedPicture DecodeJpeg(std::span<const unsigned char> bytes, const PictureHeader& header, int64_t max_pixels,
                          bool colour) {
  JpegDecoder decoder(bytes, max_pixels);
  if (!decoder.ReadHeader()) return {{}, Corrupt(decoder.message())};
  // Brightness is all recognition uses: the luma channel alone skips colour
  // conversion and chroma upsampling, about half the decoding time. Colour
  // only when asked for (a plate's region is judged by its look).
  JpegPixels pixels = JpegPixels::kGrey;
  switch (decoder.colours()) {
    case JpegColours::kGrey:
      break;
    case JpegColours::kColour:
      if (colour) pixels = JpegPixels::kBgr;
      break;
    case JpegColours::kInk:
      pixels = JpegPixels::kCmyk;
      break;
    case JpegColours::kOther:
      return {{}, Corrupt("unsupported JPEG colour space")};
  }
  // The size the decoder itself read is the one that counts; a header walk
  // that found another frame header was led astray.
  if (int64_t{decoder.width()} != header.width || int64_t{decoder.height()} != header.height) {
    return {{}, Corrupt("JPEG frame headers disagree")};
  }
  if (!decoder.Start(pixels)) {
    return {{}, decoder.fault() == PictureFault::kTooLarge ? decoder.message() : Corrupt(decoder.message())};
  }
  DecodedPicture decoded;
  decoded.picture.create(decoder.height(), decoder.width(), pixels == JpegPixels::kBgr ? CV_8UC3 : CV_8UC1);
  std::vector<unsigned char> cmyk_row(pixels == JpegPixels::kCmyk ? static_cast<size_t>(decoder.width()) * 4 : 0);
  for (int y = 0; y < decoded.picture.rows; ++y) {
    unsigned char* target = decoded.picture.ptr<unsigned char>(y);
    if (!decoder.ReadRow(cmyk_row.empty() ? target : cmyk_row.data())) return {{}, Corrupt(decoder.message())};
    if (!cmyk_row.empty()) CmykRowToGrey(cmyk_row.data(), target, static_cast<size_t>(decoder.width()));
  }
  if (!decoder.Finish()) return {{}, Corrupt(decoder.message())};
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

// An uncompressed BMP whose palette and pixel rows all lie inside the file,
// as the picture core checks it, and as OpenCV's BMP decoder reads it: an
// information header of 40 to 124 bytes, and the whole declared palette
// before the pixels. Compressed, cut-short and odd ones are refused: the
// general decoder reports their faults by printing.
bool BmpIsWhole(std::span<const unsigned char> bytes, int64_t max_pixels) {
  const BmpCheck check = ReadBmpLayout(bytes, max_pixels);
  if (check.fault != PictureFault::kNone) return false;
  const BmpLayout& layout = check.layout;
  if (layout.header_size < 40 || layout.header_size > 124) return false;
  if (layout.bits <= 8) {
    const uint64_t declared = layout.colours_used == 0 ? uint64_t{1} << layout.bits : layout.colours_used;
    if (layout.pixels_at < layout.palette_at + declared * 4) return false;
  }
  return true;
}

}  // namespace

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
  if (header->format == PictureFormat::kBmp && !BmpIsWhole(data, max_pixels)) return {{}, Corrupt("unsupported BMP")};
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
