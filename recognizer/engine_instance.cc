#include "recognizer/engine_instance.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "recognizer/answer_json.h"
#include "recognizer/picture_decoder.h"

namespace pelorin::recognizer {
namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int64_t EpochMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The part of `roi` inside a picture of `size`, computed without int overflow.
cv::Rect Clip(cv::Rect roi, cv::Size size) {
  int64_t left = std::max<int64_t>(roi.x, 0);
  int64_t top = std::max<int64_t>(roi.y, 0);
  int64_t right = std::min<int64_t>(int64_t{roi.x} + roi.width, size.width);
  int64_t bottom = std::min<int64_t>(int64_t{roi.y} + roi.height, size.height);
  if (right <= left || bottom <= top) return {};
  return cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top));
}

// A raw pixel block is usable when its sizes are positive and its byte count
// fits the address space and OpenCV's int steps.
bool RawSizeOk(int bytes_per_pixel, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  int64_t row = int64_t{width} * bytes_per_pixel;
  return row <= INT_MAX && row * height <= int64_t{1} << 40;
}

cv::Point ClampPoint(cv::Point2d point, cv::Size size) {
  auto clamp = [](double v, int hi) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, static_cast<double>(hi - 1))));
  };
  return {clamp(point.x, size.width), clamp(point.y, size.height)};
}

}  // namespace

EngineInstance::EngineInstance(const std::string& country, const std::string& config_file,
                               const std::string& runtime_dir)
    : runtime_dir_(runtime_dir) {
  if (std::optional<Settings> settings = ReadSettingsFile(config_file)) {
    settings_read_ = true;
    settings_ = std::move(*settings);
  }
  engine_settings_ = ReadEngineSettings(settings_);
  options_.top_n = std::min(engine_settings_.topn, kMaxTopN);
  options_.detect_region = engine_settings_.detect_region;
  options_.default_region = engine_settings_.default_region;
  options_.max_detection_width = engine_settings_.max_detection_input_width;
  options_.max_detection_height = engine_settings_.max_detection_input_height;
  prewarp_ = ParsePrewarp(engine_settings_.prewarp);
  LoadPipeline(country);
}

void EngineInstance::LoadPipeline(const std::string& country) {
  pipeline_.reset();
  std::error_code error;
  if (!settings_read_ || !std::filesystem::is_directory(runtime_dir_, error)) return;
  try {
    pipeline_ = Pipeline::Create(settings_, runtime_dir_, country);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Unreadable country data is an unknown country.
    pipeline_.reset();
  }
}

void EngineInstance::SetCountry(const std::string& country) { LoadPipeline(country); }

void EngineInstance::SetPrewarp(std::string_view text) {
  prewarp_ = ParsePrewarp(text);
  homography_ = cv::Mat();
  homography_size_ = cv::Size();
}

void EngineInstance::SetTopN(int topn) { options_.top_n = std::clamp(topn, 1, kMaxTopN); }

void EngineInstance::SetMask(const unsigned char* pixels, int bytes_per_pixel, int width, int height) {
  if (pixels == nullptr || bytes_per_pixel < 1 || bytes_per_pixel > 4 || !RawSizeOk(bytes_per_pixel, width, height) ||
      int64_t{width} * height > MaxPixels()) {
    return;
  }
  const int types[] = {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4};
  const cv::Mat given(height, width, types[bytes_per_pixel - 1], const_cast<unsigned char*>(pixels),
                      static_cast<size_t>(width) * bytes_per_pixel);
  cv::Mat grey;
  switch (bytes_per_pixel) {
    case 1: grey = given.clone(); break;
    case 2: cv::cvtColor(given, grey, cv::COLOR_BGR5652GRAY); break;
    case 3: cv::cvtColor(given, grey, cv::COLOR_BGR2GRAY); break;
    default: cv::cvtColor(given, grey, cv::COLOR_BGRA2GRAY); break;
  }
  mask_ = std::move(grey);
  scaled_mask_ = cv::Mat();
  scaled_mask_size_ = cv::Size();
}

