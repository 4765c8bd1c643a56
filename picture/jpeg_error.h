// libjpeg's error manager for our decoder and encoder. libjpeg reports fatal
// errors through error_exit, which must not return: JumpOnError formats the
// message and jumps back to the setjmp of the phase that is running. Callers
// keep no C++ object alive in the frames it skips and throw, if at all, only
// after the jump has landed.
#ifndef PELORIN_PICTURE_JPEG_ERROR_H_
#define PELORIN_PICTURE_JPEG_ERROR_H_

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

namespace pelorin {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void JumpOnError(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

}  // namespace pelorin

#endif  // PELORIN_PICTURE_JPEG_ERROR_H_
