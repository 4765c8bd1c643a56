// A stand-in recognition pipeline for testing the engine's boundary: it
// "finds" one plate where the picture is pure white, and reports in the
// plate's region what reached it (picture size and channels, the options,
// and with fake_report_frame set, the frame kind), so tests can see what the
// boundary handed over.
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "recognizer/config.h"
#include "recognizer/pipeline.h"

namespace pelorin::recognizer {
namespace {

class WhiteBoxPipeline : public Pipeline {
 public:
  explicit WhiteBoxPipeline(bool report_frame) : report_frame_(report_frame) {}

  std::vector<PlateReading> Recognize(const cv::Mat& picture, const cv::Mat& mask,
                                      const RecognizeOptions& options) override {
    cv::Mat white;
    if (picture.channels() == 1) {
      white = picture == 255;
    } else {
      cv::inRange(picture, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    }
    if (!mask.empty()) {
      if (mask.size() != picture.size() || mask.type() != CV_8UC1) return {};
      white &= mask;
    }
    std::vector<cv::Point> points;
    cv::findNonZero(white, points);
    if (points.empty()) return {};
    cv::Rect box = cv::boundingRect(points);

    PlateReading plate;
    plate.corners = {cv::Point(box.x, box.y), cv::Point(box.x + box.width - 1, box.y),
                     cv::Point(box.x + box.width - 1, box.y + box.height - 1),
                     cv::Point(box.x, box.y + box.height - 1)};
    char seen[160];
    std::snprintf(seen, sizeof seen, "%dx%dx%d|%s|%d|%dx%d", picture.cols, picture.rows, picture.channels(),
                  options.default_region.c_str(), options.detect_region ? 1 : 0, options.max_detection_width,
                  options.max_detection_height);
    plate.region = seen;
    if (report_frame_) {
      const char* kinds[] = {"|still", "|first", "|next"};
      plate.region += kinds[static_cast<int>(options.frame)];
    }
    plate.region_confidence = mask.empty() ? 0.0f : 1.0f;
    // More candidates than asked for, worst last, so capping shows.
    for (int i = 0; i < options.top_n + 5; ++i) {
      plate.candidates.push_back({"FAKE" + std::to_string(i), 99.5f - static_cast<float>(i), i % 2 == 0});
    }
    return {plate};
  }

 private:
  bool report_frame_;  // how the picture relates to the one before, appended to the region
};

}  // namespace

std::unique_ptr<Pipeline> Pipeline::Create(const Settings& settings, const std::string& /*runtime_dir*/,
                                           const std::string& country) {
  if (SettingBool(settings, "fake_fail_on_create", false)) throw std::runtime_error("broken country data");
  if (country != "us" && country != "eu") return nullptr;
  return std::make_unique<WhiteBoxPipeline>(SettingBool(settings, "fake_report_frame", false));
}

}  // namespace pelorin::recognizer
