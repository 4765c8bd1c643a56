// What the pipeline knows about one country's plates: their shape, how many
// characters they carry and the layouts of each region. Read from
// runtime_data/countries/<country>/ (plate.conf, patterns); parsing is a pure function
// of text so it is testable without files.
#ifndef PELORIN_RECOGNIZER_READ_COUNTRY_DATA_H_
#define PELORIN_RECOGNIZER_READ_COUNTRY_DATA_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recognizer/read/confidence_map.h"

namespace pelorin::recognizer {

struct PlateGeometry {
  float aspect = 2.0f;             // plate width / plate height
  float char_height_ratio = 0.5f;  // character height / plate height
  int min_chars = 4;
  int max_chars = 8;
  // Gaps between characters narrower than this (in character heights) are
  // read with them; wider ones hold emblems or separators and are blanked.
  float keep_gaps_below = 1.0f;
  // How much likelier a reading that fits a layout is than one that fits
  // none: large where every plate fits one. 0: the configuration's.
  float layout_bonus = 0;
  // Characters seldom on the country's plates and how much less likely a
  // reading with one is ranked (1: as likely).
  std::string rare_characters;
  float rare_character_factor = 1.0f;
  // Weight of leaving out a sure first or last character (an emblem or a
  // sticker read as one). 0: the configuration's.
  float end_skip_weight = 0;
  // How much likelier a reading that fits only an earlier series of some
  // region (its when-preferred layouts) is ranked. 1: not at all.
  float earlier_layout_bonus = 1.0f;
  // Reported confidence of a reading that fits a doubtful layout, relative
  // to the reader's (1: as the reader's).
  float doubtful_factor = 1.0f;
};

// One layout of a region: '@' a letter, '#' a digit, '?' either, '[AB1]' one
// of the listed characters, any other letter or digit itself.
class PlatePattern {
 public:
  // Null when the text is not a pattern (empty, unknown symbol, open bracket).
  static std::optional<PlatePattern> Parse(std::string_view text);

  bool Matches(std::string_view plate) const;
  // Whether some plate of this layout begins with start.
  bool StartsLike(std::string_view start) const;
  size_t length() const { return positions_.size(); }

 private:
  std::vector<std::string> positions_;  // the characters allowed at each position
};

struct RegionPatterns {
  std::string region;
  std::vector<PlatePattern> patterns;
  // Layouts that count only when this region is the caller's preferred one
  // (earlier series still on the road): all regions' together would fit
  // too many misreadings, but one region's list must be whole, or
  // preferring it pushes its own plates out.
  std::vector<PlatePattern> when_preferred;
  // Readings of this form may be a plate of another layout misread (a grey
  // Brazilian plate's 1 read as a Mercosur I): they rank as their layout
  // says, but are reported less sure (doubtful_factor).
  std::vector<PlatePattern> doubtful;
};

struct CountryData {
  PlateGeometry geometry;
  std::vector<RegionPatterns> regions;
  ConfidenceMap reported_confidence;  // plate.conf's confidence_map
  // Words printed on plates that are never a plate's characters (a state's
  // name, say): a reading of one of them is dropped. Sorted.
  std::vector<std::string> printed_words;

  // The confidence reported for a reading `text` the reader gives `raw`:
  // lowered by doubtful_factor when it fits a doubtful form, then mapped.
  float ReportedConfidence(std::string_view text, float raw) const;
};

// plate.conf, read by the one `key = value` reader (base/settings.h).
// Unknown keys are ignored; a malformed line, or a value out of range or not
// a number, is an error (message in *error).
bool ParsePlateGeometry(std::string_view text, PlateGeometry* geometry, std::string* error);

// "region pattern" lines, '#' comments; "region pattern when-preferred"
// adds to the region's when_preferred, "region pattern doubtful" to its
// doubtful forms. An unreadable pattern or a third word
// other than that is an error naming its line.
bool ParseRegionPatterns(std::string_view text, std::vector<RegionPatterns>* regions,
                         std::string* error);

// One word per line, '#' comments; a word is 1 to 16 upper-case letters and
// digits. An unreadable word is an error naming its line. Sorted, once each.
bool ParsePrintedWords(std::string_view text, std::vector<std::string>* words, std::string* error);

// Whether `text` spells one of `words` (sorted) exactly or, with `one_slip`,
// with one character lost, added or misread: the reader slips on a printed
// word as on a plate (OHIO read OHHIO). Only words of four or more
// characters take a slip. Either way a W may be read as IV or VV
// (NEIVYORK). With `one_slip`, letters read as the digits they look like
// count as letters (OH110 is OHIO with one slip).
bool SpellsPrintedWord(std::string_view text, const std::vector<std::string>& words, bool one_slip);

// Reads runtime_dir/countries/<country>/plate.conf and, when present,
// .../patterns and .../words.
// Null when the country has no plate.conf or either file is unreadable.
std::optional<CountryData> LoadCountryData(const std::string& runtime_dir,
                                           const std::string& country, std::string* error);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_COUNTRY_DATA_H_
