#include "picture/jpeg_decoder.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

#include "picture/jpeg_error.h"

namespace pelorin {

// Each phase sets its own jump target before calling into libjpeg, and keeps
// no C++ object with a destructor in the frames an error jump skips.
struct JpegDecoder::Session {
  jpeg_decompress_struct info{};
  JpegErrorManager error{};
  jpeg_progress_mgr progress{};
  std::span<const unsigned char> bytes;
  int64_t max_pixels = 0;
  bool created = false;
  bool started = false;
};

int64_t JpegMemoryCap(int64_t max_pixels) {
  constexpr int64_t kTables = int64_t{32} << 20;
  const int64_t most = std::min<int64_t>(LONG_MAX, INT64_MAX);
  if (max_pixels <= 0) return kTables;
  if (max_pixels > (most - kTables) / 8) return most;
  return max_pixels * 8 + kTables;
}

namespace {

// A warning means damaged or crafted data: refused like an error.
void RefuseWarnings(j_common_ptr info, int level) {
  if (level < 0) JumpOnError(info);
}

// Called as libjpeg reads the scans of a multi-scan file.
void LimitScans(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  std::snprintf(error->message, sizeof error->message, "more than %d scans", kMaxJpegScans);
  std::longjmp(error->jump, 1);
}

}  // namespace

JpegDecoder::JpegDecoder(std::span<const unsigned char> bytes, int64_t max_pixels)
    : session_(std::make_unique<Session>()) {
  session_->bytes = bytes;
  session_->max_pixels = max_pixels;
}

JpegDecoder::~JpegDecoder() {
  if (session_->created) jpeg_destroy_decompress(&session_->info);
}

bool JpegDecoder::Fail(PictureFault fault, std::string message) {
  fault_ = fault;
  message_ = std::move(message);
  return false;
}

bool JpegDecoder::ReadHeader() {
  Session* s = session_.get();
  if (fault_ != PictureFault::kNone || s->created) return Fail(PictureFault::kCorrupt, "header read twice");
  if (s->bytes.empty()) return Fail(PictureFault::kCorrupt, "empty");
  s->info.err = jpeg_std_error(&s->error.pub);
  s->error.pub.error_exit = JumpOnError;
  s->error.pub.emit_message = RefuseWarnings;
  if (setjmp(s->error.jump)) return Fail(PictureFault::kCorrupt, s->error.message);
  s->created = true;  // destroying a half-created decompressor is safe
  jpeg_create_decompress(&s->info);
  s->info.mem->max_memory_to_use = static_cast<long>(JpegMemoryCap(s->max_pixels));
  s->progress.progress_monitor = LimitScans;
  s->info.progress = &s->progress;
  jpeg_mem_src(&s->info, s->bytes.data(), static_cast<unsigned long>(s->bytes.size()));
  jpeg_read_header(&s->info, TRUE);
  return true;
}

JpegColours JpegDecoder::colours() const {
  switch (session_->info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      return JpegColours::kGrey;
    case JCS_YCbCr:
    case JCS_RGB:
      return JpegColours::kColour;
    case JCS_CMYK:
    case JCS_YCCK:
      return JpegColours::kInk;
    default:
      return JpegColours::kOther;
  }
}

int32_t JpegDecoder::width() const { return static_cast<int32_t>(session_->info.image_width); }
int32_t JpegDecoder::height() const { return static_cast<int32_t>(session_->info.image_height); }
int JpegDecoder::components() const { return session_->info.output_components; }

bool JpegDecoder::Start(JpegPixels pixels) {
  Session* s = session_.get();
  if (fault_ != PictureFault::kNone || !s->created || s->started) return Fail(PictureFault::kCorrupt, "not ready to start");
  switch (pixels) {
    case JpegPixels::kGrey:
      s->info.out_color_space = JCS_GRAYSCALE;
      break;
    case JpegPixels::kBgr:
      s->info.out_color_space = JCS_EXT_BGR;
      break;
    case JpegPixels::kCmyk:
      s->info.out_color_space = JCS_CMYK;
      break;
  }
  if (setjmp(s->error.jump)) return Fail(PictureFault::kCorrupt, s->error.message);
  jpeg_calc_output_dimensions(&s->info);
  if (MorePixelsThan(s->info.output_width, s->info.output_height, s->max_pixels)) {
    return Fail(PictureFault::kTooLarge,
                PictureTooLarge(s->info.output_width, s->info.output_height, s->max_pixels));
  }
  s->started = true;
  jpeg_start_decompress(&s->info);
  return true;
}

bool JpegDecoder::ReadRow(unsigned char* row) {
  Session* s = session_.get();
  if (fault_ != PictureFault::kNone || !s->started) return Fail(PictureFault::kCorrupt, "not started");
  if (s->info.output_scanline >= s->info.output_height) return Fail(PictureFault::kCorrupt, "no rows left");
  if (setjmp(s->error.jump)) return Fail(PictureFault::kCorrupt, s->error.message);
  JSAMPROW rows[1] = {row};
  if (jpeg_read_scanlines(&s->info, rows, 1) != 1) return Fail(PictureFault::kCorrupt, "a row could not be read");
  return true;
}

bool JpegDecoder::Finish() {
  Session* s = session_.get();
  if (fault_ != PictureFault::kNone || !s->started) return Fail(PictureFault::kCorrupt, "not started");
  if (setjmp(s->error.jump)) return Fail(PictureFault::kCorrupt, s->error.message);
  jpeg_finish_decompress(&s->info);
  return true;
}

}  // namespace pelorin