cv::Mat EngineInstance::MaskFor(cv::Size size) {
  if (mask_.empty()) return {};
  if (size != scaled_mask_size_) {
    cv::Mat scaled;
    cv::resize(mask_, scaled, size, 0, 0, mask_.size() == size ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    cv::threshold(scaled, scaled_mask_, engine_settings_.mask_threshold - 1, 255, cv::THRESH_BINARY);
    scaled_mask_size_ = size;
    scaled_mask_all_bright_ = int64_t{cv::countNonZero(scaled_mask_)} == int64_t{size.width} * size.height;
  }
  if (scaled_mask_all_bright_) return {};
  return scaled_mask_;
}

cv::Mat EngineInstance::PrewarpFor(cv::Size size) {
  if (!prewarp_) return {};
  if (size != homography_size_) {
    homography_ = PrewarpHomography(*prewarp_, size);
    homography_size_ = size;
  }
  return homography_;
}

std::vector<PlateReading> EngineInstance::Detect(const cv::Mat& picture, cv::Rect searched) {
  const cv::Size size = picture.size();
  const cv::Mat mask = MaskFor(size);
  if (!mask.empty() && cv::countNonZero(mask(searched)) == 0) return {};
  const cv::Mat homography = PrewarpFor(size);

  std::vector<PlateReading> plates;
  if (homography.empty()) {
    // Only the searched part is handed on, as a view of the caller's pixels.
    cv::Mat view = picture(searched);
    if (view.type() == CV_8UC4) cv::cvtColor(view, view, cv::COLOR_BGRA2BGR);
    plates = pipeline_->Recognize(view, mask.empty() ? cv::Mat() : mask(searched), options_);
    for (PlateReading& plate : plates) {
      for (cv::Point& corner : plate.corners) corner = ClampPoint(corner + searched.tl(), size);
    }
    return plates;
  }

  // The whole picture is warped; the searched rectangle and the mask travel
  // with it as one mask, and corners are mapped back through the inverse.
  cv::Mat source = picture;
  if (source.type() == CV_8UC4) cv::cvtColor(picture, source, cv::COLOR_BGRA2BGR);
  cv::Mat warped;
  cv::warpPerspective(source, warped, homography, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::Mat allowed = cv::Mat::zeros(size, CV_8UC1);
  if (mask.empty()) {
    allowed(searched).setTo(255);
  } else {
    mask(searched).copyTo(allowed(searched));
  }
  cv::Mat warped_mask;
  cv::warpPerspective(allowed, warped_mask, homography, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
  plates = pipeline_->Recognize(warped, warped_mask, options_);
  const cv::Mat inverse = homography.inv();
  for (PlateReading& plate : plates) {
    std::vector<cv::Point2d> corners(plate.corners.begin(), plate.corners.end());
    std::vector<cv::Point2d> original;
    cv::perspectiveTransform(corners, original, inverse);
    for (size_t i = 0; i < plate.corners.size(); ++i) plate.corners[i] = ClampPoint(original[i], size);
  }
  return plates;
}

std::string EngineInstance::Recognize(const cv::Mat& picture, cv::Rect roi, Clock::time_point start,
                                      FrameKind frame, std::string error) {
  options_.frame = frame;
  Answer answer;
  answer.epoch_time_ms = EpochMilliseconds();
  answer.requested_topn = options_.top_n;
  if (!picture.empty()) {
    answer.img_width = picture.cols;
    answer.img_height = picture.rows;
    answer.region_of_interest = Clip(roi, picture.size());
    if (!IsLoaded()) {
      error = "engine not loaded";
    } else if (!answer.region_of_interest.empty()) {
      try {
        answer.plates = Detect(picture, answer.region_of_interest);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        // A picture the pipeline cannot handle has no plates to report.
        answer.plates.clear();
        error = "recognition failed";
      }
    }
  }
  answer.error = std::move(error);
  answer.processing_time_ms = MillisecondsSince(start);
  return WriteAnswerJson(answer);
}

std::string EngineInstance::RecognizeRaw(const unsigned char* pixels, int bytes_per_pixel, int width, int height,
                                         cv::Rect roi) {
  const Clock::time_point start = Clock::now();
  if (pixels == nullptr || (bytes_per_pixel != 1 && bytes_per_pixel != 3 && bytes_per_pixel != 4) ||
      !RawSizeOk(bytes_per_pixel, width, height)) {
    last_frame_end_.reset();
    return Recognize(cv::Mat(), roi, start, FrameKind::kStill, "not a picture: invalid pixel buffer");
  }
  if (int64_t{width} * height > MaxPixels()) {
    last_frame_end_.reset();
    return Recognize(cv::Mat(), roi, start, FrameKind::kStill, PictureTooLarge(width, height, MaxPixels()));
  }
  // Raw pictures are how players hand over video frames; one that follows
  // the last closely continues its video. A caller's pause, like a still
  // camera's, makes the next picture a fresh start.
  const bool next = last_frame_end_ && start - *last_frame_end_ <=
                                           std::chrono::milliseconds(engine_settings_.video_frame_gap_ms);
  last_frame_end_.reset();
  // A header over the caller's pixels: nothing is copied, nothing written.
  const cv::Mat picture(height, width, CV_8UC(bytes_per_pixel), const_cast<unsigned char*>(pixels),
                        static_cast<size_t>(width) * bytes_per_pixel);
  std::string answer = Recognize(picture, roi, start, next ? FrameKind::kNextFrame : FrameKind::kFirstFrame);
  last_frame_end_ = Clock::now();
  return answer;
}

std::string EngineInstance::RecognizeEncoded(const unsigned char* bytes, int64_t length, cv::Rect roi) {
  const Clock::time_point start = Clock::now();
  // Encoded pictures are photographs (files, bitmaps): never a video's frame.
  last_frame_end_.reset();
  if (bytes == nullptr || length <= 0 || length > INT_MAX) {
    return Recognize(cv::Mat(), roi, start, FrameKind::kStill, "not a picture");
  }
  // Grey decodes fastest; the region's look needs colour.
  DecodedPicture decoded = DecodePicture(bytes, static_cast<size_t>(length), MaxPixels(), options_.detect_region);
  return Recognize(decoded.picture, roi, start, FrameKind::kStill, std::move(decoded.error));
}

}  // namespace pelorin::recognizer
