// Turns a camera's per-frame plates into passages: one per plate that comes
// into view and leaves it, however many frames it stays. A passage is one
// plate, not one place: a frame's plate continues an open passage when its
// text or one of its candidates matches, or when it is a near misreading
// (a few characters off) whose box overlaps the passage's last box. The
// passage keeps the surest reading seen and the box of that frame. A passage ends when its
// plate has not been seen for the gap.
#ifndef PELORIN_SERVICE_PASSAGES_H_
#define PELORIN_SERVICE_PASSAGES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/engine_answer.h"

namespace pelorin::service {

struct Passage {
  std::string plate;  // the surest reading
  double confidence = 0;
  std::string region;
  std::vector<Reading> candidates;  // of the surest frame
  Box box;                          // of the surest frame
  int64_t first_seen_ms = 0;
  int64_t last_seen_ms = 0;
  int64_t best_frame_ms = 0;
  int frames = 0;
  Box last_box;  // where it was last seen: how the next frame finds it
  std::string crop_jpeg;  // the plate in the surest frame, when crops are kept
};

struct PassageOptions {
  int64_t gap_ms = 1500;
  // Ended passages less sure are dropped: as sure as the readings the video
  // window lists, where the engine's reports are right 98 times in 100 (a
  // reading matching no layout reports at most 85).
  double min_confidence = 90;
  double min_overlap = 0.3;
  size_t max_misread_edits = 2;  // characters changed, added or dropped
};

class PassageTracker {
 public:
  explicit PassageTracker(PassageOptions options) : options_(options) {}

  // One frame's plates seen at now_ms. Returns the passages that ended
  // before it (unseen for longer than the gap) and are sure enough.
  std::vector<Passage> Update(const std::vector<PlateSighting>& plates, int64_t now_ms);
  // Ends every open passage (the camera stops being read).
  std::vector<Passage> Flush();
  // After Update at now_ms: gives each passage whose surest frame is this
  // one the crop `crop` makes of its box (the frame is gone by the end).
  void KeepCrops(int64_t now_ms, const std::function<std::string(const Box&)>& crop);
  size_t open() const { return open_.size(); }

 private:
  bool Continues(const Passage& passage, const PlateSighting& plate) const;
  std::vector<Passage> Close(bool all, int64_t now_ms);

  PassageOptions options_;
  std::vector<Passage> open_;
};

// A box as the events write it: {"x":..,"y":..,"width":..,"height":..}.
template <typename JsonWriter>
void WriteBox(JsonWriter& writer, const Box& box) {
  writer.StartObject();
  writer.Key("x");
  writer.Int(box.x);
  writer.Key("y");
  writer.Int(box.y);
  writer.Key("width");
  writer.Int(box.width);
  writer.Key("height");
  writer.Int(box.height);
  writer.EndObject();
}

// A passage's candidates as the events write them: [{"plate":..,"confidence":..},...].
template <typename JsonWriter>
void WriteCandidates(JsonWriter& writer, const std::vector<Reading>& candidates) {
  writer.StartArray();
  for (const Reading& reading : candidates) {
    writer.StartObject();
    writer.Key("plate");
    writer.String(reading.plate.data(), static_cast<unsigned>(reading.plate.size()));
    writer.Key("confidence");
    writer.Double(reading.confidence);
    writer.EndObject();
  }
  writer.EndArray();
}

// The event written to the events stream, as field/value pairs.
std::vector<std::pair<std::string, std::string>> PassageFields(const std::string& camera, const std::string& worker,
                                                               const Passage& passage);

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_PASSAGES_H_
