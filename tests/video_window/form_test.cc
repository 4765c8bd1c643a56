// The main window: its layout, its error boxes, per-frame detection and the
// frame pump, against the fake engine and videos the tests write.
#include "video_window/form_openalpr_video.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "tests/support/fake_engine_handle.h"
#include "tests/support/mjpeg_camera.h"
#include "tests/support/scratch_dir.h"
#include "tests/video_window/window_test_support.h"

using namespace pelorin::window;

namespace pelorin {
namespace {

using test_support::FakeEngineHandle;
using test_support::Fnv8;
using test_support::MjpegCamera;
using test_support::ScratchDir;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

using Box = std::pair<QString, QString>;

// Common ground of the window tests. Error boxes are collected in boxes_ instead of being shown,
// and what reached the engine is read back from the fake engine's log. The forms hold a callback
// that captures the fixture, so a form must not outlive it.
class FormTest : public ::testing::Test {
 protected:
  // Before any member of a derived fixture makes a widget.
  FormTest() { TestApplication(); }

  // The video name is taken relative to the scratch folder. An empty name stays empty, because
  // Path("") would name the folder itself. The file that config_file names is not written here.
  VideoFormSettings Settings(const std::string& video = "no_such_video.mp4") {
    VideoFormSettings settings;
    settings.library_name = FAKE_ALPR_PATH;
    settings.config_file = dir_.Path("openalpr.conf");
    settings.video_file = video.empty() ? video : dir_.Path(video);
    settings.error_box = [this](const QString& title, const QString& text) { boxes_.emplace_back(title, text); };
    return settings;
  }

  static QString StatusText(const TOpenALPRVideoForm& form) {
    return form.findChild<QStatusBar*>("StatusBar1")->currentMessage();
  }
  static QStringList Results(const TOpenALPRVideoForm& form) {
    const QString text = form.findChild<QPlainTextEdit*>("memResults")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  // Counts the log lines that begin with recognize_raw. The tests take this as the number of
  // frames the engine was given.
  size_t RecognizeCalls() const {
    size_t count = 0;
    for (const std::string& line : fake_.LogLines()) count += line.starts_with("recognize_raw") ? 1 : 0;
    return count;
  }
  // Runs the event loop until the pump has stopped, for at most ten seconds.
  static void PlayToTheEnd(const TOpenALPRVideoForm& form) {
    // Passing the deadline is not a failure in itself: the loop just ends, and the caller's
    // expectations on IsPlaying() or on the call count tell a stuck pump from a finished one.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (form.IsPlaying() && std::chrono::steady_clock::now() < give_up) QCoreApplication::processEvents();
  }
  // A video of solid frames, blue in the first half and red after.
  std::string WriteVideo(const std::string& name, int frames) {
    // The file is made at the full path, but the bare name is returned, since Settings() puts the
    // folder in front again. An empty result means no writer could be opened, and callers assert
    // against it.
    const std::string path = dir_.Path(name);
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(64, 48));
    if (!writer.isOpened()) return {};
    for (int i = 0; i < frames; ++i) {
      // Scalars are in blue, green, red order. The half is an integer division: 3 frames give 1
      // blue and 2 red. The writer is closed when the function returns, so the file is finished
      // before a form opens it.
      writer.write(cv::Mat(48, 64, CV_8UC3, i < frames / 2 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 0, 255)));
    }
    return name;
  }

