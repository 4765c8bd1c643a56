#include "recognizer/video/plate_tracker.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {
namespace {

// A look smaller than this (pixels) matches anything.
constexpr int kLeastLookWidth = 12;
constexpr int kLeastLookHeight = 6;
// Pixels from the picture's edge within which a plate may be cut off.
constexpr int kEdge = 3;

cv::Rect Grow(const cv::Rect& box, int by) { return {box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by}; }

cv::Point2d Centre(const cv::Rect& box) { return {box.x + box.width / 2.0, box.y + box.height / 2.0}; }

bool Touches(const cv::Rect& box, const std::vector<cv::Rect>& areas) {
  return std::any_of(areas.begin(), areas.end(), [&](const cv::Rect& area) { return !(area & box).empty(); });
}

// Overlapping rectangles joined until none overlap.
std::vector<cv::Rect> Join(std::vector<cv::Rect> areas) {
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < areas.size() && !joined; ++i) {
      for (size_t j = i + 1; j < areas.size(); ++j) {
        if ((areas[i] & areas[j]).empty()) continue;
        areas[i] |= areas[j];
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
        break;
      }
    }
  }
  return areas;
}

cv::Mat GreyOf(const cv::Mat& picture) {
  cv::Mat grey;
  if (picture.channels() == 3) {
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  } else if (picture.channels() == 4) {
    cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
  } else {
    grey = picture;
  }
  return grey;
}

bool Usable(const cv::Mat& picture) {
  return !picture.empty() && picture.dims == 2 && picture.depth() == CV_8U &&
         (picture.channels() == 1 || picture.channels() == 3 || picture.channels() == 4);
}

}  // namespace

void PlateTracker::Forget() {
  tracks_.clear();
  answered_ = false;
  size_ = cv::Size();
}

double PlateTracker::Match(const cv::Mat& picture, const Track& track, cv::Rect* found) const {
  const cv::Rect whole(cv::Point(), picture.size());
  const cv::Rect at = track.plate.Bounds();
  const double reach = std::hypot(track.step.x, track.step.y);
  const cv::Rect predicted(at.x + track.look_offset.x + static_cast<int>(std::lround(track.step.x)),
                           at.y + track.look_offset.y + static_cast<int>(std::lround(track.step.y)),
                           track.look.cols, track.look.rows);
  const cv::Rect window = Grow(predicted, options_.margin + static_cast<int>(std::ceil(reach))) & whole;
  if (window.width < track.look.cols || window.height < track.look.rows) return -1;
  cv::Mat scores;
  cv::matchTemplate(GreyOf(picture(window)), track.look, scores, cv::TM_CCOEFF_NORMED);
  double best = -1;
  cv::Point where;
  cv::minMaxLoc(scores, nullptr, &best, nullptr, &where);
  if (!std::isfinite(best)) return -1;
  // Where the whole plate is, from where its look is.
  *found = cv::Rect(window.tl() + where - track.look_offset, at.size());
  return best;
}

