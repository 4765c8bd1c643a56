// The concrete pipeline: plates come from two sources, rows of character
// blobs found on a reduced picture and boxes from the plate finder network;
// each is cut from the full picture (rows straightened) and read, and the
// readings become ranked candidates.
#include "recognizer/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "recognizer/config.h"
#include "recognizer/detect/plate_net.h"
#include "recognizer/detect/text_rows.h"
#include "recognizer/read/candidates.h"
#include "recognizer/read/country_data.h"
#include "recognizer/read/ctc_reader.h"
#include "recognizer/read/plate_memory.h"
#include "recognizer/read/region_judge.h"
#include "recognizer/read/tesseract_reader.h"
#include "recognizer/worker_thread.h"

namespace pelorin::recognizer {
namespace {

constexpr char kSystemTessdata[] = "/usr/share/tesseract-ocr/5/tessdata";
constexpr int kRememberedReadings = 10;

// Tunables; every one is documented in openalpr.conf.
struct Tunables {
  int detect_max_rows = 16;
  int detect_min_char_height = 8;
  int ocr_char_height = 32;
  bool ocr_single_thread = true;
  std::string ocr_tessdata_dir;
  std::string ocr_engine;  // "cnn" (the network in runtime_data/ocr) or "tesseract"
  // The network's folder: the country's own reader when it has one
  // (countries/<code>/ocr), else the shared one (ocr).
  std::string ocr_network_dir;
  float ocr_crop_margin = 0.15f;  // of the character height, around the row, for the network
  float ocr_crop_plate_width = 1.0f;  // least crop width for the network, in plate widths
  float ocr_missed_character_share = 0.3f;  // see MissedCharacterOdds
  bool detect_plate_network = true;  // the plate finder network in runtime_data/detect, when there
  int detect_max_plates = 8;
  int detect_rows_per_plate = 2;
  int detect_rows_elsewhere = 1;
  int detect_rows_elsewhere_width = 400;  // the coarse search's picture width, pixels
  // Cuts of each found box that are read: margins as shares of the box's
  // width (left and right) and height (top and bottom).
  std::vector<cv::Point2f> detect_box_cuts = {{0.06f, 0.0f}, {0.03f, 0.05f}};
  float plate_min_confidence = 55;
  float detect_box_min_characters = 30;  // a found box whose first cut reads less plainly is no plate
  float detect_box_plain_characters = 98;  // one whose first cut reads this plainly needs nothing more
  float candidate_pattern_bonus = 5;
  float plate_end_character_margin = 6;  // see SuppressDuplicates
  bool video_memory = true;  // blend readings of a plate over consecutive frames of a video
};

// The configuration file's typed lookups, with the tunable's range: a value
// outside it keeps the default.
int IntSetting(const Settings& settings, const std::string& key, int fallback, int lo, int hi) {
  const int value = SettingInt(settings, key, fallback);
  return value >= lo && value <= hi ? value : fallback;
}

float FloatSetting(const Settings& settings, const std::string& key, float fallback, float lo, float hi) {
  const double value = SettingDouble(settings, key, fallback);
  return value >= lo && value <= hi ? static_cast<float>(value) : fallback;
}

// "x,y x,y ...": margins of -0.2..1 each, at most 4 cuts; nullopt when
// malformed (the default then holds).
std::optional<std::vector<cv::Point2f>> ParseCuts(const std::string& text) {
  std::optional<std::vector<std::pair<float, float>>> pairs = ParseNumberPairs(text, ',');
  if (!pairs || pairs->size() > 4) return std::nullopt;
  std::vector<cv::Point2f> cuts;
  for (const auto& [x, y] : *pairs) {
    if (!(x >= -0.2f && x <= 1.0f && y >= -0.2f && y <= 1.0f)) return std::nullopt;
    cuts.emplace_back(x, y);
  }
  return cuts;
}

Tunables ReadTunables(const Settings& settings, const std::string& runtime_dir) {
  Tunables t;
  t.detect_max_rows = IntSetting(settings, "detect_max_rows", t.detect_max_rows, 1, 100);
  t.detect_min_char_height = IntSetting(settings, "detect_min_char_height", t.detect_min_char_height, 4, 100);
  t.ocr_char_height = IntSetting(settings, "ocr_char_height", t.ocr_char_height, 12, 128);
  t.ocr_single_thread = IntSetting(settings, "ocr_single_thread", 1, 0, 1) == 1;
  t.video_memory = IntSetting(settings, "video_memory", 1, 0, 1) == 1;
  t.detect_box_min_characters =
      FloatSetting(settings, "detect_box_min_characters", t.detect_box_min_characters, 0, 100);
  t.detect_box_plain_characters =
      FloatSetting(settings, "detect_box_plain_characters", t.detect_box_plain_characters, 0, 101);
  t.plate_min_confidence = FloatSetting(settings, "plate_min_confidence", t.plate_min_confidence, 0, 100);
  t.candidate_pattern_bonus =
      FloatSetting(settings, "candidate_pattern_bonus", t.candidate_pattern_bonus, 1, 1000);
  t.plate_end_character_margin =
      FloatSetting(settings, "plate_end_character_margin", t.plate_end_character_margin, -1, 100);
  std::error_code ec;
  auto engine = settings.find("ocr_engine");
  if (engine != settings.end() && (engine->second == "cnn" || engine->second == "tesseract")) {
    t.ocr_engine = engine->second;
  } else {
    // The network reads plates better and faster; Tesseract when it is absent.
    t.ocr_engine = std::filesystem::exists(runtime_dir + "/ocr/plate_ocr.conf", ec) ? "cnn" : "tesseract";
  }
  t.ocr_crop_margin = FloatSetting(settings, "ocr_crop_margin", t.ocr_crop_margin, 0, 2);
  t.ocr_crop_plate_width = FloatSetting(settings, "ocr_crop_plate_width", t.ocr_crop_plate_width, 0, 3);
  t.ocr_missed_character_share =
      FloatSetting(settings, "ocr_missed_character_share", t.ocr_missed_character_share, 0, 1);
  t.detect_plate_network = IntSetting(settings, "detect_plate_network", 1, 0, 1) == 1 &&
                           std::filesystem::exists(runtime_dir + "/detect/plate_detect.conf", ec);
  t.detect_max_plates = IntSetting(settings, "detect_max_plates", t.detect_max_plates, 0, 100);
  t.detect_rows_per_plate = IntSetting(settings, "detect_rows_per_plate", t.detect_rows_per_plate, 0, 100);
  t.detect_rows_elsewhere = IntSetting(settings, "detect_rows_elsewhere", t.detect_rows_elsewhere, 0, 100);
  t.detect_rows_elsewhere_width =
      IntSetting(settings, "detect_rows_elsewhere_width", t.detect_rows_elsewhere_width, 64, 10000);
  if (auto cuts = settings.find("detect_box_cuts"); cuts != settings.end()) {
    if (std::optional<std::vector<cv::Point2f>> parsed = ParseCuts(cuts->second)) t.detect_box_cuts = *parsed;
  }
  auto it = settings.find("ocr_tessdata_dir");
  if (it != settings.end() && !it->second.empty()) {
    t.ocr_tessdata_dir = it->second;
  } else if (std::filesystem::exists(runtime_dir + "/ocr/tessdata/eng.traineddata", ec)) {
    t.ocr_tessdata_dir = runtime_dir + "/ocr/tessdata";
  } else {
    t.ocr_tessdata_dir = kSystemTessdata;
  }
  return t;
}

// A row's frame in the full picture: centre, unit vectors along and across
// the characters, half length of the characters and their height.
struct RowFrame {
  cv::Point2f centre, along, across;
  float half_length = 0;
  float char_height = 0;
};

RowFrame FrameOf(const TextRow& row, float to_picture) {
  RowFrame f;
  float angle = std::atan(row.slope);
  f.along = {std::cos(angle), std::sin(angle)};
  f.across = {-f.along.y, f.along.x};
  float cx = (row.Left() + row.Right()) / 2.0f;
  f.centre = cv::Point2f(cx, row.slope * cx + row.offset) * to_picture;
  f.half_length = (row.Right() - row.Left()) / 2.0f / std::cos(angle) * to_picture;
  f.char_height = row.char_height * to_picture;
  return f;
}

// Maps an out_w x out_h picture onto the rectangle of half sizes half_w,
// half_h around the row's centre, along the row: the warp both cuts use.
cv::Mat RowToPictureTransform(const RowFrame& f, float half_w, float half_h, int out_w, int out_h) {
  cv::Point2f dst[3] = {{0, 0}, {static_cast<float>(out_w), 0}, {0, static_cast<float>(out_h)}};
  cv::Point2f src[3] = {f.centre - half_w * f.along - half_h * f.across,
                        f.centre + half_w * f.along - half_h * f.across,
                        f.centre - half_w * f.along + half_h * f.across};
  return cv::getAffineTransform(dst, src);
}

// The row straightened to characters of char_height pixels, dark on light.
// Only the row's character blobs and the narrow gaps between them are kept:
// plate borders, screws and emblems read as letters otherwise.
cv::Mat StraightenRow(const cv::Mat& grey, const TextRow& row, const RowFrame& f, float to_picture,
                      int char_height, float keep_gaps_below) {
  const float half_w = f.half_length + 0.2f * f.char_height;
  const float half_h = 0.5f * f.char_height * 1.3f;
  const float k = static_cast<float>(char_height) / f.char_height;
  const int out_w = std::max(1, static_cast<int>(std::lround(2 * half_w * k)));
  const int out_h = std::max(1, static_cast<int>(std::lround(2 * half_h * k)));
  if (out_w > 4000 || out_h > 400) return cv::Mat();
  cv::Mat to_source = RowToPictureTransform(f, half_w, half_h, out_w, out_h);
  cv::Mat line;
  cv::warpAffine(grey, line, to_source, cv::Size(out_w, out_h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  if (!row.dark_text) cv::bitwise_not(line, line);
  cv::normalize(line, line, 0, 255, cv::NORM_MINMAX);

  cv::Mat to_line;
  cv::invertAffineTransform(to_source, to_line);
  cv::Mat keep = cv::Mat::zeros(line.size(), CV_8UC1);
  const float grow = 0.08f * static_cast<float>(char_height);
  std::vector<cv::Rect> boxes;
  for (const cv::Rect& r : row.chars) {
    std::vector<cv::Point2f> box = {{float(r.x), float(r.y)}, {float(r.br().x), float(r.y)},
                                    {float(r.br().x), float(r.br().y)}, {float(r.x), float(r.br().y)}};
    for (cv::Point2f& p : box) p *= to_picture;
    cv::transform(box, box, to_line);
    float x0 = box[0].x, x1 = box[0].x, y0 = box[0].y, y1 = box[0].y;
    for (const cv::Point2f& p : box) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    boxes.emplace_back(cv::Point(static_cast<int>(x0 - grow), static_cast<int>(y0 - grow)),
                       cv::Point(static_cast<int>(std::ceil(x1 + grow)), static_cast<int>(std::ceil(y1 + grow))));
  }
  const cv::Rect whole(0, 0, line.cols, line.rows);
  for (size_t i = 0; i < boxes.size(); ++i) {
    keep(boxes[i] & whole).setTo(255);
    // Between neighbours, keep the band too unless the gap is wide enough to
    // hold an emblem or a separator rather than a missed character part.
    if (i + 1 < boxes.size()) {
      int gap = boxes[i + 1].x - boxes[i].br().x;
      if (static_cast<float>(gap) < keep_gaps_below * static_cast<float>(char_height)) {
        cv::Rect band(cv::Point(boxes[i].br().x, std::min(boxes[i].y, boxes[i + 1].y)),
                      cv::Point(boxes[i + 1].x, std::max(boxes[i].br().y, boxes[i + 1].br().y)));
        keep(band & whole).setTo(255);
      }
    }
  }
  line.setTo(255, keep == 0);
  const int pad = char_height / 3;
  cv::copyMakeBorder(line, line, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255));
  return line;
}

// The row straightened as it looks, with a margin of the given share of the
// character height on every side: what the plate network reads.
cv::Mat CropRow(const cv::Mat& grey, const RowFrame& f, float margin, float plate_share,
               const PlateGeometry& geometry) {
  // At least the plate's width: characters the row missed at its ends are
  // then still read, and the network learnt on whole plates.
  const float plate_w = plate_share * f.char_height / geometry.char_height_ratio * geometry.aspect;
  const float half_w = std::max(f.half_length + margin * f.char_height, plate_w / 2);
  const float half_h = 0.5f * f.char_height + margin * f.char_height;
  // Characters about 24 pixels tall keep detail the network's 32-pixel input needs.
  const float k = std::min(1.0f, 24.0f / f.char_height);
  const int out_w = std::max(1, static_cast<int>(std::lround(2 * half_w * k)));
  const int out_h = std::max(1, static_cast<int>(std::lround(2 * half_h * k)));
  if (out_w > 4000 || out_h > 400) return cv::Mat();
  cv::Mat crop;
  cv::warpAffine(grey, crop, RowToPictureTransform(f, half_w, half_h, out_w, out_h), cv::Size(out_w, out_h),
                 cv::INTER_AREA | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  return crop;
}

// A found box with a margin, as the reader learnt plates: loosely cut.
cv::Mat CropBox(const cv::Mat& grey, const cv::Rect& box, float margin_x, float margin_y) {
  const int dx = static_cast<int>(std::lround(margin_x * static_cast<float>(box.width)));
  const int dy = static_cast<int>(std::lround(margin_y * static_cast<float>(box.height)));
  cv::Rect grown(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy);
  grown &= cv::Rect(0, 0, grey.cols, grey.rows);
  if (grown.width < 4 || grown.height < 4) return cv::Mat();
  return grey(grown);
}

PlateCorners CornersAround(const RowFrame& f, const PlateGeometry& geometry, cv::Size picture) {
  const float height = f.char_height / geometry.char_height_ratio;
  const float width = std::max(2 * f.half_length + f.char_height, height * geometry.aspect);
  const cv::Point2f a = f.along * (width / 2), c = f.across * (height / 2);
  const cv::Point2f points[4] = {f.centre - a - c, f.centre + a - c, f.centre + a + c, f.centre - a + c};
  PlateCorners corners;
  for (int i = 0; i < 4; ++i) {
    corners[i] = cv::Point(std::clamp(static_cast<int>(std::lround(points[i].x)), 0, picture.width - 1),
                           std::clamp(static_cast<int>(std::lround(points[i].y)), 0, picture.height - 1));
  }
  return corners;
}

// Rows searched on a coarse copy of the reduced picture, on the worker
// thread while the caller does other work, or on the caller's thread when
// the process holds OpenCV to one thread (cv::setNumThreads(1)): such a
// host runs an engine per core and wants each on one. Leaving waits for
// the search, which reads this object's pictures.
class CoarseRowSearch {
 public:
  CoarseRowSearch(WorkerThread& worker, const cv::Mat& small, const cv::Mat& small_mask, TextRowOptions options,
                  bool enabled, int width)
      : coarse_(small), coarse_mask_(small_mask), options_(options),
        scale_(std::min(1.0, static_cast<double>(width) / small.cols)) {
    if (!enabled) return;
    if (scale_ < 1.0) {
      cv::Size size(std::max(1, static_cast<int>(small.cols * scale_)), std::max(1, static_cast<int>(small.rows * scale_)));
      cv::resize(small, coarse_, size, 0, 0, cv::INTER_AREA);
      if (!small_mask.empty()) cv::resize(small_mask, coarse_mask_, size, 0, 0, cv::INTER_NEAREST);
    }
    if (cv::getNumThreads() <= 1) {
      std::promise<std::vector<TextRow>> done;
      done.set_value(FindTextRows(coarse_, coarse_mask_, options_));
      search_ = done.get_future();
    } else {
      search_ = worker.Run([this] { return FindTextRows(coarse_, coarse_mask_, options_); });
    }
  }
  CoarseRowSearch(const CoarseRowSearch&) = delete;
  CoarseRowSearch& operator=(const CoarseRowSearch&) = delete;

  // The rows found, in the reduced picture's pixels; empty when disabled.
  std::vector<TextRow> Rows() {
    std::vector<TextRow> rows;
    if (!search_.valid()) return rows;
    for (const TextRow& row : search_.get()) rows.push_back(MapRow(row, static_cast<float>(1.0 / scale_), {0, 0}));
    return rows;
  }

 private:
  cv::Mat coarse_, coarse_mask_;
  TextRowOptions options_;
  double scale_;
  std::future<std::vector<TextRow>> search_;
  WaitOnExit<std::vector<TextRow>> wait_{search_};  // last: waits before the rest goes
};

class RowPipeline : public Pipeline {
 public:
  RowPipeline(CountryData country, Tunables tunables, const std::string& runtime_dir,
              std::optional<RegionLook> region_look)
      : country_(std::move(country)), tunables_(std::move(tunables)), region_look_(std::move(region_look)) {
    if (tunables_.ocr_engine == "cnn") {
      network_.emplace(tunables_.ocr_network_dir);
      // Found boxes are cut, not straightened: only the network reads them.
      if (tunables_.detect_plate_network && tunables_.detect_max_plates > 0) {
        finder_.emplace(runtime_dir + "/detect");
      }
    } else {
      tesseract_.emplace(tunables_.ocr_tessdata_dir, tunables_.ocr_single_thread);
    }
  }

  std::vector<PlateReading> Recognize(const cv::Mat& picture, const cv::Mat& mask,
                                      const RecognizeOptions& options) override {
    // Pixels no library call accepts (or memory running out for a huge
    // picture) mean no plates, never an exception into the caller.
    try {
      return RecognizeOrThrow(picture, mask, options);
    } catch (const std::exception&) {
      return {};
    }
  }

 private:
  // The per-picture path: decode, find, cut and read, rank, remember, answer.
  std::vector<PlateReading> RecognizeOrThrow(const cv::Mat& picture, const cv::Mat& mask,
                                             const RecognizeOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Picture> decoded = Decode(picture, mask, options);
    if (!decoded) return {};
    const CandidateOptions ranking = RankingOptions(options);
    std::vector<PlateReading> plates;
    std::vector<TextRow> rows = FindAndReadBoxes(*decoded, ranking, &plates);
    ReadRows(*decoded, rows, ranking, &plates);
    plates = SuppressDuplicates(std::move(plates), static_cast<size_t>(ranking.top_n),
                                tunables_.plate_end_character_margin);
    Remember(&plates, decoded->grey, options);
    Report(&plates);
    if (options.detect_region) JudgeRegions(picture, &plates);
    // Answer: each plate carries the time its picture took.
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (PlateReading& plate : plates) plate.processing_time_ms = elapsed;
    return plates;
  }

  // A picture as the steps see it: grey at full size (plates are cut from
  // it) and reduced to the detection limits (rows are searched there).
  struct Picture {
    cv::Mat grey, mask;
    cv::Mat small, small_mask;
    double scale = 1.0;  // small's pixels per grey pixel
  };

  // Nullopt for pixels or masks the pipeline does not take.
  static std::optional<Picture> Decode(const cv::Mat& picture, const cv::Mat& mask, const RecognizeOptions& options) {
    if (picture.empty() || picture.dims != 2 || (picture.type() != CV_8UC1 && picture.type() != CV_8UC3)) {
      return std::nullopt;
    }
    if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != picture.size())) return std::nullopt;
    Picture p;
    if (picture.type() == CV_8UC3) {
      cv::cvtColor(picture, p.grey, cv::COLOR_BGR2GRAY);
    } else {
      p.grey = picture;
    }
    p.mask = mask;
    const cv::Mat& grey = p.grey;
    if (options.max_detection_width > 0) p.scale = std::min(p.scale, double(options.max_detection_width) / grey.cols);
    if (options.max_detection_height > 0) p.scale = std::min(p.scale, double(options.max_detection_height) / grey.rows);
    p.small = grey;
    p.small_mask = mask;
    if (p.scale < 1.0) {
      cv::Size size(std::max(1, static_cast<int>(grey.cols * p.scale)), std::max(1, static_cast<int>(grey.rows * p.scale)));
      cv::resize(grey, p.small, size, 0, 0, cv::INTER_AREA);
      if (!mask.empty()) cv::resize(mask, p.small_mask, size, 0, 0, cv::INTER_NEAREST);
    }
    return p;
  }

  TextRowOptions RowOptions() const {
    TextRowOptions row_options;
    row_options.max_rows = tunables_.detect_max_rows;
    row_options.min_char_height = tunables_.detect_min_char_height;
    row_options.min_chars = std::max(2, country_.geometry.min_chars - 1);
    row_options.max_chars = country_.geometry.max_chars;
    return row_options;
  }

  // Whether this picture's readings are blended with the frames before it.
  bool Remembers(const RecognizeOptions& options) const {
    return tunables_.video_memory && options.frame != FrameKind::kStill;
  }

  // Remember: a video's frames blend their readings of one plate; anything
  // but the next frame starts afresh.
  void Remember(std::vector<PlateReading>* plates, const cv::Mat& grey, const RecognizeOptions& options) {
    if (options.frame != FrameKind::kNextFrame) memory_.Forget();
    if (Remembers(options)) memory_.Blend(plates, grey, options.top_n);
  }

  // Report: confidences as the country's map reports them. Only the answer
  // is mapped; ranking, cut policy and the plate memory keep the reader's.
  void Report(std::vector<PlateReading>* plates) const {
    for (PlateReading& plate : *plates) {
      for (Candidate& candidate : plate.candidates) {
        candidate.confidence = country_.reported_confidence.Apply(candidate.confidence);
      }
    }
  }

  CandidateOptions RankingOptions(const RecognizeOptions& options) const {
    CandidateOptions ranking;
    // Remembered plates blend more than the few readings a caller may ask for.
    ranking.top_n = Remembers(options) ? std::max(options.top_n, kRememberedReadings) : options.top_n;
    ranking.min_chars = country_.geometry.min_chars;
    ranking.max_chars = country_.geometry.max_chars;
    ranking.pattern_bonus =
        country_.geometry.layout_bonus > 0 ? country_.geometry.layout_bonus : tunables_.candidate_pattern_bonus;
    ranking.preferred_region = options.default_region;
    return ranking;
  }

  // Find: the finder's boxes are cut and read as they come; the rows worth
  // reading (on unsure boxes, and a few elsewhere) are returned, in the
  // reduced picture's pixels. Without the finder, all rows of the picture.
  std::vector<TextRow> FindAndReadBoxes(const Picture& p, const CandidateOptions& ranking,
                                        std::vector<PlateReading>* plates) {
    const TextRowOptions row_options = RowOptions();
    if (!finder_) return FindTextRows(p.small, p.small_mask, row_options);
    // The finder says where plates are; rows found on its boxes straighten
    // and trim what a box holds. A coarse search for rows elsewhere, on the
    // other core while the finder looks, catches plates the finder misses.
    CoarseRowSearch elsewhere(worker_, p.small, p.small_mask, row_options, tunables_.detect_rows_elsewhere > 0,
                              tunables_.detect_rows_elsewhere_width);
    std::vector<FoundPlate> boxes = finder_->Find(p.grey, p.mask);
    if (boxes.size() > static_cast<size_t>(tunables_.detect_max_plates)) {
      boxes.resize(static_cast<size_t>(tunables_.detect_max_plates));
    }
    TextRowOptions on_box = row_options;
    on_box.max_rows = tunables_.detect_rows_per_plate;
    std::vector<TextRow> rows;
    for (const FoundPlate& box : boxes) {
      if (!ReadBox(p.grey, box.box, ranking, plates) || on_box.max_rows == 0) continue;
      std::vector<TextRow> found = FindRowsAround(p.small, p.small_mask, box.box, p.scale, on_box);
      rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    int count = 0;
    for (TextRow& row : elsewhere.Rows()) {
      if (count == tunables_.detect_rows_elsewhere) break;
      if (!OnAnyBox(row, boxes, p.scale)) {
        rows.push_back(std::move(row));
        ++count;
      }
    }
    return rows;
  }

  // Cuts a found box and reads it; true when its rows are worth reading
  // too. The first cut tells whether the box holds characters at all, and
  // whether they are so plain that nothing more is worth reading; in
  // between, other cuts and the box's rows earn a reading. Cuts with other
  // margins see the plate anew: their readings settle characters at the
  // ends and fill the candidate list.
  bool ReadBox(const cv::Mat& grey, const cv::Rect& box, const CandidateOptions& ranking,
               std::vector<PlateReading>* plates) {
    bool characters = false;
    bool plain = false;
    for (const cv::Point2f& cut : tunables_.detect_box_cuts) {
      cv::Mat crop = CropBox(grey, box, cut.x, cut.y);
      if (crop.empty()) break;
      const float sureness = AddNetworkPlate(crop, CornersOf(box), ranking, plates);
      characters = characters || sureness >= tunables_.detect_box_min_characters;
      plain = sureness >= tunables_.detect_box_plain_characters;
      if (!characters || plain) break;
    }
    return characters && !plain;
  }

  // Cut and read: each row straightened out of the full-size picture and
  // read by the network or by Tesseract.
  void ReadRows(const Picture& p, const std::vector<TextRow>& rows, const CandidateOptions& ranking,
                std::vector<PlateReading>* plates) {
    const float to_picture = static_cast<float>(1.0 / p.scale);
    for (const TextRow& row : rows) {
      RowFrame frame = FrameOf(row, to_picture);
      const PlateCorners corners = CornersAround(frame, country_.geometry, p.grey.size());
      if (network_) {
        cv::Mat crop = CropRow(p.grey, frame, tunables_.ocr_crop_margin, tunables_.ocr_crop_plate_width,
                               country_.geometry);
        if (!crop.empty()) AddNetworkPlate(crop, corners, ranking, plates);
      } else {
        cv::Mat line = StraightenRow(p.grey, row, frame, to_picture, tunables_.ocr_char_height,
                                     country_.geometry.keep_gaps_below);
        if (!line.empty()) AddPlate(tesseract_->Read(line), corners, ranking, plates);
      }
    }
  }

  // Reads a cut with the network, then as AddPlate. A character the network
  // nearly read where it settled for none makes every reading less sure.
  float AddNetworkPlate(const cv::Mat& crop, const PlateCorners& corners, const CandidateOptions& candidate_options,
                        std::vector<PlateReading>* plates) {
    CtcProbabilities probs = network_->Probabilities(crop);
    std::vector<PositionChoices> positions = PositionsFromProbabilities(probs, network_->charset());
    const float odds = MissedCharacterOdds(probs, tunables_.ocr_missed_character_share);
    return AddPlate(positions, corners, candidate_options, plates, odds);
  }

  // A state's name above the characters reads cleanly, but is no plate: a
  // cut read best as one, even with one slip, holds no plate (its other
  // readings only misspell it), and the word itself is no reading of any
  // other.
  void DropPrintedWords(std::vector<Candidate>* candidates) const {
    const std::vector<std::string>& words = country_.printed_words;
    if (words.empty() || candidates->empty()) return;
    if (SpellsPrintedWord(candidates->front().text, words, /*one_slip=*/true)) {
      candidates->clear();
      return;
    }
    auto is_word = [&](const Candidate& c) { return SpellsPrintedWord(c.text, words, /*one_slip=*/false); };
    candidates->erase(std::remove_if(candidates->begin(), candidates->end(), is_word), candidates->end());
  }

  // Ranks the readings of one plate and keeps it when the best is sure
  // enough; answers how plainly its characters were read (percent). odds:
  // how likely the reading lost no character, which lowers every confidence.
  float AddPlate(const std::vector<PositionChoices>& positions, const PlateCorners& corners,
                const CandidateOptions& candidate_options,
                std::vector<PlateReading>* plates, float odds = 1.0f) const {
    Readings readings = BuildCandidates(positions, country_.regions, candidate_options);
    DropPrintedWords(&readings.candidates);
    if (odds < 1.0f && !positions.empty()) {
      const float factor = std::pow(odds, 1.0f / std::pow(static_cast<float>(positions.size()), 0.25f));
      for (Candidate& c : readings.candidates) c.confidence *= factor;
    }
    if (readings.candidates.empty()) return 0;
    if (readings.character_confidence < tunables_.plate_min_confidence) return readings.character_confidence;
    PlateReading plate;
    plate.corners = corners;
    plate.candidates = std::move(readings.candidates);
    plate.character_confidence = readings.character_confidence;
    plates->push_back(std::move(plate));
    return readings.character_confidence;
  }

  // Each plate's region, from the layouts its best reading fits and, where
  // the country ships a network for it, the plate's look in the picture.
  void JudgeRegions(const cv::Mat& picture, std::vector<PlateReading>* plates) {
    for (PlateReading& plate : *plates) {
      const Candidate& best = plate.candidates.front();
      const std::vector<std::string> fitting = FittingRegions(best.text, country_.regions);
      RegionVerdict verdict;
      if (region_look_) {
        // Where the look decides, a grey picture leaves the region untold:
        // such a country's layouts are shared by too many of its regions.
        const cv::Rect box = plate.Bounds() & cv::Rect(0, 0, picture.cols, picture.rows);
        std::vector<float> look = region_look_->Probabilities(picture(box));
        if (!look.empty()) {
          verdict = JudgeRegion(region_look_->labels(), look, fitting, best.confidence, region_look_->options());
        }
      } else {
        verdict = JudgeRegion({}, {}, fitting, best.confidence, RegionJudgeOptions());
      }
      plate.region = std::move(verdict.region);
      plate.region_confidence = verdict.confidence;
    }
  }

  // Rows of characters in and around a found box (picture pixels), searched
  // in the reduced picture (scale: reduced picture pixels per picture pixel).
  std::vector<TextRow> FindRowsAround(const cv::Mat& small, const cv::Mat& small_mask, const cv::Rect& box,
                                      double scale, const TextRowOptions& row_options) const {
    const double grow_x = 0.25 * box.width, grow_y = 0.5 * box.height;
    cv::Rect around(cv::Point(static_cast<int>((box.x - grow_x) * scale), static_cast<int>((box.y - grow_y) * scale)),
                    cv::Point(static_cast<int>(std::ceil((box.br().x + grow_x) * scale)),
                              static_cast<int>(std::ceil((box.br().y + grow_y) * scale))));
    around &= cv::Rect(0, 0, small.cols, small.rows);
    if (around.empty()) return {};
    std::vector<TextRow> rows =
        FindTextRows(small(around), small_mask.empty() ? cv::Mat() : small_mask(around), row_options);
    for (TextRow& row : rows) row = MapRow(row, 1.0f, cv::Point2f(around.tl()));
    return rows;
  }

  // Whether most of a row (reduced picture pixels) lies on one of the boxes.
  static bool OnAnyBox(const TextRow& row, const std::vector<FoundPlate>& boxes, double scale) {
    cv::Rect bounds = row.chars.front();
    for (const cv::Rect& c : row.chars) bounds |= c;
    const cv::Rect in_picture(cv::Point(static_cast<int>(bounds.x / scale), static_cast<int>(bounds.y / scale)),
                              cv::Point(static_cast<int>(std::ceil(bounds.br().x / scale)),
                                        static_cast<int>(std::ceil(bounds.br().y / scale))));
    for (const FoundPlate& box : boxes) {
      if ((in_picture & box.box).area() * 2 > in_picture.area()) return true;
    }
    return false;
  }

  CountryData country_;
  Tunables tunables_;
  std::optional<CtcReader> network_;         // one of the two readers
  std::optional<TesseractReader> tesseract_;
  std::optional<PlateFinder> finder_;
  std::optional<RegionLook> region_look_;  // the country's region network, when it ships one
  PlateMemory memory_;
  WorkerThread worker_;  // the coarse row search runs here while the finder looks
};

}  // namespace

std::unique_ptr<Pipeline> Pipeline::Create(const Settings& settings, const std::string& runtime_dir,
                                           const std::string& country) {
  std::string error;
  std::optional<CountryData> data = LoadCountryData(runtime_dir, country, &error);
  if (!data) return nullptr;
  Tunables tunables = ReadTunables(settings, runtime_dir);
  const std::string country_reader = runtime_dir + "/countries/" + country + "/ocr";
  std::error_code ec;
  tunables.ocr_network_dir =
      std::filesystem::exists(country_reader + "/plate_ocr.conf", ec) ? country_reader : runtime_dir + "/ocr";
  return std::make_unique<RowPipeline>(std::move(*data), std::move(tunables), runtime_dir,
                                       RegionLook::Load(runtime_dir, country));
}

}  // namespace pelorin::recognizer
