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
#include "recognizer/cut/plate_cuts.h"
#include "recognizer/detect/plate_net.h"
#include "recognizer/detect/text_rows.h"
#include "recognizer/read/candidates.h"
#include "recognizer/read/country_data.h"
#include "recognizer/read/ctc_reader.h"
#include "recognizer/read/plate_memory.h"
#include "recognizer/read/region_judge.h"
#include "recognizer/read/tesseract_reader.h"
#include "recognizer/video/motion.h"
#include "recognizer/video/plate_tracker.h"
#include "recognizer/worker_thread.h"

namespace pelorin::recognizer {
namespace {

constexpr char kSystemTessdata[] = "/usr/share/tesseract-ocr/5/tessdata";
constexpr int kRememberedReadings = 10;
// A reading this much over a carried plate's place is that plate read again.
constexpr float kSamePlaceOverlap = 0.3f;
// A reading lying this much on a followed plate is a piece of it.
constexpr double kPieceOfFollowed = 0.5;
// A smaller reading lying this much on a kept plate, and overlapping it
// less than kWholeOverlap, is a piece of it.
constexpr double kPieceOfKept = 0.8;
constexpr float kWholeOverlap = 0.8f;

MotionOptions MotionOptionsOf(const EngineSettings& settings) {
  MotionOptions options;
  options.noise_floor = settings.video_motion_noise_floor;
  return options;
}

// The reader's confidence that `map` reports as `reported` or more: plates
// are followed without reading only once they are listed as sure, so that a
// plate in doubt keeps being read and blended as without reuse.
float RawConfidenceFor(const ConfidenceMap& map, float reported) {
  float lo = 0, hi = 100;
  if (map.Apply(hi) < reported) return hi;
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) / 2;
    (map.Apply(mid) >= reported ? hi : lo) = mid;
  }
  return hi;
}

// Reported confidence above which the video window lists a plate.
constexpr float kListedConfidence = 90;

PlateTrackerOptions TrackerOptionsOf(const EngineSettings& settings, const ConfidenceMap& map) {
  PlateTrackerOptions options;
  options.follow_confidence = RawConfidenceFor(map, kListedConfidence);
  options.gating = settings.video_motion_gating;
  options.follow = settings.video_tracking;
  options.reread_interval = settings.video_reread_interval;
  return options;
}

