// A video frame as the window sees it: the pixels the capture decoded, in
// place, with the layout facts the window's conversions need. The view does
// not own the pixels.
#ifndef PELORIN_VIDEO_WINDOW_FRAME_VIEW_H_
#define PELORIN_VIDEO_WINDOW_FRAME_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelorin/bitmap.h"

namespace cv {
class Mat;
}

namespace pelorin::window {

struct FrameView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // bytes per pixel, 8 bits per channel
  int32_t origin = 0;    // 0: first row in memory is the top row; 1: the bottom row
  std::string channel_order;  // "BGR", "GRAY", "RGB", ...; read up to 4 characters
  uint8_t* data = nullptr;    // first byte of the first row in memory
  size_t row_stride = 0;      // bytes from one row to the next; at least width * channels
};

// A top-down view of a decoded OpenCV frame: "BGR" for three channels,
// "GRAY" for one, "BGRA" for four.
FrameView ViewOf(cv::Mat& frame);

// True when the view can be read: sizes not negative, enough channels for
// its order, rows long enough, and pixels present when there are any.
bool IsReadable(const FrameView& frame);

// Copies the frame upright into a 24-bit (blue, green, red) bitmap sized to
// the frame. "BGR" rows are copied as they are, "GRAY" bytes spread over the
// three colours, any other order has its first and third byte swapped.
// Never throws; returns false (the bitmap keeping whatever it holds) when the
// view is unreadable or the bitmap cannot be sized.
bool FrameToBitmap(const FrameView& frame, pelorin::Bitmap& bitmap) noexcept;

// The frame's pixels as the engine must get them: rows of exactly
// width * channels bytes, top row first. A frame already so laid out is
// handed back as it is; any other is packed into `scratch`, which is reused
// from frame to frame. Null for an unreadable view.
const uint8_t* PixelsForEngine(const FrameView& frame, std::vector<uint8_t>& scratch);

}  // namespace pelorin::window

#endif  // PELORIN_VIDEO_WINDOW_FRAME_VIEW_H_
