/*
 * Turns a captured frame into two pixel forms: a 24-bit bitmap and tightly packed, top-down rows
 * for the engine. ViewOf only describes a Mat's memory, so a view must not outlive that memory.
 * Both converters ask IsReadable before touching pixels, and both reverse the rows of a bottom-up
 * frame (origin 1).
 */
#include "video_window/frame_view.h"

#include <cstring>
#include <string_view>

#include <opencv2/core.hpp>

namespace pelorin::window {

using pelorin::Bitmap;
using pelorin::PixelFormat;

namespace {

std::string_view OrderOf(const FrameView& frame) {
  std::string_view order(frame.channel_order);
  order = order.substr(0, order.find('\0'));
  return order.substr(0, 4);
}

// Multiplies as size_t so that large dimensions do not overflow int. Negative sizes would wrap to
// huge values, so IsReadable rejects them first.
size_t TightRowBytes(const FrameView& frame) {
  return static_cast<size_t>(frame.width) * static_cast<size_t>(frame.channels);
}

}  // namespace

FrameView ViewOf(cv::Mat& frame) {
  FrameView view;
  view.width = frame.cols;
  view.height = frame.rows;
  view.channels = frame.channels();
  view.channel_order = view.channels == 1 ? "GRAY" : view.channels == 4 ? "BGRA" : "BGR";
  view.data = frame.data;
  view.row_stride = frame.step[0];
  return view;
}

bool IsReadable(const FrameView& frame) {
  if (frame.width < 0 || frame.height < 0 || frame.channels < 1) return false;
  // Colour conversion reads bytes 0 to 2 of each pixel; GRAY reads only byte 0.
  if (OrderOf(frame) != "GRAY" && frame.channels < 3) return false;
  // An empty frame is readable even with null data.
  if (frame.width == 0 || frame.height == 0) return true;
  return frame.data != nullptr && frame.row_stride >= TightRowBytes(frame);
}

bool FrameToBitmap(const FrameView& frame, Bitmap& bitmap) noexcept {
  try {
    if (!IsReadable(frame)) return false;
    bitmap.SetPixelFormat(PixelFormat::k24Bit);
    bitmap.SetSize(frame.width, frame.height);
    if (frame.width == 0 || frame.height == 0) return true;
    const std::string_view order = OrderOf(frame);
    const auto step = static_cast<size_t>(frame.channels);
    for (int32_t r = 0; r < frame.height; ++r) {
      // With origin 1 and height 4, source row 0 lands in row 3.
      uint8_t* target = bitmap.Row(frame.origin == 1 ? frame.height - 1 - r : r);
      const uint8_t* source = frame.data + static_cast<size_t>(r) * frame.row_stride;
      if (order == "BGR" && step == 3) {
        std::memcpy(target, source, static_cast<size_t>(frame.width) * 3);
      } else if (order == "BGR") {
        for (int32_t x = 0; x < frame.width; ++x) std::memcpy(target + 3 * x, source + step * x, 3);
      } else if (order == "GRAY") {
        for (int32_t x = 0; x < frame.width; ++x) {
          std::memset(target + 3 * x, source[step * x], 3);
        }
      } else {
        for (int32_t x = 0; x < frame.width; ++x) {
          target[3 * x] = source[step * x + 2];
          target[3 * x + 1] = source[step * x + 1];
          target[3 * x + 2] = source[step * x];
        }
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

const uint8_t* PixelsForEngine(const FrameView& frame, std::vector<uint8_t>& scratch) {
  if (!IsReadable(frame) || frame.data == nullptr) return nullptr;
  const size_t row_bytes = TightRowBytes(frame);
  // A single row has no next row to reach, so its stride does not matter.
  const bool tight = frame.row_stride == row_bytes || frame.height <= 1;
  // Packed, top-down memory is returned without a copy. The result points into either the frame or
  // scratch and is valid only while that buffer is unchanged.
  if (row_bytes == 0 || (tight && (frame.origin != 1 || frame.height <= 1))) return frame.data;
  scratch.resize(row_bytes * static_cast<size_t>(frame.height));
  for (int32_t r = 0; r < frame.height; ++r) {
    const int32_t target = frame.origin == 1 ? frame.height - 1 - r : r;
    // With width 2, 3 channels and stride 8, row 1 of a top-down frame moves from offset 8 to
    // offset 6.
    std::memcpy(scratch.data() + static_cast<size_t>(target) * row_bytes,
                frame.data + static_cast<size_t>(r) * frame.row_stride, row_bytes);
  }
  return scratch.data();
}

}  // namespace pelorin::window
