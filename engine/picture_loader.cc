#include "engine/picture_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "engine/file_bytes.h"
#include "engine/jpeg_error.h"

namespace pelorin {

namespace {

[[noreturn]] void BmpError(const std::string& what) { throw std::runtime_error("Invalid BMP data: " + what); }

uint32_t U16(std::span<const uint8_t> d, size_t at) { return d[at] | (d[at + 1] << 8); }
uint32_t U32(std::span<const uint8_t> d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

void CheckPixelCount(uint64_t width, uint64_t height, const char* kind) {
  if (width != 0 && height > kMaxPicturePixels / width) {
    throw std::runtime_error(std::string(kind) + " picture too large: " + std::to_string(width) + " x " +
                             std::to_string(height));
  }
}

// Warnings jump back like fatal errors: a warning means damaged data, which
// the loader refuses.

void JumpOnWarning(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) JumpOnError(cinfo);
}

// Called as libjpeg reads the scans of a multi-scan file: one that repeats
// its scans could otherwise take minutes.
void LimitScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::snprintf(error->message, sizeof error->message, "more than %d scans", kMaxJpegScans);
  std::longjmp(error->jump, 1);
}

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager error{};
  jpeg_progress_mgr progress{};
  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// The two phases hold only plain data between setjmp and longjmp.
bool ReadJpegHeader(Decompressor* d, const uint8_t* data, unsigned long size) {
  d->cinfo.err = jpeg_std_error(&d->error.pub);
  d->error.pub.error_exit = JumpOnError;
  d->error.pub.emit_message = JumpOnWarning;
  if (setjmp(d->error.jump) != 0) return false;
  jpeg_create_decompress(&d->cinfo);
  // Big enough for any picture we accept; beyond it libjpeg fails cleanly.
  d->cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
  d->progress.progress_monitor = LimitScans;
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, data, size);
  jpeg_read_header(&d->cinfo, TRUE);
  d->cinfo.out_color_space = d->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_calc_output_dimensions(&d->cinfo);
  return true;
}

