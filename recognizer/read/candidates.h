// Turns per-position character alternatives into ranked plate readings,
// preferring those that fit a region's plate layouts.
#ifndef PELORIN_RECOGNIZER_READ_CANDIDATES_H_
#define PELORIN_RECOGNIZER_READ_CANDIDATES_H_

#include <string>
#include <vector>

#include "recognizer/plate_types.h"
#include "recognizer/read/country_data.h"

namespace pelorin::recognizer {

struct CandidateOptions {
  int top_n = 10;
  int min_chars = 4;
  int max_chars = 8;
  int beam_width = 40;
  // An alternative weaker than this is not worth a reading of its own.
  float min_choice_weight = 0.005f;
  // Weight of leaving out a position, relative to how unsure its best choice is.
  float skip_weight = 0.1f;
  // Weight of leaving out the first or the last position, however sure:
  // a frame's mark or a sticker read as a character at an end is a common
  // miss, and the reading without it should stay among the candidates.
  float end_skip_weight = 0.125f;
  // Weight of a look-alike (O for 0, B for 8, ...) relative to what was read.
  float look_alike_factor = 0.15f;
  // Confidence multiplier of readings that fit none of the country's layouts.
  float no_layout_factor = 0.85f;
  // Multiplier of the likelihood of readings that fit a layout.
  float pattern_bonus = 3.0f;
  // Layouts of this region come first; empty: of any region.
  std::string preferred_region;
  // Multiplier of the likelihood of readings that fit no current layout but
  // an earlier series of some region (its when_preferred layouts): weaker
  // evidence than a current layout, as all regions' together fit many
  // misreadings. 1: no evidence.
  float earlier_layout_bonus = 1.0f;
  // Characters the country's plates seldom carry (US standard issue leaves
  // out O and I): a reading with one ranks as if its weight were
  // rare_factor times as large, so an unsure O or I gives way to its
  // look-alike 0 or 1. Confidences are not changed.
  std::string rare_symbols;
  float rare_factor = 1.0f;
};

struct Readings {
  std::vector<Candidate> candidates;  // best first
  std::string region;                 // region whose layout the best reading fits, or ""
  float region_confidence = 0;
  // Geometric mean of the best reading's character weights, percent, lowered
  // like the confidence when it fits no layout: how plainly the picture
  // shows a plate's characters, whatever their number.
  float character_confidence = 0;
  // The likeliest reading has more characters than a plate carries (two
  // rows read as one, say): the cut holds more than one plate's row.
  bool too_many_characters = false;
};

// A reading's confidence in percent is the product of its chosen
// alternatives' weights (a left-out position counts with its skip weight)
// taken to the power 1 / positions^(1/4): one unsure character among sure
// ones keeps a reading below 90, so plates reported above 90 are nearly
// always right, while longer plates are not held down much for their length.
// Lowered by no_layout_factor when the country has layouts and the reading
// fits none.
Readings BuildCandidates(const std::vector<PositionChoices>& positions,
                         const std::vector<RegionPatterns>& regions,
                         const CandidateOptions& options);

// Adds the readings of another cut of the same plate to list (best first)
// after its best: each once, at its highest confidence but never above the
// reading before it, surest first; at most top_n in all.
void FoldReadings(std::vector<Candidate>* list, const std::vector<Candidate>& other, size_t top_n);

// One plate read from several cuts (the finder's box, rows of both
// polarities, a row and its part) is reported once: the surest cut's
// (highest character_confidence) best reading first, then the other
// readings of all its cuts, surest first. Plates come back surest first.
//
// A cut can clip a plate's end character, but seldom adds one it reads
// about as plainly: when a cut's best reading is another's with one more
// character at an end, read within end_margin as plainly (percent), that
// cut saw the whole plate and leads, unless more of the plate's cuts read
// it without that character. A negative end_margin turns this off.
std::vector<PlateReading> SuppressDuplicates(std::vector<PlateReading> plates, size_t top_n, float end_margin);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_CANDIDATES_H_
