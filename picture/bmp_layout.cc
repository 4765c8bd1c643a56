#include "picture/bmp_layout.h"

#include <algorithm>

#include "picture/byte_order.h"

namespace pelorin {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

BmpCheck Corrupt(std::string error) { return BmpCheck{PictureFault::kCorrupt, std::move(error), {}}; }

}  // namespace

BmpCheck ReadBmpLayout(std::span<const unsigned char> d, int64_t max_pixels) {
  if (d.data() == nullptr || d.size() < kFileHeaderSize + 4) return Corrupt("file too short");
  if (d[0] != 'B' || d[1] != 'M') return Corrupt("no BM signature");
  BmpLayout layout;
  const uint32_t pixel_offset = LittleEndian32(d, 10);
  layout.header_size = LittleEndian32(d, 14);
  if (layout.header_size != 12 && layout.header_size < 40) {
    return Corrupt("unknown header size " + std::to_string(layout.header_size));
  }
  if (layout.header_size > d.size() - kFileHeaderSize) return Corrupt("header truncated");

  const bool core = layout.header_size == 12;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t planes = 0;
  uint32_t compression = kBiRgb;
  if (core) {
    width = LittleEndian16(d, 18);
    height = LittleEndian16(d, 20);
    planes = LittleEndian16(d, 22);
    layout.bits = LittleEndian16(d, 24);
  } else {
    width = static_cast<int32_t>(LittleEndian32(d, 18));
    height = static_cast<int32_t>(LittleEndian32(d, 22));
    planes = LittleEndian16(d, 26);
    layout.bits = LittleEndian16(d, 28);
    compression = LittleEndian32(d, 30);
    layout.colours_used = LittleEndian32(d, 46);
  }
  // A negative height marks rows stored top-down; in 64 bits, the most
  // negative one turns positive without overflow, and is then too tall.
  layout.top_down = height < 0;
  if (layout.top_down) height = -height;
  if (width < 0 || height > INT32_MAX) return Corrupt("bad size");
  if (planes != 1) return Corrupt("planes must be 1");
  if (compression != kBiRgb && compression != kBiBitfields) {
    return Corrupt("compression " + std::to_string(compression) + " not supported");
  }

  switch (layout.bits) {
    case 1: layout.pixels = BmpPixels::k1Bit; break;
    case 4: layout.pixels = BmpPixels::k4Bit; break;
    case 8: layout.pixels = BmpPixels::k8Bit; break;
    case 16: layout.pixels = BmpPixels::k15Bit; break;
    case 24: layout.pixels = BmpPixels::k24Bit; break;
    case 32: layout.pixels = BmpPixels::k32Bit; break;
    default: return Corrupt(std::to_string(layout.bits) + " bits per pixel not supported");
  }
  size_t palette_at = kFileHeaderSize + layout.header_size;
  if (compression == kBiBitfields) {
    if (layout.bits != 16 && layout.bits != 32) return Corrupt("bit fields need 16 or 32 bits per pixel");
    // Version 2 headers and later hold the masks; the plain one is followed by them.
    const size_t masks_at = kFileHeaderSize + 40;
    if (layout.header_size < 52) {
      if (d.size() < masks_at + 12) return Corrupt("bit field masks truncated");
      palette_at += 12;
    }
    const uint32_t red = LittleEndian32(d, masks_at);
    const uint32_t green = LittleEndian32(d, masks_at + 4);
    const uint32_t blue = LittleEndian32(d, masks_at + 8);
    if (layout.bits == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F) {
      layout.pixels = BmpPixels::k15Bit;
    } else if (layout.bits == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x001F) {
      layout.pixels = BmpPixels::k16Bit;
    } else if (!(layout.bits == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF)) {
      return Corrupt("bit field masks not supported");
    }
  }
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(height);
  if (MorePixelsThan(width, height, max_pixels)) {
    BmpCheck too_large{PictureFault::kTooLarge, PictureTooLarge(width, height, max_pixels), {}};
    too_large.layout.width = layout.width;
    too_large.layout.height = layout.height;
    return too_large;
  }

  if (layout.bits <= 8) {
    const size_t capacity = size_t{1} << layout.bits;
    layout.palette_entry_size = core ? 3 : 4;
    size_t count = layout.colours_used == 0 ? capacity : layout.colours_used;
    if (count > capacity) return Corrupt("palette of " + std::to_string(count) + " colours");
    // Without a count (always so in the old core header) the palette runs
    // up to the pixels, at most the format's capacity.
    if (layout.colours_used == 0 && pixel_offset >= palette_at) {
      count = std::min(count, (pixel_offset - palette_at) / layout.palette_entry_size);
    }
    if (palette_at > d.size() || count * layout.palette_entry_size > d.size() - palette_at) {
      return Corrupt("palette truncated");
    }
    layout.palette_at = palette_at;
    layout.palette_count = count;
  }

  // At most 2^31 columns of 32 bits: no overflow in 64 bits.
  layout.stride = static_cast<size_t>((static_cast<uint64_t>(width) * layout.bits + 31) / 32 * 4);
  size_t pixel_bytes = 0;
  if (__builtin_mul_overflow(layout.stride, static_cast<size_t>(height), &pixel_bytes) || pixel_offset > d.size() ||
      pixel_bytes > d.size() - pixel_offset) {
    return Corrupt("pixel data truncated");
  }
  layout.pixels_at = pixel_offset;
  return BmpCheck{PictureFault::kNone, {}, layout};
}

}  // namespace pelorin