  // Members are destroyed in reverse order, so the fake engine handle goes before the folder.
  // Forms local to a test body are gone before either.
  ScratchDir dir_;
  FakeEngineHandle fake_;
  std::vector<Box> boxes_;
};

TEST_F(FormTest, LayoutAndTexts) {
  TOpenALPRVideoForm form(Settings());
  form.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.objectName(), "OpenALPRVideoForm");
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Распознавание номеров"));
  // The parts below add up to this size: 360 for the picture, 3 for the handle and 280 for the
  // results make 643 across; 320 for the panels and 19 for the status bar make 339 down.
  EXPECT_EQ(form.size(), QSize(643, 339));
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pointSize(), 8);

  auto* splitter = form.findChild<QSplitter*>("Splitter1");
  auto* result_panel = form.findChild<QWidget*>("panResult");
  auto* label = form.findChild<QLabel*>("labResults");
  auto* results = form.findChild<QPlainTextEdit*>("memResults");
  auto* image_panel = form.findChild<QWidget*>("panImage");
  auto* paint_box = form.findChild<QWidget*>("PaintBox");
  auto* status = form.findChild<QStatusBar*>("StatusBar1");
  // An assertion rather than an expectation, because the lines below dereference these pointers.
  ASSERT_TRUE(splitter && result_panel && label && results && image_panel && paint_box && status);

  EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
  EXPECT_EQ(splitter->widget(0), image_panel);
  EXPECT_EQ(splitter->widget(1), result_panel);
  EXPECT_EQ(splitter->handleWidth(), 3);
  EXPECT_EQ(image_panel->geometry(), QRect(0, 0, 360, 320));
  EXPECT_EQ(result_panel->geometry(), QRect(363, 0, 280, 320));
  EXPECT_EQ(status->geometry(), QRect(0, 320, 643, 19));
  // One pixel in from each side of the 360 x 320 panel.
  EXPECT_EQ(paint_box->geometry(), QRect(1, 1, 358, 318));
  EXPECT_EQ(label->text(), QString::fromUtf8("Результаты:"));
  EXPECT_EQ(label->pos(), QPoint(8, 8));
  EXPECT_EQ(results->geometry(), QRect(8, 27, 262, 285));
  EXPECT_FALSE(results->isReadOnly());
  EXPECT_EQ(results->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(results->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(results->toPlainText().isEmpty());
  EXPECT_TRUE(status->currentMessage().isEmpty());
}

TEST_F(FormTest, GrowingTheWindowGrowsThePictureAndTheListHeight) {
  TOpenALPRVideoForm form(Settings());
  form.show();
  // 200 wider and 100 higher than the initial 643 x 339. The picture panel takes the whole extra
  // width, 360 to 560, while the results panel stays at 280. Both gain the height, so the list
  // goes from 285 to 385.
  form.resize(843, 439);
  QCoreApplication::processEvents();
  EXPECT_EQ(form.findChild<QWidget*>("panResult")->width(), 280);
  EXPECT_EQ(form.findChild<QWidget*>("panImage")->size(), QSize(560, 420));
  EXPECT_EQ(form.findChild<QWidget*>("memResults")->geometry(), QRect(8, 27, 262, 385));
  // Dragging the splitter gives the results panel more room.
  form.findChild<QSplitter*>("Splitter1")->setSizes({460, 380});
  // The sizes set above add up to 840, which is the window's 843 less the 3 of the handle. The
  // results panel goes from 280 to 380, and the list follows with the same 100, from 262 to 362.
  QCoreApplication::processEvents();
  EXPECT_EQ(form.findChild<QWidget*>("memResults")->geometry(), QRect(8, 27, 362, 385));
}

// The video is a good one, so the missing library is the sole reason for not playing. The message
// gives the library's file name without its folder. No frame bitmap exists in this state, unlike
// with a missing video, where there is an empty one.
TEST_F(FormTest, MissingEngineShowsItsErrorAndNeverPlays) {
  const std::string video = WriteVideo("video.avi", 4);
  ASSERT_FALSE(video.empty()) << "cannot write a test video here";
  VideoFormSettings settings = Settings(video);
  settings.library_name = dir_.Path("libopenalpr.so");
  TOpenALPRVideoForm form(std::move(settings));
  EXPECT_THAT(boxes_, ElementsAre(Pair(QCoreApplication::applicationName(),
                                       QString("Unable to load libopenalpr.so library"))));
  EXPECT_FALSE(form.IsPlaying());
  EXPECT_EQ(form.FrameBitmap(), nullptr);
  form.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(StatusText(form).isEmpty());
  EXPECT_THAT(fake_.LogLines(), IsEmpty());
}

TEST_F(FormTest, EngineNotReadyShowsItsErrorAndPlaysAllTheSame) {
  const std::string video = WriteVideo("video.avi", 3);
  ASSERT_FALSE(video.empty());
  // Must come before the form is made: the constructor already reports the engine's state, as the
  // check on boxes_ ahead of show() requires.
  fake_.SetLoaded(false);
  TOpenALPRVideoForm form(Settings(video));
  EXPECT_THAT(boxes_, ElementsAre(Pair(QString("Error"), QString::fromUtf8("Ошибка загрузки OpenALPR"))));
  EXPECT_TRUE(form.IsPlaying());
  form.show();
  PlayToTheEnd(form);
  // The error does not keep frames from the engine: the 3 frames of the video still arrive there.
  EXPECT_EQ(RecognizeCalls(), 3u);
}

TEST_F(FormTest, EveryFrameReachesTheEngineAndThePumpEnds) {
  const std::string video = WriteVideo("video.avi", 6);
  ASSERT_FALSE(video.empty());
  fake_.SetAnswer(Answer(12.5, {}).c_str());
  TOpenALPRVideoForm form(Settings(video));
  form.show();
  EXPECT_TRUE(form.IsPlaying());
  PlayToTheEnd(form);
  EXPECT_FALSE(form.IsPlaying());
  EXPECT_EQ(RecognizeCalls(), 6u);
  // The region of interest is the whole 64 x 48 frame, with 3 bytes per pixel.
  EXPECT_THAT(fake_.LogLines(), ::testing::Contains(::testing::StartsWith("recognize_raw bpp=3 w=64 h=48 roi=0,0,64,48")));
  EXPECT_EQ(StatusText(form), QString::fromUtf8("Время обработки: 12.50 мс"));
  ASSERT_NE(form.FrameBitmap(), nullptr);
  EXPECT_EQ(form.FrameBitmap()->Width(), 64);
  EXPECT_EQ(form.FrameBitmap()->Height(), 48);
  EXPECT_THAT(boxes_, IsEmpty());
  // Each answer the engine handed out must be given back to it, or the window leaks one per frame.
  EXPECT_EQ(fake_.AnswersFreed(), fake_.AnswersGiven());
}

TEST_F(FormTest, PictureAreaShowsTheLastFrameAgainWhenRepainted) {
  const std::string video = WriteVideo("video.avi", 4);  // ends red
  ASSERT_FALSE(video.empty());
  TOpenALPRVideoForm form(Settings(video));
  form.show();
  PlayToTheEnd(form);
  auto* paint_box = form.findChild<QWidget*>("PaintBox");
  form.resize(700, 400);
  QCoreApplication::processEvents();
  // Grabbing renders the widget anew after the video has ended, so the colour can come only from
  // the frame the form kept, not from a new one.
  const QImage shown = paint_box->grab().toImage();
  ASSERT_FALSE(shown.isNull());
  // Stretched over the whole area, proportions not kept.
  for (QPoint at : {QPoint(2, 2), QPoint(shown.width() - 3, shown.height() - 3)}) {
    // Limits instead of exact values, because the frame went through lossy JPEG compression and
    // scaling.
    const QColor colour = shown.pixelColor(at);
    EXPECT_GT(colour.red(), 200) << at.x() << "," << at.y();
    EXPECT_LT(colour.blue(), 60) << at.x() << "," << at.y();
  }
}

// A file that cannot be opened is passed over in silence, while a camera that cannot be opened
// gets an error box.
TEST_F(FormTest, MissingVideoPlaysNothingAndSaysNothing) {
  TOpenALPRVideoForm form(Settings("absent.mp4"));
  form.show();
  PlayToTheEnd(form);
  EXPECT_FALSE(form.IsPlaying());
  EXPECT_EQ(RecognizeCalls(), 0u);
  EXPECT_THAT(boxes_, IsEmpty());
  EXPECT_TRUE(StatusText(form).isEmpty());
  // The bitmap exists here but has no size, so the pointer may be followed without a check.
  EXPECT_EQ(form.FrameBitmap()->Width(), 0);
}

// A live camera faster than recognition: the frames that arrive while one
// is read are dropped and counted, never queued; every frame the camera
// sent is either read or counted, and the pump ends with the stream.
TEST_F(FormTest, ALiveCameraDropsTheFramesItCannotKeepUpWithAndCountsThem) {
  constexpr int kFrames = 60;
  std::vector<std::string> jpegs;
  for (const cv::Scalar& colour : {cv::Scalar(255, 0, 0), cv::Scalar(0, 0, 255)}) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC3, colour), bytes));
    jpegs.emplace_back(bytes.begin(), bytes.end());
  }
  // 60 frames at 5 ms apart take about 300 ms to send, while the engine needs 40 ms for each.
  // Roughly eight can be read in that time, which is why more than half must turn up as dropped.
  MjpegCamera camera(jpegs, kFrames, 5);
  fake_.SetRecognizeMs(40);
  VideoFormSettings settings = Settings("");
  // Set directly instead of through Settings(), which would put the scratch folder in front of the
  // address.
  settings.video_file = camera.url();
  TOpenALPRVideoForm form(std::move(settings));
  form.show();
  EXPECT_TRUE(form.IsPlaying());
  PlayToTheEnd(form);
  EXPECT_FALSE(form.IsPlaying());
  EXPECT_THAT(boxes_, IsEmpty());
  const QLabel* dropped = form.findChild<QLabel*>("labDropped");
  ASSERT_NE(dropped, nullptr);
  bool number = false;
  // The label's text begins with the number and a space; the rest of the wording is not tested.
  const size_t count = dropped->text().section(' ', 0, 0).toULong(&number);
  ASSERT_TRUE(number) << dropped->text().toStdString();
  const size_t read = RecognizeCalls();
  EXPECT_GT(read, 0u);
  EXPECT_GT(count, static_cast<size_t>(kFrames / 2));
  // The exact sum catches both a frame lost without being counted and one counted twice. It needs
  // the last frame to be accounted for before the pump reports its end.
  EXPECT_EQ(read + count, static_cast<size_t>(kFrames));
  ASSERT_NE(form.FrameBitmap(), nullptr);
  EXPECT_EQ(form.FrameBitmap()->Width(), 64);
}

