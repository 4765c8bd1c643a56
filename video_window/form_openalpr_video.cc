#include "video_window/form_openalpr_video.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <opencv2/core.hpp>

#include "base/live_url.h"
#include "video_window/plate_overlay.h"

using pelorin::Bitmap;
using pelorin::PixelFormat;

namespace pelorin::window {

namespace {

// How long a live camera may take to open or to send its next frame.
constexpr int kLiveTimeoutMs = 5000;
// How long one pass of the frame pump waits for a live camera's frame.
constexpr std::chrono::milliseconds kLiveWait(40);

// Keeps one child at fixed distances from the four edges, like a control
// anchored on all sides.
class AnchoredPanel : public QWidget {
 public:
  explicit AnchoredPanel(QWidget* parent) : QWidget(parent) {}
  void Anchor(QWidget* child, QMargins margins) {
    child_ = child;
    margins_ = margins;
    Place();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Place();
  }

 private:
  void Place() {
    if (child_ != nullptr) child_->setGeometry(rect().marginsRemoved(margins_));
  }
  QWidget* child_ = nullptr;
  QMargins margins_;
};

}  // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::paintEvent(QPaintEvent*) {
  if (picture_ == nullptr || picture_->Width() == 0 || picture_->Height() == 0 ||
      picture_->Format() != PixelFormat::k24Bit) {
    return;  // the panel's background shows through
  }
  // Wraps the bitmap's rows without copying them.
  const QImage image(picture_->Row(0), picture_->Width(), picture_->Height(),
                     static_cast<qsizetype>(picture_->Stride()), QImage::Format_BGR888);
  QPainter painter(this);
  painter.drawImage(rect(), image);
}

}  // namespace pelorin::window

using namespace pelorin::window;

TOpenALPRVideoForm::TOpenALPRVideoForm(VideoFormSettings settings, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)) {
  BuildLayout();
  FormCreate();
}

TOpenALPRVideoForm::~TOpenALPRVideoForm() {
  RemovePump();
  PaintBox->SetPicture(nullptr);
}

