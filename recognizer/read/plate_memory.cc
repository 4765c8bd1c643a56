/*
 * Steadies plate readings across successive pictures. Each plate is matched to a remembered track
 * by overlap and similar text, and their candidate lists are merged by weighted confidence unless
 * the reading is plain enough to stand alone. A small thumbnail decides whether the scene is still
 * the same; if not, all tracks go before matching starts. Every call replaces this state, so
 * pictures must come in the order they were taken.
 */
#include "recognizer/read/plate_memory.h"

#include <algorithm>
#include <map>
#include <numeric>

#include <opencv2/imgproc.hpp>

namespace pelorin::recognizer {

// Fewest replacements, insertions and deletions turning a into b, using one row of the usual
// table: AB12 to A812 is 1, and AB12 to AB1 is 1.
int TextEdits(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      // Saves the old value before it is overwritten; the next column needs it as its diagonal
      // neighbour.
      diagonal = row[j];
      row[j] = std::min({replace, row[j] + 1, row[j - 1] + 1});
    }
  }
  return row[b.size()];
}

void PlateMemory::Blend(std::vector<PlateReading>* plates, const cv::Mat& picture, int top_n) {
  cv::Mat thumbnail;
  if (!picture.empty()) cv::resize(picture, thumbnail, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  // The size and type tests come first because cv::norm needs matching matrices. The difference is
  // a mean per channel value: a three-channel thumbnail has 2304 values, so a sum of 11520 counts
  // as 5. An empty picture never counts as the same scene.
  const bool same_scene = picture.size() == picture_ && !thumbnail.empty() && thumbnail.size() == thumbnail_.size() &&
                          thumbnail.type() == thumbnail_.type() &&
                          cv::norm(thumbnail, thumbnail_, cv::NORM_L1) / static_cast<double>(thumbnail.total() * thumbnail.channels()) <=
                              options_.max_scene_change;
  if (!same_scene) tracks_.clear();
  // Replaced on each call, so change is measured from the previous picture and slow drift does not
  // clear the tracks.
  picture_ = picture.size();
  thumbnail_ = thumbnail;
  std::vector<bool> continued(tracks_.size(), false);
  const size_t keep = static_cast<size_t>(std::max(top_n, 1));
  auto cap_to_top_n = [keep](PlateReading& plate) {
    if (plate.candidates.size() > keep) plate.candidates.resize(keep);
  };
  std::vector<Track> started;
  for (PlateReading& plate : *plates) {
    if (plate.candidates.empty()) continue;
    const cv::Rect bounds = plate.Bounds();
    int match = -1;
    float best_overlap = options_.min_overlap;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      const float overlap = IntersectionOverUnion(bounds, tracks_[i].bounds);
      // A track taken by an earlier plate of this picture is not offered again. Overlap equal to
      // the minimum still qualifies.
      if (continued[i] || overlap < best_overlap ||
          TextEdits(plate.candidates.front().text, tracks_[i].candidates.front().text) > options_.max_text_edits) {
        continue;
      }
      match = static_cast<int>(i);
      best_overlap = overlap;
    }
    const std::string& text = plate.candidates.front().text;
    const bool plain = plate.candidates.front().confidence >= options_.plain_confidence;
    if (match < 0) {
      // The track stores the full list before the plate is cut to top_n, so later blending can use
      // candidates the caller does not see.
      started.push_back({bounds, plate.candidates, 0});
      cap_to_top_n(plate);
      continue;
    }
    Track& track = tracks_[static_cast<size_t>(match)];
    continued[static_cast<size_t>(match)] = true;
    const std::string& remembered = track.candidates.front().text;
    // If AB123 is remembered, a plain AB124 that matched it takes over the track, while a plain
    // AB12 differs in length and is blended.
    if (plain && text.size() == remembered.size() && text != remembered) {
      // Plainly another plate of the same layout where the remembered one
      // was: the next car of a fleet.
      track = {bounds, plate.candidates, 0};
    } else {
      // Settled before the lists are replaced, since text and remembered refer into them.
      const bool agrees = text == remembered;
      // A reading missing from one list counts as 0 there. Sums first: the
      // same reading twice blends to exactly itself.
      struct Sums {
        Candidate candidate;
        float now = 0, past = 0;
      };
      std::map<std::string, Sums> sums;
      for (const Candidate& c : plate.candidates) sums[c.text] = {c, c.confidence, 0.0f};
      // try_emplace leaves an entry from this picture untouched, so its candidate is kept and just
      // the past confidence is filled in.
      for (const Candidate& c : track.candidates) sums.try_emplace(c.text, Sums{c, 0, 0}).first->second.past = c.confidence;
      // This picture's order first, so that ties keep it.
      const float w = options_.past_weight;
      std::vector<Candidate> ranked;
      auto take = [&](const Candidate& c) {
        auto it = sums.find(c.text);
        if (it == sums.end()) return;
        ranked.push_back(it->second.candidate);
        // With w = 1, confidences of 0.8 now and 0.6 before give 0.7; a reading seen only before
        // at 0.6 falls to 0.3.
        ranked.back().confidence = (it->second.now + w * it->second.past) / (1 + w);
        // Erased once taken, so a text in both lists is ranked once.
        sums.erase(it);
      };
      for (const Candidate& c : plate.candidates) take(c);
      for (const Candidate& c : track.candidates) take(c);
      std::stable_sort(ranked.begin(), ranked.end(),
                       [](const Candidate& a, const Candidate& b) { return a.confidence > b.confidence; });
      if (static_cast<int>(ranked.size()) > options_.kept_candidates) {
        ranked.resize(static_cast<size_t>(options_.kept_candidates));
      }
      track.bounds = bounds;
      track.candidates = ranked;
      track.missed = 0;
      // A plain reading that agrees keeps its own words and confidence; one
      // that lacks or adds characters is a partial view and is blended.
      if (!plain || !agrees) plate.candidates = std::move(ranked);
    }
    cap_to_top_n(plate);
  }
  std::vector<Track> kept;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    // Only an unmatched track has its count raised. With a limit of 2 it survives two missed
    // pictures and goes at the third.
    if (continued[i] || ++tracks_[i].missed <= options_.max_missed_pictures) kept.push_back(std::move(tracks_[i]));
  }
  // Added last because continued is indexed by the old tracks.
  for (Track& t : started) kept.push_back(std::move(t));
  tracks_ = std::move(kept);
  // Blending can change the leading confidences, so the plates are ranked again; one without
  // candidates counts as 0.
  std::stable_sort(plates->begin(), plates->end(), [](const PlateReading& a, const PlateReading& b) {
    const float ca = a.candidates.empty() ? 0 : a.candidates.front().confidence;
    const float cb = b.candidates.empty() ? 0 : b.candidates.front().confidence;
    return ca > cb;
  });
}

// Resetting the picture size as well makes the next picture count as a new scene.
void PlateMemory::Forget() {
  tracks_.clear();
  picture_ = cv::Size();
  thumbnail_ = cv::Mat();
}

}  // namespace pelorin::recognizer