FramePlan PlateTracker::Plan(const cv::Mat& picture, const Motion& motion) {
  FramePlan plan;
  const bool answered = answered_;
  // Until Remember hears how this frame went, the next one is read whole.
  answered_ = false;
  if (!answered || motion.fresh || !Usable(picture) || picture.size() != size_) return plan;
  const cv::Rect whole(cv::Point(), picture.size());
  std::vector<cv::Rect> areas;
  if (options_.gating) {
    for (const cv::Rect& box : motion.boxes) areas.push_back(Grow(box, options_.margin) & whole);
  } else {
    areas.push_back(whole);
  }
  for (Track& track : tracks_) {
    const cv::Rect at = track.plate.Bounds();
    const bool due = track.carried + 1 >= options_.reread_interval;
    // A camera that moved moved every plate.
    const bool touched = Touches(Grow(at, options_.margin), areas) || motion.shift != cv::Point2d();
    if (!touched) {
      // Nothing changed around it: the same plate, where it was.
      track.step = {};
      if (track.sure && !due) {
        ++track.carried;
        plan.carried.push_back(track.plate);
        continue;
      }
      // In doubt (reread so that the plate memory settles it) or due: read
      // again where it is, and kept when that misses it (a window is no
      // whole search, and the plate has not gone).
      plan.kept.push_back(track.plate);
      areas.push_back(Grow(at, options_.margin) & whole);
      continue;
    }
    cv::Rect found;
    const double score = track.sure && !due && options_.follow && !track.look.empty() ? Match(picture, track, &found) : -1;
    // Changed where it stands still: another plate in its place (the next
    // car of a fleet, a character apart). Rare: the whole picture is read,
    // as without reuse.
    const cv::Rect middle(at.tl() + track.look_offset, track.look.size());
    if (score >= 0 && found.tl() == at.tl() && options_.gating && Touches(middle, motion.boxes)) return FramePlan{};
    if (score >= options_.same_look) {
      const cv::Point moved = found.tl() - at.tl();
      for (cv::Point& corner : track.plate.corners) {
        corner.x = std::clamp(corner.x + moved.x, 0, picture.cols - 1);
        corner.y = std::clamp(corner.y + moved.y, 0, picture.rows - 1);
      }
      ++track.carried;
      track.step = moved;
      plan.carried.push_back(track.plate);
      plan.followed.push_back(found & whole);
      continue;
    }
    // Read it again where it should be now.
    const double reach = std::hypot(track.step.x, track.step.y);
    cv::Rect expected = at + cv::Point(static_cast<int>(std::lround(track.step.x)),
                                       static_cast<int>(std::lround(track.step.y)));
    areas.push_back(Grow(expected | at, options_.margin + static_cast<int>(std::ceil(reach))) & whole);
  }
  areas.erase(std::remove_if(areas.begin(), areas.end(), [](const cv::Rect& r) { return r.empty(); }), areas.end());
  areas = Join(std::move(areas));
  double area = 0;
  for (const cv::Rect& a : areas) area += a.area();
  // Most of the picture to search anyway: as a first frame, unless plates
  // followed there spare their reading.
  if (area > options_.whole_share * whole.area() && plan.followed.empty()) return FramePlan{};
  plan.whole = false;
  plan.areas = std::move(areas);
  return plan;
}

void PlateTracker::Remember(const std::vector<PlateReading>& plates, const cv::Mat& grey, const FramePlan& plan) {
  if (!grey.empty()) size_ = grey.size();
  const cv::Rect whole(cv::Point(), size_);
  std::vector<Track> before = plan.whole ? std::vector<Track>{} : std::move(tracks_);
  std::vector<bool> used(before.size(), false);
  tracks_.clear();
  for (const PlateReading& plate : plates) {
    if (plate.candidates.empty()) continue;
    // A carried plate comes back with its corners as carried.
    bool carried = false;
    for (size_t i = 0; i < before.size() && !carried; ++i) {
      if (used[i] || before[i].plate.corners != plate.corners || before[i].carried == 0) continue;
      const bool in_plan = std::any_of(plan.carried.begin(), plan.carried.end(),
                                       [&](const PlateReading& c) { return c.corners == plate.corners; });
      if (!in_plan) continue;
      used[i] = carried = true;
      before[i].plate = plate;
      tracks_.push_back(std::move(before[i]));
    }
    if (carried) continue;
    Track track;
    track.plate = plate;
    const cv::Rect at = plate.Bounds();
    // Read now: its step is from the track it continues, if one was near.
    double nearest = -1;
    for (size_t i = 0; i < before.size(); ++i) {
      if (used[i]) continue;
      const cv::Rect was = before[i].plate.Bounds();
      const double distance = cv::norm(Centre(at) - Centre(was));
      if (distance > options_.margin + std::max(was.width, was.height)) continue;
      if (nearest < 0 || distance < nearest) {
        nearest = distance;
        track.step = Centre(at) - Centre(was);
      }
    }
    // Its look is the middle of its bounds: the bounds hold some of the
    // street around the plate, which stays behind when the plate moves.
    const cv::Rect look(at.x + at.width * 3 / 20, at.y + at.height / 5, at.width * 7 / 10, at.height * 3 / 5);
    // A plate at the picture's edge may be cut off: read it again until it
    // is wholly in view.
    const bool at_edge = !(Grow(at, kEdge) & whole).empty() && (Grow(at, kEdge) & whole) != Grow(at, kEdge);
    track.sure = plate.candidates.front().confidence >= options_.follow_confidence && !at_edge;
    if (track.sure && options_.follow && !grey.empty() && (look & whole) == look && look.width >= kLeastLookWidth &&
        look.height >= kLeastLookHeight) {
      track.look = grey(look).clone();
      track.look_offset = look.tl() - at.tl();
    }
    tracks_.push_back(std::move(track));
  }
  answered_ = true;
}

}  // namespace pelorin::recognizer
