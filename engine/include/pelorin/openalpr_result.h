// The result of one recognition call: the engine's processing time and the
// plates it found, each with its readings, region and four corners.
//
// A result owns its plates and each plate owns its candidates (held by
// value). ParseJSON fills a result from the engine's JSON answer, read by
// ReadEngineAnswer (engine_answer.h).
#ifndef PELORIN_PELORIN_OPENALPR_RESULT_H_
#define PELORIN_PELORIN_OPENALPR_RESULT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TPlatePoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// Exactly four corners, in the order of the engine's answer.
using TPlateCoordinates = std::array<TPlatePoint, 4>;

// One alternative reading of a plate; immutable after construction.
class TOpenALPRPlateCandidate {
 public:
  TOpenALPRPlateCandidate(std::string APlate, float AConfidence, bool AMatchesTemplate)
      : FPlate(std::move(APlate)), FConfidence(AConfidence), FMatchesTemplate(AMatchesTemplate) {}

  const std::string& Plate() const { return FPlate; }
  float Confidence() const { return FConfidence; }
  bool MatchesTemplate() const { return FMatchesTemplate; }

 private:
  std::string FPlate;
  float FConfidence;
  bool FMatchesTemplate;
};

// One plate found in the image. Its data members are written by the reader
// and read by the programs; the candidate list is read-only from outside.
class TOpenALPRPlate {
 public:
  void AddCandidate(std::string APlate, float AConfidence, bool AMatchesTemplate) {
    FCandidates.emplace_back(std::move(APlate), AConfidence, AMatchesTemplate);
  }
  const std::vector<TOpenALPRPlateCandidate>& Candidates() const { return FCandidates; }

 private:
  std::vector<TOpenALPRPlateCandidate> FCandidates;

 public:
  std::string Plate;
  float Confidence = 0;
  bool MatchesTemplate = false;
  int32_t PlateIndex = 0;
  std::string Region;
  float RegionConfidence = 0;
  float ProcessingTimeMs = 0;
  TPlateCoordinates Coordinates{};
};

using TOpenALPRPlateList = std::vector<TOpenALPRPlate>;

class TOpenALPRResult {
 public:
  float ProcessingTimeMs() const { return FProcessingTimeMs; }

  const TOpenALPRPlateList& Plates() const { return FPlates; }
  // Replaces the plate list; the list held before is released.
  void SetPlates(TOpenALPRPlateList APlates) { FPlates = std::move(APlates); }

  // Reads the engine's JSON answer: sets ProcessingTimeMs and appends the
  // answer's plates after those already held. An empty text, or an answer
  // whose "data_type" is missing or not "alpr_results", changes nothing.
  // Throws std::runtime_error on an answer it cannot read; the result then
  // keeps the time and the plates read completely before the failure:
  //  - "Invalid JSON answer": the text is not one valid JSON document
  //    (numbers beyond the range of a double, or written with an exponent
  //    above 308, included);
  //  - "Invalid class typecast": a value of another JSON type than required
  //    (a string where a number goes, a number where a string goes, a
  //    "results", "coordinates" or "candidates" that is no array, an
  //    element of them that is no object, a non-string "data_type");
  //  - "'<text>' is not a valid integer value": a whole number is required
  //    and the number, written <text>, is not whole or not within int32
  //    (2.0 and 1e2 are whole);
  //  - "Member \"<key>\" missing in answer": a member the reader needs.
  // Points after the fourth in "coordinates" are ignored unread. A template
  // flag is false for 0 and true for any other whole number. Floats are read
  // independently of the locale, as the float nearest to the number's double;
  // beyond float range they become infinities.
  void ParseJSON(std::string_view AJSON);

 private:
  float FProcessingTimeMs = 0;
  TOpenALPRPlateList FPlates;
};

#endif  // PELORIN_PELORIN_OPENALPR_RESULT_H_
