// The main window of Pelorin: plays "video.mp4" frame by frame, has every
// frame recognised, outlines and labels the plates in the picture, lists the
// plates read with high confidence and shows the engine's time per frame.
// A live camera (a URL) is shown as it comes: the frames that arrive while
// one is recognised are dropped, and their count is shown.
//
// Construction does what the window's creation handler does (engine, error
// boxes, frame bitmap, video, frame pump); closing stops the pump for good;
// destruction releases the video, then the frame bitmap, then the engine.
// UI thread only.
#ifndef PELORIN_VIDEO_WINDOW_FORM_OPENALPR_VIDEO_H_
#define PELORIN_VIDEO_WINDOW_FORM_OPENALPR_VIDEO_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QWidget>
#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include "pelorin/bitmap.h"
#include "video_window/frame_view.h"
#include "video_window/live_frames.h"
#include "pelorin/openalpr.h"

class QLabel;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QFrame;

namespace pelorin::window {

// Shows an error to the user; the window calls it for every error box.
using ErrorBox = std::function<void(const QString& title, const QString& text)>;

// The window's fixed inputs; tests put their own in place.
struct VideoFormSettings {
  std::string library_name = pelorin::kOpenALPRLibraryName;
  std::string country = "eu";
  std::string config_file = "openalpr.conf";
  std::string runtime_dir = "runtime_data";
  std::string video_file = "video.mp4";  // or a live camera's URL (rtsp, rtsps, http, https)
  ErrorBox error_box;  // empty: a modal QMessageBox with an error icon
};

// The picture area: draws the last frame stretched over itself, also when it
// is exposed or resized again.
class PictureBox : public QWidget {
 public:
  explicit PictureBox(QWidget* parent);
  // The bitmap to draw from now on; null draws nothing. Not owned.
  void SetPicture(const pelorin::Bitmap* picture) { picture_ = picture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const pelorin::Bitmap* picture_ = nullptr;
};

}  // namespace pelorin::window

class TOpenALPRVideoForm : public QMainWindow {
 public:
  explicit TOpenALPRVideoForm(pelorin::window::VideoFormSettings settings = {}, QWidget* parent = nullptr);
  ~TOpenALPRVideoForm() override;
  TOpenALPRVideoForm(const TOpenALPRVideoForm&) = delete;
  TOpenALPRVideoForm& operator=(const TOpenALPRVideoForm&) = delete;

  // Recognises one frame, shows the time, lists new plates above the
  // threshold and draws every plate into the frame. Exceptions from the
  // engine's answer pass to the caller.
  void DetectPlates(const pelorin::window::FrameView& AImage);

  // True while the frame pump is installed.
  bool IsPlaying() const { return pump_timer_ != 0; }
  // The window's frame bitmap (empty before the first frame), or null when
  // the engine could not be loaded.
  const pelorin::Bitmap* FrameBitmap() const { return FBitmapFrame.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  void timerEvent(QTimerEvent* event) override;

 private:
  void BuildLayout();
  void FormCreate();
  void ProcessNextFrame();
  void RemovePump();
  void ShowDropped();
  void ShowError(const QString& title, const QString& text);
  bool IsListed(const QString& plate) const;
  void AppendResultLine(const QString& plate);

  pelorin::window::VideoFormSettings settings_;
  QSplitter* Splitter1 = nullptr;
  QWidget* panResult = nullptr;
  QLabel* labResults = nullptr;
  QPlainTextEdit* memResults = nullptr;
  QFrame* panImage = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  pelorin::window::PictureBox* PaintBox = nullptr;

  // Destroyed in reverse order: the video first, then the frame bitmap, then
  // the engine binding.
  std::unique_ptr<TOpenALPR> FOpenAlpr;
  std::unique_ptr<pelorin::Bitmap> FBitmapFrame;
  std::vector<uint8_t> engine_pixels_;  // packed rows of frames the engine cannot take as they are
  std::unique_ptr<cv::VideoCapture> FVideoSource;
  // A live camera in place of FVideoSource: read at its own pace, frames
  // dropped while one is recognised.
  std::unique_ptr<pelorin::window::LiveFrames> live_;
  QLabel* labDropped = nullptr;  // a live camera's dropped frames, in the status bar
  cv::Mat frame_;  // the capture's current frame

  int pump_timer_ = 0;
  bool closed_ = false;
};

#endif  // PELORIN_VIDEO_WINDOW_FORM_OPENALPR_VIDEO_H_