// What the configuration leaves to the data there is: the reader (the
// network reads plates better and faster; Tesseract when it is absent), its
// language data, and the plate finder only when it is shipped.
void ChooseByData(EngineSettings* settings, const std::string& runtime_dir) {
  std::error_code ec;
  if (settings->ocr_engine.empty()) {
    settings->ocr_engine = std::filesystem::exists(runtime_dir + "/ocr/plate_ocr.conf", ec) ? "cnn" : "tesseract";
  }
  settings->detect_plate_network =
      settings->detect_plate_network && std::filesystem::exists(runtime_dir + "/detect/plate_detect.conf", ec);
  if (settings->ocr_tessdata_dir.empty()) {
    settings->ocr_tessdata_dir = std::filesystem::exists(runtime_dir + "/ocr/tessdata/eng.traineddata", ec)
                                     ? runtime_dir + "/ocr/tessdata"
                                     : kSystemTessdata;
  }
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
  // tunables: as read and settled by ChooseByData. ocr_network_dir: the
  // plate network's folder.
  RowPipeline(CountryData country, EngineSettings tunables, const std::string& ocr_network_dir,
              const std::string& runtime_dir, std::optional<RegionLook> region_look)
      : country_(std::move(country)), tunables_(std::move(tunables)), region_look_(std::move(region_look)),
        motion_(MotionOptionsOf(tunables_)), tracker_(TrackerOptionsOf(tunables_, country_.reported_confidence)) {
    if (tunables_.ocr_engine == "cnn") {
      network_.emplace(ocr_network_dir);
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
  // The per-picture path: plan (what a video's frame before spares), grey
  // and shrink, find, cut and read, rank, blend over frames, map
  // confidences, answer.
  std::vector<PlateReading> RecognizeOrThrow(const cv::Mat& picture, const cv::Mat& mask,
                                             const RecognizeOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    const FramePlan plan = PlanFrame(picture, mask, options);
    std::vector<PlateReading> plates;
    cv::Mat grey;
    if (plan.whole || !plan.areas.empty()) {
      std::optional<Picture> prepared = GreyAndShrink(picture, mask, options);
      if (!prepared) return {};
      const CandidateOptions ranking = RankingOptions(options);
      std::vector<PlateReading> read;
      if (plan.whole) {
        std::vector<TextRow> rows = ReadBoxesAndFindRows(*prepared, ranking, &read);
        ReadRows(*prepared, rows, ranking, &read);
      } else {
        read = ReadAreas(*prepared, plan, ranking);
      }
      read = SuppressDuplicates(std::move(read), static_cast<size_t>(ranking.top_n),
                                tunables_.plate_end_character_margin);
      plates = JoinCarried(plan, std::move(read));
      BlendOverFrames(&plates, prepared->grey, options);
      grey = prepared->grey;
    } else {
      // Nothing to search: the plates of the frame before, as they stand now.
      plates = JoinCarried(plan, {});
    }
    if (ReusesFrames(options)) tracker_.Remember(plates, grey, plan);
    MapConfidences(&plates);
    if (options.detect_region) JudgeRegions(picture, &plates);
    // Answer: each plate carries the time its picture took.
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (PlateReading& plate : plates) plate.processing_time_ms = elapsed;
    return plates;
  }

  // Whether frames of a video after the first reuse the work of the frame
  // before (see video/plate_tracker.h).
  bool ReusesFrames(const RecognizeOptions& options) const {
    return options.frame != FrameKind::kStill && (tunables_.video_motion_gating || tunables_.video_tracking);
  }

  // What this frame must search; a still, a first frame, a changed mask and
  // anything the frame before cannot spare is read whole.
  FramePlan PlanFrame(const cv::Mat& picture, const cv::Mat& mask, const RecognizeOptions& options) {
    if (!ReusesFrames(options)) {
      motion_.Reset();
      tracker_.Forget();
      return {};
    }
    const Motion motion = motion_.Update(picture);
    const MaskPrint print = PrintOf(mask);
    const bool same_mask = print == mask_print_;
    mask_print_ = print;
    if (options.frame != FrameKind::kNextFrame || !same_mask) {
      tracker_.Forget();
      return {};
    }
    return tracker_.Plan(picture, motion);
  }

  // Enough of a mask to tell that the caller changed it between frames.
  struct MaskPrint {
    bool empty = true;
    cv::Size size;
    double sum = 0;
    bool operator==(const MaskPrint&) const = default;
  };
  static MaskPrint PrintOf(const cv::Mat& mask) {
    if (mask.empty()) return {};
    return {false, mask.size(), cv::sum(mask)[0]};
  }

  // This frame's readings and the plates carried and kept from the frame
  // before; a reading of a carried plate's place replaces it, one of a kept
  // plate's place replaces it where it was (nothing moved there). A smaller
  // reading lying on a kept plate and covering only part of it is a piece
  // of it, seen by the search in its window: dropped, and the plate kept as
  // it was.
  static std::vector<PlateReading> JoinCarried(const FramePlan& plan, std::vector<PlateReading> read) {
    auto at_place = [&](const PlateReading& plate) {
      const cv::Rect at = plate.Bounds();
      return std::find_if(read.begin(), read.end(), [&](const PlateReading& r) {
        return IntersectionOverUnion(r.Bounds(), at) > kSamePlaceOverlap;
      });
    };
    std::vector<PlateReading> unread;
    for (const PlateReading& plate : plan.kept) {
      const auto again = at_place(plate);
      if (again == read.end()) {
        unread.push_back(plate);
        continue;
      }
      const cv::Rect was = plate.Bounds(), now = again->Bounds();
      if (IntersectionOverUnion(now, was) < kWholeOverlap && now.area() < was.area() &&
          (now & was).area() > kPieceOfKept * now.area()) {
        read.erase(again);
        unread.push_back(plate);
      } else {
        again->corners = plate.corners;
      }
    }
    for (const PlateReading& plate : plan.carried) {
      if (at_place(plate) == read.end()) unread.push_back(plate);
    }
    read.insert(read.end(), std::make_move_iterator(unread.begin()), std::make_move_iterator(unread.end()));
    return read;
  }

  // A picture as the steps see it: grey at full size (plates are cut from
  // it) and reduced to the detection limits (rows are searched there).
  struct Picture {
    cv::Mat grey, mask;
    cv::Mat small, small_mask;
    double scale = 1.0;  // small's pixels per grey pixel
  };

  // The picture in grey, and shrunk with its mask to fit the detection
  // limits; nullopt for pixels or masks the pipeline does not take.
  static std::optional<Picture> GreyAndShrink(const cv::Mat& picture, const cv::Mat& mask,
                                              const RecognizeOptions& options) {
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

  // A video's frames blend their readings of one plate; anything but the
  // next frame starts the memory afresh.
  void BlendOverFrames(std::vector<PlateReading>* plates, const cv::Mat& grey, const RecognizeOptions& options) {
    if (options.frame != FrameKind::kNextFrame) memory_.Forget();
    if (Remembers(options)) memory_.Blend(plates, grey, options.top_n);
  }

  // Confidences as the country reports them (doubtful forms, then its
  // map). Only the answer is changed; ranking, cut policy and the plate
  // memory keep the reader's.
  void MapConfidences(std::vector<PlateReading>* plates) const {
    for (PlateReading& plate : *plates) {
      for (Candidate& candidate : plate.candidates) {
        candidate.confidence = country_.ReportedConfidence(candidate.text, candidate.confidence);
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
    ranking.rare_symbols = country_.geometry.rare_characters;
    ranking.rare_factor = country_.geometry.rare_character_factor;
    ranking.earlier_layout_bonus = country_.geometry.earlier_layout_bonus;
    if (country_.geometry.end_skip_weight > 0) ranking.end_skip_weight = country_.geometry.end_skip_weight;
    return ranking;
  }

  // The finder's boxes are cut and read as they come; the rows worth
  // reading (on unsure boxes, and a few elsewhere) are returned, in the
  // reduced picture's pixels. Without the finder, all rows of the picture.
  // finder_scale caps the finder's scale, coarse_width the coarse search's
  // width (0: as configured): a part of a frame is searched as the whole.
  std::vector<TextRow> ReadBoxesAndFindRows(const Picture& p, const CandidateOptions& ranking,
                                        std::vector<PlateReading>* plates, double finder_scale = 1.0,
                                        int coarse_width = 0) {
    const TextRowOptions row_options = RowOptions();
    if (!finder_) return FindTextRows(p.small, p.small_mask, row_options);
    // The finder says where plates are; rows found on its boxes straighten
    // and trim what a box holds. A coarse search for rows elsewhere, on the
    // other core while the finder looks, catches plates the finder misses.
    CoarseRowSearch elsewhere(worker_, p.small, p.small_mask, row_options, tunables_.detect_rows_elsewhere > 0,
                              coarse_width > 0 ? coarse_width : tunables_.detect_rows_elsewhere_width);
    std::vector<FoundPlate> boxes = finder_->Find(p.grey, p.mask, finder_scale);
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

  // The plan's areas of a frame searched one by one, each as the whole
  // picture would be (the finder and the coarse row search at the whole
  // picture's scale), followed plates masked out; corners in picture pixels.
  std::vector<PlateReading> ReadAreas(const Picture& p, const FramePlan& plan, const CandidateOptions& ranking) {
    std::vector<PlateReading> plates;
    const double finder_scale = finder_ ? finder_->FitScale(p.grey.size()) : 1.0;
    const double coarse_share =
        std::min(1.0, static_cast<double>(tunables_.detect_rows_elsewhere_width) / std::max(1, p.small.cols));
    const cv::Rect small_whole(0, 0, p.small.cols, p.small.rows);
    const cv::Rect grey_whole(0, 0, p.grey.cols, p.grey.rows);
    for (const cv::Rect& area : plan.areas) {
      // The area in the reduced picture, and exactly the grey pixels that covers.
      const cv::Rect small_area =
          cv::Rect(cv::Point(cvFloor(area.x * p.scale), cvFloor(area.y * p.scale)),
                   cv::Point(cvCeil(area.br().x * p.scale), cvCeil(area.br().y * p.scale))) & small_whole;
      const cv::Rect grey_area =
          p.scale >= 1.0 ? small_area & grey_whole
                         : cv::Rect(cv::Point(cvRound(small_area.x / p.scale), cvRound(small_area.y / p.scale)),
                                    cv::Point(cvRound(small_area.br().x / p.scale),
                                              cvRound(small_area.br().y / p.scale))) & grey_whole;
      if (small_area.empty() || grey_area.empty()) continue;
      Picture part;
      part.scale = p.scale;
      part.grey = p.grey(grey_area);
      const bool hides_followed = std::any_of(plan.followed.begin(), plan.followed.end(),
                                              [&](const cv::Rect& f) { return !(f & grey_area).empty(); });
      if (!p.mask.empty() || hides_followed) {
        part.mask = p.mask.empty() ? cv::Mat(grey_area.size(), CV_8UC1, cv::Scalar(255)) : p.mask(grey_area).clone();
        for (const cv::Rect& f : plan.followed) {
          const cv::Rect hidden = f & grey_area;
          if (!hidden.empty()) part.mask(hidden - grey_area.tl()).setTo(0);
        }
        if (cv::countNonZero(part.mask) == 0) continue;
      }
      if (p.scale < 1.0) {
        part.small = p.small(small_area);
        if (!part.mask.empty()) cv::resize(part.mask, part.small_mask, small_area.size(), 0, 0, cv::INTER_NEAREST);
      } else {
        part.small = part.grey;
        part.small_mask = part.mask;
      }
      std::vector<PlateReading> found;
      const int coarse_width = std::max(1, static_cast<int>(std::lround(part.small.cols * coarse_share)));
      std::vector<TextRow> rows = ReadBoxesAndFindRows(part, ranking, &found, finder_scale, coarse_width);
      ReadRows(part, rows, ranking, &found);
      for (PlateReading& plate : found) {
        // A piece of a followed plate, seen past its mask, is none.
        const cv::Rect in_picture = plate.Bounds() + grey_area.tl();
        if (std::any_of(plan.followed.begin(), plan.followed.end(), [&](const cv::Rect& f) {
              return (f & in_picture).area() > kPieceOfFollowed * in_picture.area();
            })) {
          continue;
        }
        for (cv::Point& corner : plate.corners) {
          corner.x = std::clamp(corner.x + grey_area.x, 0, p.grey.cols - 1);
          corner.y = std::clamp(corner.y + grey_area.y, 0, p.grey.rows - 1);
        }
        plates.push_back(std::move(plate));
      }
    }
    return plates;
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
    for (const auto& [margin_x, margin_y] : tunables_.detect_box_cuts) {
      cv::Mat crop = CropBox(grey, box, margin_x, margin_y);
      if (crop.empty()) break;
      bool more_than_a_row = false;
      const float sureness = AddNetworkPlate(crop, CornersOf(box), ranking, plates, &more_than_a_row);
      // A box read as a printed word or as too many characters (a state's
      // name above the number, both in one box) still holds the plate: its
      // rows are read one by one.
      if (more_than_a_row) return true;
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
                        std::vector<PlateReading>* plates, bool* more_than_a_row = nullptr) {
    CtcProbabilities probs = network_->Probabilities(crop);
    std::vector<PositionChoices> positions = PositionsFromProbabilities(probs, network_->charset());
    const float odds = MissedCharacterOdds(probs, tunables_.ocr_missed_character_share);
    return AddPlate(positions, corners, candidate_options, plates, odds, more_than_a_row);
  }

  // A state's name above the characters reads cleanly, but is no plate: a
  // cut read best as one, even with one slip, holds no plate (its other
  // readings only misspell it), and the word itself is no reading of any
  // other.
  // True when the cut's best reading was a word.
  bool DropPrintedWords(std::vector<Candidate>* candidates) const {
    const std::vector<std::string>& words = country_.printed_words;
    if (words.empty() || candidates->empty()) return false;
    if (SpellsPrintedWord(candidates->front().text, words, /*one_slip=*/true)) {
      candidates->clear();
      return true;
    }
    auto is_word = [&](const Candidate& c) { return SpellsPrintedWord(c.text, words, /*one_slip=*/false); };
    candidates->erase(std::remove_if(candidates->begin(), candidates->end(), is_word), candidates->end());
    return false;
  }

  // Ranks the readings of one plate and keeps it when the best is sure
  // enough; answers how plainly its characters were read (percent). odds:
  // how likely the reading lost no character, which lowers every confidence.
  // *more_than_a_row tells whether the cut read best as a printed word or
  // as more characters than a plate carries.
  float AddPlate(const std::vector<PositionChoices>& positions, const PlateCorners& corners,
                const CandidateOptions& candidate_options,
                std::vector<PlateReading>* plates, float odds = 1.0f, bool* more_than_a_row = nullptr) const {
    Readings readings = BuildCandidates(positions, country_.regions, candidate_options);
    const bool word = DropPrintedWords(&readings.candidates);
    if (more_than_a_row != nullptr) *more_than_a_row = word || readings.too_many_characters;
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
    const cv::Rect around = RowSearchArea(box, scale, small.size());
    if (around.empty()) return {};
    std::vector<TextRow> rows =
        FindTextRows(small(around), small_mask.empty() ? cv::Mat() : small_mask(around), row_options);
    for (TextRow& row : rows) row = MapRow(row, 1.0f, cv::Point2f(around.tl()));
    return rows;
  }

  CountryData country_;
  EngineSettings tunables_;
  std::optional<CtcReader> network_;         // one of the two readers
  std::optional<TesseractReader> tesseract_;
  std::optional<PlateFinder> finder_;
  std::optional<RegionLook> region_look_;  // the country's region network, when it ships one
  PlateMemory memory_;
  MotionDetector motion_;
  PlateTracker tracker_;
  MaskPrint mask_print_;
  WorkerThread worker_;  // the coarse row search runs here while the finder looks
};

}  // namespace

std::unique_ptr<Pipeline> Pipeline::Create(const Settings& settings, const std::string& runtime_dir,
                                           const std::string& country) {
  std::string error;
  std::optional<CountryData> data = LoadCountryData(runtime_dir, country, &error);
  if (!data) return nullptr;
  EngineSettings tunables = ReadEngineSettings(settings);
  ChooseByData(&tunables, runtime_dir);
  // The country's own reader when it has one, else the shared one.
  const std::string country_reader = runtime_dir + "/countries/" + country + "/ocr";
  std::error_code ec;
  const std::string ocr_network_dir =
      std::filesystem::exists(country_reader + "/plate_ocr.conf", ec) ? country_reader : runtime_dir + "/ocr";
  return std::make_unique<RowPipeline>(std::move(*data), std::move(tunables), ocr_network_dir, runtime_dir,
                                       RegionLook::Load(runtime_dir, country));
}

}  // namespace pelorin::recognizer
