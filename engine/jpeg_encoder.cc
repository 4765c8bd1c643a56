/*
 * Turns a bitmap into a complete JPEG file held in a byte vector. Each row is first converted into
 * a 24-bit blue-green-red copy, whose red and blue bytes are then swapped in place so that libjpeg
 * can read the rows straight from it. libjpeg writes through a custom destination that grows the
 * output vector as needed and trims it to its true length at the end. libjpeg errors come back by
 * longjmp to one function, which returns false, and its caller turns that into an exception.
 */
#include "engine/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

#include "picture/jpeg_error.h"
#include <jerror.h>

namespace pelorin {

namespace {

// Repeats the top bits in the low ones so that full intensity stays full: 31 gives 248 | 7 = 255
// and 16 gives 128 | 4 = 132. A bare shift would stop at 248.
uint8_t Widen5(unsigned value) { return static_cast<uint8_t>((value << 3) | (value >> 2)); }
uint8_t Widen6(unsigned value) { return static_cast<uint8_t>((value << 2) | (value >> 4)); }

// Writes one row as blue, green, red; target must have room for 3 * Width() bytes.
void ConvertRow(const Bitmap& source, int32_t y, uint8_t* target) {
  const uint8_t* row = source.Row(y);
  const auto& palette = source.Palette();
  auto put_index = [&](int32_t x, unsigned index) {
    // An index beyond the palette gives a default entry instead of a read past its end.
    const PaletteEntry entry = index < palette.size() ? palette[index] : PaletteEntry{};
    target[3 * x] = entry.blue;
    target[3 * x + 1] = entry.green;
    target[3 * x + 2] = entry.red;
  };
  for (int32_t x = 0; x < source.Width(); ++x) {
    switch (source.Format()) {
      case PixelFormat::k1Bit:
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1, shifted right by 7 - 2
        // = 5.
        put_index(x, (row[x / 8] >> (7 - x % 8)) & 1u);
        break;
      case PixelFormat::k4Bit:
        // The even pixel of each pair is in the high half of the byte, so x = 5 reads the low half
        // of byte 2.
        put_index(x, (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0Fu);
        break;
      case PixelFormat::k8Bit:
        put_index(x, row[x]);
        break;
      case PixelFormat::k15Bit: {
        // The pixel is assembled low byte first, whatever the host's byte order: bytes 0x00 0x7C
        // give 0x7C00, which is red 31 and widens to 255.
        const unsigned pixel = row[2 * x] | (row[2 * x + 1] << 8);
        target[3 * x] = Widen5(pixel & 0x1Fu);
        target[3 * x + 1] = Widen5((pixel >> 5) & 0x1Fu);
        target[3 * x + 2] = Widen5((pixel >> 10) & 0x1Fu);
        break;
      }
      case PixelFormat::k16Bit: {
        const unsigned pixel = row[2 * x] | (row[2 * x + 1] << 8);
        target[3 * x] = Widen5(pixel & 0x1Fu);
        // Green has six bits here, which is why red starts at bit 11 and not at bit 10.
        target[3 * x + 1] = Widen6((pixel >> 5) & 0x3Fu);
        target[3 * x + 2] = Widen5((pixel >> 11) & 0x1Fu);
        break;
      }
      case PixelFormat::k24Bit:
        std::memcpy(target + 3 * x, row + 3 * x, 3);
        break;
      case PixelFormat::kDevice:
      case PixelFormat::k32Bit:
        std::memcpy(target + 3 * x, row + 4 * x, 3);
        break;
      case PixelFormat::kCustom:
        throw std::runtime_error("Unsupported bitmap format");
    }
  }
}

// Collects the encoded bytes in a vector; growth failures become libjpeg
// errors so that nothing throws through libjpeg's frames.
struct VectorDestination {
  // Must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast that to
  // the whole struct.
  jpeg_destination_mgr pub;
  std::vector<unsigned char>* out;
};

// Must not be zero, because the buffer grows by doubling.
constexpr size_t kFirstChunk = 64 * 1024;

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  bool failed = false;
  try {
    dest->out->resize(kFirstChunk);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  // Raised after the handler has ended, because ERREXIT1 leaves by longjmp and must not jump out
  // of a catch block that still holds an exception.
  if (failed) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  dest->pub.next_output_byte = dest->out->data();
  dest->pub.free_in_buffer = dest->out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // libjpeg calls this only with the whole buffer filled.
  const size_t used = dest->out->size();
  bool failed = false;
  try {
    // Resizing keeps the bytes already written but may move them, so both libjpeg fields are set
    // anew below. After the first 65536 bytes the vector holds 131072, and writing goes on at
    // offset 65536 with 65536 free.
    dest->out->resize(used * 2);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
  dest->pub.next_output_byte = dest->out->data() + used;
  dest->pub.free_in_buffer = dest->out->size() - used;
  // FALSE would tell libjpeg to suspend; TRUE says there is room again.
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // Cuts off the unused tail: 131072 bytes with 31072 still free leave a file of 100000.
  dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// Owns the compressor; jpeg_destroy_compress is safe on a zeroed struct too.
struct Compressor {
  jpeg_compress_struct cinfo{};
  JpegErrorManager error{};
  VectorDestination dest{};
  Compressor() = default;
  // cinfo points at error and dest inside this same object, so a copy would still refer to the
  // original's members.
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// Only plain data between setjmp and any longjmp back to it.
bool RunCompression(Compressor* c, JSAMPARRAY rows, JDIMENSION width, JDIMENSION height, int quality) {
  c->cinfo.err = jpeg_std_error(&c->error.pub);
  c->error.pub.error_exit = JumpOnError;
  // Set before jpeg_create_compress, since that call can already report an error; from here on
  // every libjpeg error lands on this line and returns false.
  if (setjmp(c->error.jump) != 0) return false;
  jpeg_create_compress(&c->cinfo);
  c->dest.pub.init_destination = InitDestination;
  c->dest.pub.empty_output_buffer = EmptyOutputBuffer;
  c->dest.pub.term_destination = TermDestination;
  c->cinfo.dest = &c->dest.pub;
  c->cinfo.image_width = width;
  c->cinfo.image_height = height;
  c->cinfo.input_components = 3;
  c->cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set first. The quality comes afterwards
  // because the defaults install quantization tables of their own.
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_quality(&c->cinfo, quality, TRUE);
  jpeg_start_compress(&c->cinfo, TRUE);
  while (c->cinfo.next_scanline < c->cinfo.image_height) {
    // The call may take fewer rows than offered; next_scanline tells how many are done, so the
    // loop resumes from there.
    jpeg_write_scanlines(&c->cinfo, rows + c->cinfo.next_scanline, c->cinfo.image_height - c->cinfo.next_scanline);
  }
  jpeg_finish_compress(&c->cinfo);
  return true;
}

}  // namespace

Bitmap ToBgr24(const Bitmap& bitmap) {
  // Tested before the copy is made, so that a custom bitmap without rows is refused too;
  // ConvertRow would not run for it.
  if (bitmap.Format() == PixelFormat::kCustom) throw std::runtime_error("Unsupported bitmap format");
  Bitmap copy(bitmap.Width(), bitmap.Height(), PixelFormat::k24Bit);
  for (int32_t y = 0; y < bitmap.Height(); ++y) ConvertRow(bitmap, y, copy.Row(y));
  return copy;
}

std::vector<unsigned char> EncodeJpeg(const Bitmap* bitmap, int quality) {
  if (bitmap == nullptr) throw std::invalid_argument("JPEG encoder: no bitmap to encode");
  Bitmap rgb = ToBgr24(*bitmap);
  // libjpeg reports an error for an image without pixels, so such a bitmap ends here.
  if (rgb.Width() == 0 || rgb.Height() == 0) return {};
  // libjpeg takes red first; the bitmap holds blue first.
  std::vector<JSAMPROW> rows(static_cast<size_t>(rgb.Height()));
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    uint8_t* row = rgb.Row(y);
    for (int32_t x = 0; x < rgb.Width(); ++x) std::swap(row[3 * x], row[3 * x + 2]);
    rows[static_cast<size_t>(y)] = row;
  }
  // Declared before the compressor so that it outlives it: the destination keeps a pointer to this
  // vector.
  std::vector<unsigned char> out;
  Compressor compressor;
  compressor.dest.out = &out;
  if (!RunCompression(&compressor, rows.data(), static_cast<JDIMENSION>(rgb.Width()),
                      static_cast<JDIMENSION>(rgb.Height()), quality)) {
    throw std::runtime_error(std::string("JPEG encoder: ") + compressor.error.message);
  }
  return out;
}

}  // namespace pelorin
