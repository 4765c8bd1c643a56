// How sure a reading is, as reported. The reader's own confidence is mapped
// through a few points chosen per country on readings kept out of training,
// so that a reported 90 is about as often right in every country.
#ifndef PELORIN_RECOGNIZER_READ_CONFIDENCE_MAP_H_
#define PELORIN_RECOGNIZER_READ_CONFIDENCE_MAP_H_

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::recognizer {

class ConfidenceMap {
 public:
  ConfidenceMap() = default;  // reports the reader's own confidence

  // "raw:reported raw:reported ...": points strictly rising in both values,
  // each within 0..100; (0, 0) and (100, 100) are implied and the map is
  // linear between points. Nullopt when malformed. Empty text: identity.
  static std::optional<ConfidenceMap> Parse(std::string_view text);

  float Apply(float raw) const;

 private:
  std::vector<std::pair<float, float>> points_;  // with both ends
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_CONFIDENCE_MAP_H_