TEST_F(FormTest, ACameraThatCannotBeOpenedSaysSoAndNeverPlays) {
  VideoFormSettings settings = Settings("");
  settings.video_file = "http://127.0.0.1:1/none.mjpg";  // nothing listens on port 1
  TOpenALPRVideoForm form(std::move(settings));
  form.show();
  EXPECT_FALSE(form.IsPlaying());
  EXPECT_EQ(RecognizeCalls(), 0u);
  EXPECT_THAT(boxes_, ElementsAre(Pair(QCoreApplication::applicationName(),
                                       QString("Cannot open the camera http://127.0.0.1:1/none.mjpg"))));
}

TEST_F(FormTest, ClosingStopsThePump) {
  const std::string video = WriteVideo("video.avi", 60);
  ASSERT_FALSE(video.empty());
  TOpenALPRVideoForm form(Settings(video));
  form.show();
  // Waits for two recognized frames, so that the window is closed while the pump is really running
  // and not before it began.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RecognizeCalls() < 2 && std::chrono::steady_clock::now() < give_up) QCoreApplication::processEvents();
  form.close();
  const size_t at_close = RecognizeCalls();
  // Gives a timer or event left over from the pump the chance to run. The count must still be what
  // it was at closing.
  for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(form.IsPlaying());
  EXPECT_EQ(RecognizeCalls(), at_close);
  // Shows that closing ended playback, and not the end of the 60-frame video.
  EXPECT_LT(at_close, 60u);
}