bool ReadJpegPixels(Decompressor* d, JSAMPARRAY rows) {
  if (setjmp(d->error.jump) != 0) return false;
  jpeg_start_decompress(&d->cinfo);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    jpeg_read_scanlines(&d->cinfo, rows + d->cinfo.output_scanline,
                        d->cinfo.output_height - d->cinfo.output_scanline);
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

std::string LowerExtension(const std::string& file_name) {
  const size_t slash = file_name.find_last_of('/');
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = file_name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

Bitmap DecodeBmp(std::span<const uint8_t> d) {
  if (d.size() < kFileHeaderSize + 4) BmpError("file too short");
  if (d[0] != 'B' || d[1] != 'M') BmpError("no BM signature");
  const uint32_t pixel_offset = U32(d, 10);
  const uint32_t header_size = U32(d, 14);
  if (header_size != 12 && header_size < 40) BmpError("unknown header size " + std::to_string(header_size));
  if (header_size > d.size() - kFileHeaderSize) BmpError("header truncated");

  const bool core = header_size == 12;
  int64_t width = 0;
  int64_t height = 0;
  uint32_t planes = 0;
  uint32_t bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t colours_used = 0;
  if (core) {
    width = U16(d, 18);
    height = U16(d, 20);
    planes = U16(d, 22);
    bits = U16(d, 24);
  } else {
    width = static_cast<int32_t>(U32(d, 18));
    height = static_cast<int32_t>(U32(d, 22));
    planes = U16(d, 26);
    bits = U16(d, 28);
    compression = U32(d, 30);
    colours_used = U32(d, 46);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;  // int64_t: no overflow for INT32_MIN
  if (width < 0 || height > INT32_MAX) BmpError("bad size");
  if (planes != 1) BmpError("planes must be 1");
  if (compression != kBiRgb && compression != kBiBitfields) {
    BmpError("compression " + std::to_string(compression) + " not supported");
  }

  PixelFormat format{};
  switch (bits) {
    case 1: format = PixelFormat::k1Bit; break;
    case 4: format = PixelFormat::k4Bit; break;
    case 8: format = PixelFormat::k8Bit; break;
    case 16: format = PixelFormat::k15Bit; break;
    case 24: format = PixelFormat::k24Bit; break;
    case 32: format = PixelFormat::k32Bit; break;
    default: BmpError(std::to_string(bits) + " bits per pixel not supported");
  }
  size_t palette_at = kFileHeaderSize + header_size;
  if (compression == kBiBitfields) {
    if (bits != 16 && bits != 32) BmpError("bit fields need 16 or 32 bits per pixel");
    // Version 2 headers and later hold the masks; the plain one is followed by them.
    size_t masks_at = kFileHeaderSize + 40;
    if (header_size < 52) {
      if (d.size() < masks_at + 12) BmpError("bit field masks truncated");
      palette_at += 12;
    }
    const uint32_t red = U32(d, masks_at), green = U32(d, masks_at + 4), blue = U32(d, masks_at + 8);
    if (bits == 16 && red == 0x7C00 && green == 0x03E0 && blue == 0x001F) {
      format = PixelFormat::k15Bit;
    } else if (bits == 16 && red == 0xF800 && green == 0x07E0 && blue == 0x001F) {
      format = PixelFormat::k16Bit;
    } else if (!(bits == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF)) {
      BmpError("bit field masks not supported");
    }
  }
  CheckPixelCount(static_cast<uint64_t>(width), static_cast<uint64_t>(height), "BMP");

  Bitmap bitmap(static_cast<int32_t>(width), static_cast<int32_t>(height), format);
  if (bits <= 8) {
    const size_t capacity = size_t{1} << bits;
    const size_t entry_size = core ? 3 : 4;
    size_t count = colours_used == 0 ? capacity : colours_used;
    if (count > capacity) BmpError("palette of " + std::to_string(count) + " colours");
    // Without a count (always so in the old core header) the palette runs
    // up to the pixels, at most the format's capacity.
    if (colours_used == 0 && pixel_offset >= palette_at) {
      count = std::min(count, (pixel_offset - palette_at) / entry_size);
    }
    if (palette_at > d.size() || count * entry_size > d.size() - palette_at) BmpError("palette truncated");
    auto& palette = bitmap.Palette();
    std::fill(palette.begin(), palette.end(), PaletteEntry{});
    for (size_t i = 0; i < count; ++i) {
      const size_t at = palette_at + i * entry_size;
      palette[i] = PaletteEntry{d[at], d[at + 1], d[at + 2], 0};
    }
  }

  const size_t stride = bitmap.Stride();
  const size_t pixel_bytes = stride * static_cast<size_t>(height);
  if (pixel_offset > d.size() || pixel_bytes > d.size() - pixel_offset) BmpError("pixel data truncated");
  for (int32_t row = 0; row < bitmap.Height() && stride != 0; ++row) {
    const int32_t target = top_down ? row : bitmap.Height() - 1 - row;
    std::memcpy(bitmap.Row(target), d.data() + pixel_offset + static_cast<size_t>(row) * stride, stride);
  }
  return bitmap;
}

Bitmap DecodeJpeg(std::span<const uint8_t> data) {
  if (data.empty()) throw std::runtime_error("Invalid JPEG data: empty");
  Decompressor decompressor;
  if (!ReadJpegHeader(&decompressor, data.data(), static_cast<unsigned long>(data.size()))) {
    throw std::runtime_error(std::string("Invalid JPEG data: ") + decompressor.error.message);
  }
  const jpeg_decompress_struct& info = decompressor.cinfo;
  if (info.output_components != 1 && info.output_components != 3) {
    throw std::runtime_error("Invalid JPEG data: " + std::to_string(info.output_components) + " colour components");
  }
  CheckPixelCount(info.output_width, info.output_height, "JPEG");
  const bool grey = info.output_components == 1;
  Bitmap bitmap(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height),
                grey ? PixelFormat::k8Bit : PixelFormat::k24Bit);
  std::vector<JSAMPROW> rows(info.output_height);
  for (int32_t y = 0; y < bitmap.Height(); ++y) rows[static_cast<size_t>(y)] = bitmap.Row(y);
  if (!ReadJpegPixels(&decompressor, rows.data())) {
    throw std::runtime_error(std::string("Invalid JPEG data: ") + decompressor.error.message);
  }
  return bitmap;
}

Bitmap LoadPicture(const std::string& file_name) {
  const std::string extension = LowerExtension(file_name);
  Bitmap (*decode)(std::span<const uint8_t>) = nullptr;
  if (extension == ".bmp") {
    decode = DecodeBmp;
  } else if (extension == ".jpg" || extension == ".jpeg") {
    decode = DecodeJpeg;
  } else {
    throw std::runtime_error("Unknown picture file extension \"" + extension + "\" of \"" + file_name + "\"");
  }
  const std::vector<uint8_t> bytes = pelorin::ReadPictureFile(file_name);
  try {
    return decode(bytes);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) + " in \"" + file_name + "\"");
  }
}

}  // namespace pelorin
