// Feeds arbitrary bytes to the picture core: the header reader, the JPEG
// decoding session (in the pixels the file's colours call for) and the BMP
// layout check. Any header has positive sides; a JPEG size the header reader
// reports is the one the session reads, whenever the session reads one; a
// session never starts on more pixels than its cap; a BMP layout that passes
// lies wholly inside the bytes and agrees with the header reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "picture/bmp_layout.h"
#include "picture/jpeg_decoder.h"
#include "picture/picture_header.h"

namespace {

// The larger of the callers' caps (the binding's 2^26; the engine's 64
// million by default), so that the hostile seeds reach the decoder.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

void Check(bool holds) {
  if (!holds) std::abort();
}

void DecodeJpeg(std::span<const unsigned char> bytes, const std::optional<pelorin::PictureHeader>& header) {
  using pelorin::JpegColours;
  using pelorin::JpegPixels;
  pelorin::JpegDecoder decoder(bytes, kMaxPixels);
  if (!decoder.ReadHeader()) {
    Check(decoder.fault() == pelorin::PictureFault::kCorrupt && !decoder.message().empty());
    return;
  }
  Check(decoder.width() > 0 && decoder.height() > 0);
  if (header && header->format == pelorin::PictureFormat::kJpeg) {
    Check(header->width == decoder.width() && header->height == decoder.height());
  }
  JpegPixels pixels = JpegPixels::kGrey;
  int components = 1;
  switch (decoder.colours()) {
    case JpegColours::kGrey:
      break;
    case JpegColours::kColour:
      pixels = JpegPixels::kBgr;
      components = 3;
      break;
    case JpegColours::kInk:
      pixels = JpegPixels::kCmyk;
      components = 4;
      break;
    case JpegColours::kOther:
      return;
  }
  const bool too_many = int64_t{decoder.width()} * decoder.height() > kMaxPixels;
  if (!decoder.Start(pixels)) {
    Check(too_many == (decoder.fault() == pelorin::PictureFault::kTooLarge));
    return;
  }
  Check(!too_many && decoder.components() == components);
  std::vector<unsigned char> row(static_cast<size_t>(decoder.width()) * static_cast<size_t>(components));
  for (int32_t y = 0; y < decoder.height(); ++y) {
    if (!decoder.ReadRow(row.data())) return;
  }
  decoder.Finish();
}

void CheckBmp(std::span<const unsigned char> bytes, const std::optional<pelorin::PictureHeader>& header) {
  const pelorin::BmpCheck check = pelorin::ReadBmpLayout(bytes, kMaxPixels);
  if (check.fault != pelorin::PictureFault::kNone) {
    Check(!check.error.empty());
    return;
  }
  const pelorin::BmpLayout& l = check.layout;
  Check(l.width >= 0 && l.height >= 0 && int64_t{l.width} * l.height <= kMaxPixels);
  Check(l.stride % 4 == 0 && l.stride * 8 >= uint64_t{static_cast<uint32_t>(l.width)} * l.bits);
  Check(l.pixels_at <= bytes.size() && l.stride * static_cast<size_t>(l.height) <= bytes.size() - l.pixels_at);
  if (l.bits <= 8) {
    Check(l.palette_count <= (size_t{1} << l.bits));
    Check(l.palette_at + l.palette_count * l.palette_entry_size <= bytes.size());
  }
  if (l.width > 0 && l.height > 0) {
    Check(header && header->format == pelorin::PictureFormat::kBmp && header->width == l.width &&
          header->height == l.height);
    // Touch the last byte of the rows, where a wrong sum would reach past the end.
    volatile unsigned char last = bytes[l.pixels_at + l.stride * static_cast<size_t>(l.height) - 1];
    (void)last;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  const std::optional<pelorin::PictureHeader> header = pelorin::ReadPictureHeader(bytes);
  if (header) Check(header->width > 0 && header->height > 0);
  DecodeJpeg(bytes, header);
  CheckBmp(bytes, header);
  return 0;
}