// The inner block destroys the form while the fake engine is still there to be asked about it.
TEST_F(FormTest, DestructionEndsTheEngineInstance) {
  {
    TOpenALPRVideoForm form(Settings());
    EXPECT_EQ(fake_.LiveInstances(), 1);
  }
  EXPECT_EQ(fake_.LiveInstances(), 0);
  EXPECT_EQ(fake_.LogLines().back(), "cleanup");
}

TEST_F(FormTest, FrameErrorsAreShownAndPlaybackGoesOn) {
  const std::string video = WriteVideo("video.avi", 3);
  ASSERT_FALSE(video.empty());
  // The time is a string where a number belongs, so reading the answer fails on each of the 3
  // frames, and each failure gives a box of its own.
  fake_.SetAnswer(R"({"data_type":"alpr_results","processing_time_ms":"slow","results":[]})");
  TOpenALPRVideoForm form(Settings(video));
  form.show();
  PlayToTheEnd(form);
  EXPECT_EQ(RecognizeCalls(), 3u);
  ASSERT_EQ(boxes_.size(), 3u);
  for (const Box& box : boxes_) {
    EXPECT_EQ(box.first, QCoreApplication::applicationName());
    EXPECT_EQ(box.second, "Invalid class typecast");
  }
  EXPECT_EQ(fake_.AnswersFreed(), fake_.AnswersGiven());
  // The failing frames were neither converted nor shown.
  EXPECT_EQ(form.FrameBitmap()->Width(), 0);
}

