#include "service/passages.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace pelorin::service {
namespace {

bool Listed(const std::vector<Reading>& readings, const std::string& plate) {
  return std::any_of(readings.begin(), readings.end(), [&](const Reading& r) { return r.plate == plate; });
}

// Levenshtein distance, stopping early once it exceeds `limit`.
size_t EditDistance(const std::string& a, const std::string& b, size_t limit) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    size_t best = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
      best = std::min(best, row[j]);
    }
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

bool PassageTracker::Continues(const Passage& passage, const PlateSighting& plate) const {
  if (plate.plate == passage.plate || Listed(plate.candidates, passage.plate) ||
      Listed(passage.candidates, plate.plate)) {
    return true;
  }
  // Where the last plate was is not enough: the next car in a queue stops in
  // the same place. A plate there continues the passage only as a misreading
  // of it, a few characters off.
  return Overlap(plate.box, passage.last_box) >= options_.min_overlap &&
         EditDistance(plate.plate, passage.plate, options_.max_misread_edits) <= options_.max_misread_edits;
}

std::vector<Passage> PassageTracker::Close(bool all, int64_t now_ms) {
  std::vector<Passage> ended;
  auto keep = open_.begin();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (all || now_ms - it->last_seen_ms > options_.gap_ms) {
      if (it->confidence >= options_.min_confidence) ended.push_back(std::move(*it));
    } else {
      if (keep != it) *keep = std::move(*it);
      ++keep;
    }
  }
  open_.erase(keep, open_.end());
  return ended;
}

std::vector<Passage> PassageTracker::Update(const std::vector<PlateSighting>& plates, int64_t now_ms) {
  std::vector<Passage> ended = Close(false, now_ms);
  // Each open passage takes at most one plate of a frame: two cars with
  // similar plates side by side stay two passages.
  std::vector<bool> taken(open_.size(), false);
  const size_t known = open_.size();
  for (const PlateSighting& plate : plates) {
    size_t match = known;
    for (size_t i = 0; i < known; ++i) {
      if (!taken[i] && Continues(open_[i], plate)) {
        match = i;
        break;
      }
    }
    if (match == known) {
      Passage passage;
      passage.plate = plate.plate;
      passage.confidence = plate.confidence;
      passage.region = plate.region;
      passage.candidates = plate.candidates;
      passage.box = plate.box;
      passage.last_box = plate.box;
      passage.first_seen_ms = passage.last_seen_ms = passage.best_frame_ms = now_ms;
      passage.frames = 1;
      open_.push_back(std::move(passage));
      continue;
    }
    taken[match] = true;
    Passage& passage = open_[match];
    passage.last_seen_ms = now_ms;
    passage.last_box = plate.box;
    ++passage.frames;
    if (plate.confidence > passage.confidence) {
      passage.plate = plate.plate;
      passage.confidence = plate.confidence;
      passage.region = plate.region;
      passage.candidates = plate.candidates;
      passage.box = plate.box;
      passage.best_frame_ms = now_ms;
    }
  }
  return ended;
}

std::vector<Passage> PassageTracker::Flush() { return Close(true, 0); }

void PassageTracker::KeepCrops(int64_t now_ms, const std::function<std::string(const Box&)>& crop) {
  for (Passage& passage : open_) {
    if (passage.best_frame_ms == now_ms && passage.last_seen_ms == now_ms) passage.crop_jpeg = crop(passage.box);
  }
}

std::vector<std::pair<std::string, std::string>> PassageFields(const std::string& camera, const std::string& worker,
                                                               const Passage& passage) {
  rapidjson::StringBuffer candidates;
  {
    rapidjson::Writer<rapidjson::StringBuffer> writer(candidates);
    WriteCandidates(writer, passage.candidates);
  }
  rapidjson::StringBuffer box;
  {
    rapidjson::Writer<rapidjson::StringBuffer> writer(box);
    WriteBox(writer, passage.box);
  }
  return {{"camera", camera},
          {"plate", passage.plate},
          {"confidence", Number(passage.confidence)},
          {"candidates", candidates.GetString()},
          {"region", passage.region},
          {"first_seen_ms", std::to_string(passage.first_seen_ms)},
          {"last_seen_ms", std::to_string(passage.last_seen_ms)},
          {"best_frame_ms", std::to_string(passage.best_frame_ms)},
          {"box", box.GetString()},
          {"frames", std::to_string(passage.frames)},
          {"worker", worker}};
}

}  // namespace pelorin::service