void TOpenALPRVideoForm::BuildLayout() {
  // Sizes are the design's pixels at 96 dpi; Qt scales logical pixels.
  setObjectName("OpenALPRVideoForm");
  setWindowTitle(QStringLiteral("Распознавание номеров"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  setCentralWidget(Splitter1);

  panImage = new QFrame(Splitter1);
  panImage->setObjectName("panImage");
  panImage->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panImage->setLineWidth(1);
  panImage->setAutoFillBackground(true);
  auto* image_layout = new QVBoxLayout(panImage);
  image_layout->setContentsMargins(0, 0, 0, 0);
  PaintBox = new PictureBox(panImage);
  PaintBox->setObjectName("PaintBox");
  image_layout->addWidget(PaintBox);

  auto* result_panel = new AnchoredPanel(Splitter1);
  panResult = result_panel;
  panResult->setObjectName("panResult");
  labResults = new QLabel(QStringLiteral("Результаты:"), panResult);
  labResults->setObjectName("labResults");
  labResults->move(8, 8);
  labResults->adjustSize();
  memResults = new QPlainTextEdit(panResult);
  memResults->setObjectName("memResults");
  memResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memResults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Placed at 8, 27 in a 280 x 320 panel: 8 left, 10 right, 8 below.
  result_panel->Anchor(memResults, QMargins(8, 27, 10, 8));

  Splitter1->addWidget(panImage);
  Splitter1->addWidget(panResult);
  // The picture takes what the window gains; the results panel keeps its width.
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  Splitter1->setSizes({360, 280});
  setTabOrder(memResults, panImage);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(19);
  setStatusBar(StatusBar1);

  resize(643, 339);
}

void TOpenALPRVideoForm::ShowError(const QString& title, const QString& text) {
  if (settings_.error_box) {
    settings_.error_box(title, text);
  } else {
    QMessageBox::critical(isVisible() ? this : nullptr, title, text);
  }
}

void TOpenALPRVideoForm::FormCreate() {
  FOpenAlpr = std::make_unique<TOpenALPR>(settings_.library_name);
  try {
    FOpenAlpr->Initialize(settings_.country, settings_.config_file, settings_.runtime_dir);
  } catch (const std::exception& error) {
    // Without an engine the window opens but never plays.
    ShowError(QCoreApplication::applicationName(), QString::fromStdString(error.what()));
    return;
  }
  if (!FOpenAlpr->IsLoaded()) ShowError(QStringLiteral("Error"), QStringLiteral("Ошибка загрузки OpenALPR"));
  FBitmapFrame = std::make_unique<Bitmap>(0, 0, PixelFormat::k24Bit);
  if (pelorin::IsLiveUrl(settings_.video_file)) {
    live_ = std::make_unique<pelorin::window::LiveFrames>();
    if (!live_->Open(settings_.video_file, pelorin::window::kLiveTimeoutMs)) {
      live_.reset();
      ShowError(QCoreApplication::applicationName(),
                QStringLiteral("Cannot open the camera %1").arg(QString::fromStdString(settings_.video_file)));
      return;
    }
    labDropped = new QLabel(StatusBar1);
    labDropped->setObjectName(QStringLiteral("labDropped"));
    StatusBar1->addPermanentWidget(labDropped);
    pump_timer_ = startTimer(0);
    return;
  }
  FVideoSource = std::make_unique<cv::VideoCapture>();
  try {
    // FFmpeg reads the usual files; the other back ends are asked only about
    // a file that exists, since probing them for a missing one is slow.
    if (!FVideoSource->open(settings_.video_file, cv::CAP_FFMPEG)) {
      std::error_code ignored;
      if (std::filesystem::exists(settings_.video_file, ignored)) FVideoSource->open(settings_.video_file);
    }
  } catch (const cv::Exception&) {
    // An unreadable video plays nothing, without a message.
  }
  // A zero-interval timer fires whenever the event queue has run empty: one
  // frame per pass, with input and painting handled in between.
  pump_timer_ = startTimer(0);
}

void TOpenALPRVideoForm::RemovePump() {
  if (pump_timer_ != 0) killTimer(pump_timer_);
  pump_timer_ = 0;
}

void TOpenALPRVideoForm::timerEvent(QTimerEvent* event) {
  if (event->timerId() == pump_timer_ && pump_timer_ != 0) {
    ProcessNextFrame();
    return;
  }
  QMainWindow::timerEvent(event);
}

void TOpenALPRVideoForm::closeEvent(QCloseEvent* event) {
  closed_ = true;
  RemovePump();
  QMainWindow::closeEvent(event);
}

void TOpenALPRVideoForm::ProcessNextFrame() {
  if (closed_) return RemovePump();
  bool got_frame = false;
  if (live_) {
    // Waits a little for the camera's next frame; input and painting go on
    // in between.
    if (!live_->Take(&frame_, pelorin::window::kLiveWait)) {
      if (live_->Ended()) {
        ShowDropped();
        RemovePump();
      }
      return;
    }
    got_frame = !frame_.empty();
  } else if (FVideoSource && FVideoSource->isOpened()) {
    try {
      got_frame = FVideoSource->read(frame_) && !frame_.empty();
    } catch (const cv::Exception&) {
      got_frame = false;
    }
  }
  if (!got_frame) return RemovePump();

  const FrameView view = ViewOf(frame_);
  QString failure;
  try {
    DetectPlates(view);
  } catch (const std::exception& error) {
    failure = QString::fromStdString(error.what());
    if (failure.isEmpty()) failure = QStringLiteral("Unknown error");
  } catch (...) {
    failure = QStringLiteral("Unknown error");
  }
  if (!failure.isNull()) {
    // No frames while the box is up: its own event loop would run the pump.
    RemovePump();
    ShowError(QCoreApplication::applicationName(), failure);
    if (!closed_) pump_timer_ = startTimer(0);
    return;
  }
  ShowDropped();
  FrameToBitmap(view, *FBitmapFrame);
  PaintBox->SetPicture(FBitmapFrame.get());
  PaintBox->repaint();
}

void TOpenALPRVideoForm::ShowDropped() {
  if (labDropped != nullptr && live_) {
    labDropped->setText(QStringLiteral("%1 frames dropped to stay live").arg(live_->Dropped()));
  }
}

bool TOpenALPRVideoForm::IsListed(const QString& plate) const {
  const QTextDocument* document = memResults->document();
  if (document->isEmpty()) return false;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (QString::compare(block.text(), plate, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

void TOpenALPRVideoForm::AppendResultLine(const QString& plate) {
  QTextDocument* document = memResults->document();
  const QTextBlock last = document->lastBlock();
  if (!document->isEmpty() && last.text().isEmpty() && document->blockCount() > 1) {
    // A text ending in a line break: the new line takes the empty last line.
    QTextCursor cursor(last);
    cursor.insertText(plate);
    return;
  }
  memResults->appendPlainText(plate);
}

void TOpenALPRVideoForm::DetectPlates(const FrameView& AImage) {
  const uint8_t* pixels = PixelsForEngine(AImage, engine_pixels_);
  // Unique ownership frees the result on every path out of here.
  const std::unique_ptr<TOpenALPRResult> result =
      FOpenAlpr->RecognizeBuffer(pixels, AImage.width, AImage.height, AImage.channels);
  StatusBar1->showMessage(FormatProcessingTime(result->ProcessingTimeMs()));

  const bool drawable = pixels != nullptr && AImage.width > 0 && AImage.height > 0 && AImage.channels <= 4;
  cv::Mat image;
  if (drawable) {
    image = cv::Mat(AImage.height, AImage.width, CV_8UC(AImage.channels), AImage.data, AImage.row_stride);
  }
  for (const TOpenALPRPlate& plate : result->Plates()) {
    const QString text = QString::fromStdString(plate.Plate);
    if (ShouldList(plate.Confidence) && !IsListed(text)) AppendResultLine(text);
    if (drawable) DrawPlate(image, plate, AImage.origin == 1);
  }
}