// DetectPlates on frames the test makes.
class DetectPlatesTest : public FormTest {
 protected:
  // The frame is not const because the outlines and labels are drawn into its own pixels; the view
  // refers to them without a copy.
  void Detect(cv::Mat& frame, const std::string& answer) {
    fake_.SetAnswer(answer.c_str());
    form_.DetectPlates(ViewOf(frame));
  }
  // Made after the base fixture's members and destroyed before them, so the folder, the engine and
  // boxes_ outlast it. Its video does not exist, so the engine calls seen here come from the
  // tests' own frames.
  TOpenALPRVideoForm form_{Settings()};
  // Black throughout, so a yellow pixel can come only from the overlay.
  cv::Mat frame_ = cv::Mat(120, 200, CV_8UC3, cv::Scalar(0, 0, 0));
};

TEST_F(DetectPlatesTest, StatusShowsTheEnginesTime) {
  Detect(frame_, Answer(1234.567, {}));
  EXPECT_EQ(StatusText(form_), QString::fromUtf8("Время обработки: 1234.57 мс"));
  fake_.SetAnswer(nullptr);  // no answer: an empty result
  form_.DetectPlates(ViewOf(frame_));
  EXPECT_EQ(StatusText(form_), QString::fromUtf8("Время обработки: 0.00 мс"));
  EXPECT_THAT(Results(form_), IsEmpty());
}

// The limit is strict: 90.0 is not listed, 90.5 is. ab123 repeats AB123 and is left out, and the
// same holds for cd456 in the second frame. AT90 gets in there with 91 and goes to the end, since
// the list keeps its order from frame to frame.
TEST_F(DetectPlatesTest, ListsPlatesAboveNinetyOnceWhateverTheirCase) {
  Detect(frame_, Answer(1, {{"AT90", 90.0, 10, 50, 60, 50, 60, 70, 10, 70},
                            {"AB123", 90.5, 10, 50, 60, 50, 60, 70, 10, 70},
                            {"ab123", 99, 10, 50, 60, 50, 60, 70, 10, 70},
                            {"CD456", 95, 10, 50, 60, 50, 60, 70, 10, 70}}));
  Detect(frame_, Answer(1, {{"cd456", 97, 10, 50, 60, 50, 60, 70, 10, 70},
                            {"AB123", 92, 10, 50, 60, 50, 60, 70, 10, 70},
                            {"AT90", 91, 10, 50, 60, 50, 60, 70, 10, 70}}));
  EXPECT_EQ(Results(form_), (QStringList{"AB123", "CD456", "AT90"}));
}

TEST_F(DetectPlatesTest, LinesTheUserTypedCount) {
  auto* results = form_.findChild<QPlainTextEdit*>("memResults");
  // The typed line is compared without regard to case, so XY999 is not added. It also ends in a
  // newline, and NEW1 must follow directly, without an empty line between.
  results->setPlainText("xy999\n");
  Detect(frame_, Answer(1, {{"XY999", 99, 10, 50, 60, 50, 60, 70, 10, 70},
                            {"NEW1", 99, 10, 50, 60, 50, 60, 70, 10, 70}}));
  EXPECT_EQ(results->toPlainText(), "xy999\nNEW1");
}

TEST_F(DetectPlatesTest, DrawsEveryPlateIntoTheFrameAndTheListKeepsItsRule) {
  Detect(frame_, Answer(1, {{"LOW1", 50, 20, 60, 120, 60, 120, 90, 20, 90},
                            {"TOP2", 99, 130, 3, 190, 3, 190, 20, 130, 20}}));
  // OpenCV takes the row first, and the pixel is blue, green, red, so (0, 255, 255) is yellow. The
  // first plate spans x 20 to 120 and y 60 to 90; the points tested lie in the middle of its four
  // sides.
  auto yellow = [&](int x, int y) { return frame_.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 255, 255); };
  // The low-confidence plate is outlined and labelled, not listed.
  EXPECT_TRUE(yellow(70, 60));
  EXPECT_TRUE(yellow(70, 90));
  EXPECT_TRUE(yellow(20, 75));
  EXPECT_TRUE(yellow(120, 75));
  // Counts yellow pixels in the area above the first plate, at x 20 to 109 and y 0 to 25. The
  // second plate's outline begins at x 130 and does not add to it. A minimum is enough to prove
  // text without fixing the shape of the letters.
  int label = 0;
  for (int y = 0; y < 26; ++y) {
    for (int x = 20; x < 110; ++x) label += yellow(x, y) ? 1 : 0;
  }
  EXPECT_GT(label, 50);
  // The plate at the top edge is outlined and listed though its label is cut off.
  EXPECT_TRUE(yellow(160, 3));
  EXPECT_TRUE(yellow(160, 20));
  EXPECT_EQ(Results(form_), (QStringList{"TOP2"}));
}

