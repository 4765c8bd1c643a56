#include "picture/picture_header.h"

#include <cstddef>
#include <limits>

#include "picture/byte_order.h"

namespace pelorin {
namespace {

std::optional<PictureHeader> Positive(PictureFormat format, int64_t width, int64_t height) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (width <= 0 || height <= 0 || width > kMax || height > kMax) return std::nullopt;
  return PictureHeader{format, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

// Walks the marker segments up to the first frame header (SOF0..SOF15 but
// DHT, JPG and DAC, which share the range), as libjpeg reads them. libjpeg
// skips stray bytes between segments, `FF 00` among them, with no more than a
// warning; a walk that took them for a segment could land on a frame header
// hidden in another segment's data, so any such byte ends the walk here.
// Scan data never comes before the frame header, so reaching it, or the end
// of the image, means no size.
std::optional<PictureHeader> JpegHeader(std::span<const unsigned char> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  while (pos < b.size()) {
    if (b[pos] != 0xFF) return std::nullopt;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= b.size()) return std::nullopt;
    const unsigned char marker = b[pos++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    // 0x00 is stuffing, 0x02..0xBF are reserved: libjpeg stops or skips there.
    if (marker < 0xC0 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (b.size() - pos < 2) return std::nullopt;
    const size_t length = BigEndian16(b, pos);
    if (length < 2 || b.size() - pos < length) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // precision(1) height(2) width(2); a height of 0 is announced later
      // by a DNL segment, after the scan: no size from the header then.
      if (length < 7) return std::nullopt;
      return Positive(PictureFormat::kJpeg, BigEndian16(b, pos + 5), BigEndian16(b, pos + 3));
    }
    pos += length;
  }
  return std::nullopt;
}

std::optional<PictureHeader> PngHeader(std::span<const unsigned char> b) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // signature(8) length(4) "IHDR"(4) width(4) height(4)
  if (b.size() < 24) return std::nullopt;
  for (size_t i = 0; i < 8; ++i) {
    if (b[i] != kSignature[i]) return std::nullopt;
  }
  if (BigEndian32(b, 8) < 8 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
  return Positive(PictureFormat::kPng, BigEndian32(b, 16), BigEndian32(b, 20));
}

std::optional<PictureHeader> BmpHeader(std::span<const unsigned char> b) {
  // file header(14), then the information header's own size(4).
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const uint32_t header_size = LittleEndian32(b, 14);
  if (header_size == 12) {  // the old core header: 16-bit unsigned sides
    if (b.size() < 22) return std::nullopt;
    return Positive(PictureFormat::kBmp, LittleEndian16(b, 18), LittleEndian16(b, 20));
  }
  if (header_size < 16 || b.size() < 26) return std::nullopt;
  const auto width = static_cast<int32_t>(LittleEndian32(b, 18));
  const auto height = static_cast<int32_t>(LittleEndian32(b, 22));
  // A negative height marks rows stored top-down.
  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  return Positive(PictureFormat::kBmp, width, rows);
}

}  // namespace

std::optional<PictureHeader> ReadPictureHeader(std::span<const unsigned char> bytes) {
  if (bytes.data() == nullptr) return std::nullopt;
  if (auto header = JpegHeader(bytes)) return header;
  if (auto header = PngHeader(bytes)) return header;
  return BmpHeader(bytes);
}

}  // namespace pelorin
