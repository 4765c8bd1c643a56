// One engine instance behind the C interface: the configuration, the
// country's pipeline and the per-instance options (top-N, regions, prewarp,
// mask). Everything an instance uses is its own, so instances on different
// threads never meet. The class itself serves one thread at a time: the C
// boundary holds call_mutex() around every call, which serialises the calls
// of several threads on one instance.
//
// Recognize* never fail for bad input: they answer JSON without plates.
// They may throw only when memory runs out; the C boundary catches that.
#ifndef PELORIN_RECOGNIZER_ENGINE_INSTANCE_H_
#define PELORIN_RECOGNIZER_ENGINE_INSTANCE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "recognizer/config.h"
#include "recognizer/prewarp.h"
#include "recognizer/pipeline.h"

namespace pelorin::recognizer {

class EngineInstance {
 public:
  // Reads the configuration file and prepares the country's pipeline from
  // runtime_dir. Always answers an instance; IsLoaded tells whether the
  // file was read, the data directory exists and the country is known.
  EngineInstance(const std::string& country, const std::string& config_file, const std::string& runtime_dir);
  EngineInstance(const EngineInstance&) = delete;
  EngineInstance& operator=(const EngineInstance&) = delete;

  bool IsLoaded() const { return settings_read_ && pipeline_ != nullptr; }

  // Held by the caller for the whole of each call through the C interface.
  std::mutex& call_mutex() { return call_mutex_; }

  // Switches to another country's data; an unknown country unloads.
  void SetCountry(const std::string& country);
  // See prewarp.h for the text form; empty or malformed turns it off.
  void SetPrewarp(std::string_view text);
  // Copies the mask (raw layout, 1, 2, 3 or 4 bytes per pixel). Invalid
  // input (null pixels, other pixel sizes, sizes <= 0, more pixels than the
  // picture limit) keeps the mask before.
  void SetMask(const unsigned char* pixels, int bytes_per_pixel, int width, int height);
  void SetDetectRegion(bool detect_region) { options_.detect_region = detect_region; }
  // Clamped to 1..kMaxTopN.
  void SetTopN(int topn);
  void SetDefaultRegion(std::string region) { options_.default_region = std::move(region); }

  // pixels: height rows of width * bytes_per_pixel bytes, no gaps; read
  // only during the call. bytes_per_pixel 1 (grey), 3 (BGR), 4 (BGRX).
  // Pictures beyond max_image_megapixels are refused, as encoded ones are.
  std::string RecognizeRaw(const unsigned char* pixels, int bytes_per_pixel, int width, int height, cv::Rect roi);
  // An encoded JPEG, PNG or BMP file's bytes.
  std::string RecognizeEncoded(const unsigned char* bytes, int64_t length, cv::Rect roi);

  static constexpr int kMaxTopN = 100;

 private:
  using Clock = std::chrono::steady_clock;

  // picture: CV_8UC1, CV_8UC3, or CV_8UC4 (BGRX) of the submitted size, or
  // empty with `error` saying why there is none.
  std::string Recognize(const cv::Mat& picture, cv::Rect roi, Clock::time_point start, FrameKind frame,
                        std::string error = {});
  // The largest picture or mask accepted, in pixels.
  int64_t MaxPixels() const { return int64_t{engine_settings_.max_image_megapixels} * 1000000; }
  std::vector<PlateReading> Detect(const cv::Mat& picture, cv::Rect searched);
  // The mask scaled to `size` as 0/255; empty when there is no mask or it is
  // bright everywhere.
  cv::Mat MaskFor(cv::Size size);
  void LoadPipeline(const std::string& country);

  std::string runtime_dir_;
  bool settings_read_ = false;
  Settings settings_;
  EngineSettings engine_settings_;
  RecognizeOptions options_;
  std::unique_ptr<Pipeline> pipeline_;
  // The homography for `size`, empty when prewarp is off or degenerate.
  cv::Mat PrewarpFor(cv::Size size);

  std::optional<Prewarp> prewarp_;
  cv::Mat homography_;    // prewarp_ for homography_size_
  cv::Size homography_size_;
  cv::Mat mask_;          // CV_8UC1 grey as given, empty without a mask
  cv::Mat scaled_mask_;   // mask_ scaled to scaled_mask_size_
  cv::Size scaled_mask_size_;
  bool scaled_mask_all_bright_ = false;
  // When the last raw recognition ended; none after anything else.
  std::optional<Clock::time_point> last_frame_end_;
  std::mutex call_mutex_;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_ENGINE_INSTANCE_H_