TEST_F(DetectPlatesTest, TightFramesGoToTheEngineAsTheyAre) {
  Detect(frame_, Answer(1, {}));
  // The same address, not just equal bytes: rows without padding, top first, are passed on without
  // a copy.
  EXPECT_EQ(fake_.LastData(), frame_.data);
  const std::vector<std::string> lines = fake_.LogLines();
  EXPECT_EQ(lines.back(), "free_response");
  // Recognition comes directly before the release of its answer. The hash covers 200 * 120 pixels
  // of 3 bytes, taken from the frame after the call; with no plates in the answer nothing was
  // drawn into it.
  EXPECT_EQ(lines[lines.size() - 2],
            "recognize_raw bpp=3 w=200 h=120 roi=0,0,200,120 fnv=" +
                Fnv8(std::string(reinterpret_cast<const char*>(frame_.data), frame_.total() * 3)));
}

// The bytes the engine should get: each row cut to its pixels, so padding is dropped, and the rows
// taken from the last to the first when reversed.
std::string Packed(const cv::Mat& frame, bool reversed) {
  std::string bytes;
  for (int r = 0; r < frame.rows; ++r) {
    const int row = reversed ? frame.rows - 1 - r : r;
    bytes.append(reinterpret_cast<const char*>(frame.ptr(row)), static_cast<size_t>(frame.cols) * 3);
  }
  return bytes;
}

TEST_F(DetectPlatesTest, PaddedAndBottomUpFramesArePackedTopDown) {
  cv::Mat wide(7, 9, CV_8UC3);
  // Random pixels make the rows differ, so a wrong row order or stray padding changes the hash.
  cv::randu(wide, 0, 255);
  cv::Mat padded = wide(cv::Rect(1, 0, 5, 7));  // rows 27 bytes apart, 15 used
  Detect(padded, Answer(1, {}));
  EXPECT_NE(fake_.LastData(), padded.data);
  EXPECT_THAT(fake_.LogLines(), ::testing::Contains("recognize_raw bpp=3 w=5 h=7 roi=0,0,5,7 fnv=" +
                                                    Fnv8(Packed(padded, false))));

  FrameView bottom_up = ViewOf(wide);
  // Origin 1 says that the first row in memory is the bottom one. These rows have no padding, so
  // the turning over is tested by itself.
  bottom_up.origin = 1;
  form_.DetectPlates(bottom_up);
  EXPECT_THAT(fake_.LogLines(), ::testing::Contains("recognize_raw bpp=3 w=9 h=7 roi=0,0,9,7 fnv=" +
                                                    Fnv8(Packed(wide, true))));
}

TEST_F(DetectPlatesTest, BottomUpFramesGetTheirOverlayTheRightWayUp) {
  FrameView view = ViewOf(frame_);
  view.origin = 1;
  fake_.SetAnswer(Answer(1, {{"UP1", 99, 20, 60, 120, 60, 120, 90, 20, 90}}).c_str());
  form_.DetectPlates(view);
  Bitmap shown;
  // The conversion turns the frame upright, so the points below are in the plate's own
  // coordinates. With 120 rows, upright row 60 is memory row 59 and upright row 90 is memory row
  // 29; an overlay drawn without regard to origin would miss the latter.
  ASSERT_TRUE(FrameToBitmap(view, shown));
  auto yellow = [&](int x, int y) {
    const uint8_t* pixel = shown.Row(y) + 3 * x;
    return pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 255;
  };
  EXPECT_TRUE(yellow(70, 60));
  EXPECT_TRUE(yellow(70, 90));
}

TEST_F(DetectPlatesTest, UnreadableAnswerLeavesTheStatusAsItWas) {
  // A good answer first, so there is a status text to be kept.
  Detect(frame_, Answer(3, {}));
  // Called directly, DetectPlates lets the exception out to its caller; in playback the form shows
  // frame errors in a box. The answer must be freed on this path too.
  EXPECT_THROW(Detect(frame_, R"({"data_type":"alpr_results","processing_time_ms":[],"results":[]})"),
               std::runtime_error);
  EXPECT_EQ(StatusText(form_), QString::fromUtf8("Время обработки: 3.00 мс"));
  EXPECT_EQ(fake_.AnswersFreed(), fake_.AnswersGiven());
}

}  // namespace
}  // namespace pelorin
