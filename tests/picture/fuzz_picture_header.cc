// Feeds arbitrary bytes to the picture header reader: any header it reports
// has positive sides, and a JPEG size it reports is the one libjpeg reads
// from the same bytes whenever libjpeg reads them without a warning.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include <jpeglib.h>

#include "picture/picture_header.h"

namespace {

struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void Jump(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }
void JumpOnWarning(j_common_ptr info, int level) {
  if (level < 0) Jump(info);
}

// libjpeg's size of the frame, or nothing when it fails or warns.
bool LibjpegSize(const uint8_t* data, size_t size, jpeg_decompress_struct* info, Errors* errors) {
  info->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = Jump;
  errors->manager.emit_message = JumpOnWarning;
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<pelorin::PictureHeader> header = pelorin::ReadPictureHeader(std::span<const unsigned char>(data, size));
  if (header && (header->width <= 0 || header->height <= 0)) std::abort();
  if (header && header->format == pelorin::PictureFormat::kJpeg) {
    jpeg_decompress_struct info{};
    Errors errors{};
    const bool read = LibjpegSize(data, size, &info, &errors);
    const bool differs = read && (static_cast<int64_t>(info.image_width) != header->width ||
                                  static_cast<int64_t>(info.image_height) != header->height);
    jpeg_destroy_decompress(&info);
    if (differs) std::abort();
  }
  return 0;
}
