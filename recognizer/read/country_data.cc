/*
 * Loads what is known of a country's plates from its directory and answers questions about a
 * reading with it. LoadCountryData reads plate.conf, patterns and words in turn and hands each
 * text to its own parser. The parsers build their result aside and store it only when the whole
 * text is good, so a failure leaves the caller's object as it was and a message in *error.
 * Afterwards PlatePattern tells whether a text fits a layout, SpellsPrintedWord whether it is
 * lettering rather than a plate number, and ReportedConfidence what confidence to report for it.
 */
#include "recognizer/read/country_data.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "base/settings.h"
#include "recognizer/config.h"

namespace pelorin::recognizer {
namespace {

// The casts matter: isspace is undefined for negative values, which bytes above 127 are where char
// is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The blank-separated words of a line.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  while (!(line = Trim(line)).empty()) {
    // The last word has no blank after it; min turns npos into the line's length.
    const size_t end = std::min(line.size(), line.find_first_of(" \t"));
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

// Lines as every text of the engine ends them (base/settings.h): LF, CRLF or
// CR, a byte order mark skipped. Numbered from 1; fn returns false to stop.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  int number = 0;
  for (const std::string_view line : SplitLines(text)) {
    // Blank and comment lines are counted as well, so the numbers in error messages are those of
    // the file.
    if (!fn(++number, line)) return;
  }
}

// On failure *text keeps its old content, so callers must look at the result before using it.
bool ReadFile(const std::string& path, std::string* text) {
  std::optional<std::string> content = ReadTextFile(path);
  if (!content) return false;
  *text = std::move(*content);
  return true;
}

const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string kDigits = "0123456789";

// a and b differ by at most one character lost, added or changed.
bool WithinOneEdit(std::string_view a, std::string_view b) {
  // With the shorter text in a, a lost and an added character become the same case.
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t head = 0;
  while (head < a.size() && a[head] == b[head]) ++head;
  // All of a is the start of b, so they are equal or b has one more character at its end.
  if (head == a.size()) return true;
  const size_t skip = a.size() == b.size() ? 1 : 0;  // changed, or b has one more
  // The rest after the first difference must be equal. TEXS and TEXAS part at 3 with skip 0,
  // leaving S and S; TEXES and TEXAS part at 3 with skip 1, again leaving S and S.
  return a.substr(head + skip) == b.substr(head + 1);
}

// One slip on a word of three letters (TLC) would spell too many plates.
constexpr size_t kShortestSlipWord = 4;

// The reader splits a W into two narrow strokes: NEWYORK read NEIVYORK.
std::string FoldSplitW(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && (text[i] == 'I' || text[i] == 'V') && text[i + 1] == 'V') {
      out += 'W';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A printed word has letters only, but the reader takes some of them for
// the digits they look like: OHIO read OH110, TEXAS read TEXA5. Each digit
// to the one letter it most often stands for (the ranking's look-alikes in
// candidates.cc pair some digits with several).
std::string FoldDigitsToLetters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '0': c = 'O'; break;
      case '1': c = 'I'; break;
      case '2': c = 'Z'; break;
      case '5': c = 'S'; break;
      case '6': c = 'G'; break;
      case '8': c = 'B'; break;
      // 3, 4, 7 and 9 have no single letter here and stay digits.
      default: break;
    }
  }
  return out;
}

}  // namespace

// Each position becomes the set of characters it allows: @# gives all letters, then all digits,
// and [AB]7 gives AB, then 7. Sets hold upper case only, so a lower-case text never matches.
std::optional<PlatePattern> PlatePattern::Parse(std::string_view text) {
  PlatePattern pattern;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '@') {
      pattern.positions_.push_back(kLetters);
    } else if (c == '#') {
      pattern.positions_.push_back(kDigits);
    } else if (c == '?') {
      pattern.positions_.push_back(kLetters + kDigits);
    } else if (c == '[') {
      size_t close = text.find(']', i);
      // An unclosed bracket is refused, and so is [], whose empty set no character could fit.
      if (close == std::string_view::npos || close == i + 1) return std::nullopt;
      std::string set;
      for (size_t j = i + 1; j < close; ++j) {
        char m = static_cast<char>(std::toupper(static_cast<unsigned char>(text[j])));
        // There are no ranges: the dash in [A-C] makes the whole pattern malformed.
        if (!std::isalnum(static_cast<unsigned char>(m))) return std::nullopt;
        set += m;
      }
      pattern.positions_.push_back(set);
      // The loop's own step then moves past the bracket.
      i = close;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      pattern.positions_.emplace_back(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    } else {
      return std::nullopt;
    }
  }
  // A pattern without positions would match the empty text.
  if (pattern.positions_.empty()) return std::nullopt;
  return pattern;
}

bool PlatePattern::Matches(std::string_view plate) const {
  return plate.size() == positions_.size() && StartsLike(plate);
}

// Lets BuildCandidates favour unfinished readings that may still grow into a layout. The empty
// text fits every pattern; one longer than the pattern fits none, which also keeps the index below
// in range.
bool PlatePattern::StartsLike(std::string_view start) const {
  if (start.size() > positions_.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    if (positions_[i].find(start[i]) == std::string::npos) return false;
  }
  return true;
}

// Unknown keys are ignored. The checks between values come after all keys are read, since they
// need the final values, defaults included.
bool ParsePlateGeometry(std::string_view text, PlateGeometry* geometry, std::string* error) {
  std::vector<int> malformed;
  const Settings settings = ParseSettings(text, &malformed);
  if (!malformed.empty()) {
    *error = "line " + std::to_string(malformed.front()) + ": expected key = value";
    return false;
  }
  PlateGeometry result;
  float width_mm = 0, height_mm = 0, char_height_mm = 0;
  // A key present must hold a number that `fits`; an absent key keeps *out.
  auto read = [&](const char* key, auto* out, auto fits) {
    auto it = settings.find(key);
    if (it == settings.end()) return true;
    using T = std::remove_pointer_t<decltype(out)>;
    std::optional<double> value;
    // Whole-number fields go through the integer parser, so a fraction is refused there rather
    // than cut by the cast below.
    if constexpr (std::is_integral_v<T>) {
      if (std::optional<int> whole = ParseIntValue(it->second)) value = *whole;
    } else {
      value = ParseDoubleValue(it->second);
    }
    if (!value || !fits(*value)) {
      *error = std::string("bad value for ") + key + ": " + it->second;
      return false;
    }
    *out = static_cast<T>(*value);
    return true;
  };
  // NaN fails both comparisons, here and in the other ranges, so it is refused as well.
  auto size_mm = [](double v) { return v > 0 && v < 2000; };
  auto share = [](double v) { return v >= 0 && v <= 100; };
  auto count = [](double v) { return v >= 1 && v <= 20; };
  auto bonus = [](double v) { return v >= 1 && v <= 1e6; };
  // The chain stops at the first bad key, so *error names that one and is not overwritten.
  if (!read("plate_width_mm", &width_mm, size_mm) || !read("plate_height_mm", &height_mm, size_mm) ||
      !read("char_height_mm", &char_height_mm, size_mm) || !read("keep_gaps_below", &result.keep_gaps_below, share) ||
      !read("min_chars", &result.min_chars, count) || !read("max_chars", &result.max_chars, count) ||
      !read("layout_bonus", &result.layout_bonus, bonus) ||
      !read("rare_character_factor", &result.rare_character_factor, [](double v) { return v > 0 && v <= 1; }) ||
      !read("end_skip_weight", &result.end_skip_weight, [](double v) { return v >= 0 && v <= 1; }) ||
      !read("earlier_layout_bonus", &result.earlier_layout_bonus, bonus) ||
      !read("doubtful_factor", &result.doubtful_factor, [](double v) { return v > 0 && v <= 1; })) {
    return false;
  }
  if (auto it = settings.find("rare_characters"); it != settings.end()) {
    const std::string& rare = it->second;
    // Lower case is refused because rare symbols are compared exactly with the characters read. An
    // empty value passes and means none.
    if (!std::all_of(rare.begin(), rare.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); })) {
      *error = "bad value for rare_characters: " + rare;
      return false;
    }
    result.rare_characters = rare;
  }
  // An absent size is still 0 here, while a present one was already held above 0, so this finds
  // the missing keys.
  if (width_mm <= 0 || height_mm <= 0 || char_height_mm <= 0) {
    *error = "plate_width_mm, plate_height_mm and char_height_mm are required";
    return false;
  }
  if (char_height_mm > height_mm) {
    *error = "char_height_mm exceeds plate_height_mm";
    return false;
  }
  if (result.min_chars > result.max_chars) {
    *error = "min_chars exceeds max_chars";
    return false;
  }
  // A plate of 520 x 110 mm with characters 75 mm high gives an aspect of about 4.73 and a ratio
  // of about 0.68.
  result.aspect = width_mm / height_mm;
  result.char_height_ratio = char_height_mm / height_mm;
  *geometry = result;
  return true;
}

bool ParseRegionPatterns(std::string_view text, std::vector<RegionPatterns>* regions,
                         std::string* error) {
  std::vector<RegionPatterns> result;
  bool ok = true;
  ForEachLine(text, [&](int number, std::string_view line) {
    line = Trim(line);
    // Only a # that starts the line marks a comment; inside a pattern it stands for a digit.
    if (line.empty() || line[0] == '#') return true;
    const std::vector<std::string_view> words = SplitWords(line);
    std::optional<PlatePattern> pattern;
    // A wrong word count, an unknown third word and a malformed pattern all leave pattern empty,
    // so one check below covers them.
    if (words.size() == 2 || (words.size() == 3 && (words[2] == "when-preferred" || words[2] == "doubtful"))) {
      pattern = PlatePattern::Parse(words[1]);
    }
    if (!pattern) {
      *error = "line " + std::to_string(number) +
               ": expected region and pattern, then at most \"when-preferred\" or \"doubtful\"";
      ok = false;
      return false;
    }
    std::string name(words[0]);
    // Lines for TX and tx thus add to the same region.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Regions keep the order of their first lines. FittingRegion returns the first one that fits,
    // so that order decides between regions sharing a layout.
    auto it = std::find_if(result.begin(), result.end(),
                           [&](const RegionPatterns& r) { return r.region == name; });
    if (it == result.end()) {
      result.push_back({name, {}, {}, {}});
      // push_back may move the elements, so the iterator is taken anew.
      it = result.end() - 1;
    }
    (words.size() == 2 ? it->patterns : words[2] == "doubtful" ? it->doubtful : it->when_preferred).push_back(*pattern);
    return true;
  });
  if (!ok) return false;
  *regions = std::move(result);
  return true;
}

bool ParsePrintedWords(std::string_view text, std::vector<std::string>* words, std::string* error) {
  std::vector<std::string> result;
  bool ok = true;
  ForEachLine(text, [&](int number, std::string_view line) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') return true;
    // Line breaks aside, even a blank inside the line is refused: a name of two words has to be
    // written as one.
    const bool plate_like = line.size() <= 16 && std::all_of(line.begin(), line.end(), [](char c) {
                              return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                            });
    if (!plate_like) {
      *error = "line " + std::to_string(number) + ": expected one word of upper-case letters and digits";
      ok = false;
      return false;
    }
    result.emplace_back(line);
    return true;
  });
  if (!ok) return false;
  // SpellsPrintedWord searches by halves and needs this order.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  *words = std::move(result);
  return true;
}

// Tries the text as read, then with split Ws joined, then with digits as letters too, from the
// surest match to the loosest. The words must be sorted, as ParsePrintedWords leaves them. Without
// one_slip only exact matches of the first two forms count.
bool SpellsPrintedWord(std::string_view text, const std::vector<std::string>& words, bool one_slip) {
  auto spells = [&](std::string_view t) {
    if (std::binary_search(words.begin(), words.end(), t)) return true;
    if (!one_slip) return false;
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
      // The length asked about is the listed word's, not the text's: TAX is one slip from a listed
      // TAXI and counts, while TLG never counts for TLC.
      return w.size() >= kShortestSlipWord && WithinOneEdit(t, w);
    });
  };
  if (spells(text)) return true;
  const std::string folded = FoldSplitW(text);
  if (folded != text && spells(folded)) return true;
  // Only a best reading is refused for it: among a plate's candidates, TAX1
  // may be the plate.
  if (!one_slip) return false;
  // The forms build on each other and on the slip: OH110 becomes OHIIO, one character more than
  // OHIO, and so counts as that word.
  const std::string lettered = FoldDigitsToLetters(folded);
  return lettered != folded && spells(lettered);
}

// One doubtful layout in any region is enough, even if the text also fits an ordinary one, and
// several lower it only once.
float CountryData::ReportedConfidence(std::string_view text, float raw) const {
  const bool doubtful = std::any_of(regions.begin(), regions.end(), [&](const RegionPatterns& region) {
    return std::any_of(region.doubtful.begin(), region.doubtful.end(),
                       [&](const PlatePattern& p) { return p.Matches(text); });
  });
  // The factor acts before the map: raw 80 with a factor of 0.5 reports whatever the map gives for
  // 40.
  return reported_confidence.Apply(doubtful ? raw * geometry.doubtful_factor : raw);
}

std::optional<CountryData> LoadCountryData(const std::string& runtime_dir,
                                           const std::string& country, std::string* error) {
  // The code becomes a directory name, and these characters could lead the path out of the
  // countries directory.
  if (country.empty() || country.find_first_of("/\\.") != std::string::npos) {
    *error = "bad country code";
    return std::nullopt;
  }
  const std::string dir = runtime_dir + "/countries/" + country + "/";
  std::string text;
  // This file is required, as the geometry has no usable defaults for the plate's size.
  if (!ReadFile(dir + "plate.conf", &text)) {
    *error = "no plate data for country " + country;
    return std::nullopt;
  }
  CountryData data;
  if (!ParsePlateGeometry(text, &data.geometry, error)) {
    *error = dir + "plate.conf: " + *error;
    return std::nullopt;
  }
  // The text is read again because the map belongs to CountryData, not to the geometry. Malformed
  // lines were already refused above.
  const Settings settings = ParseSettings(text);
  // Without this key the default map stays, which reports raw values as they are.
  if (auto it = settings.find("confidence_map"); it != settings.end()) {
    std::optional<ConfidenceMap> map = ConfidenceMap::Parse(it->second);
    if (!map) {
      *error = dir + "plate.conf: bad value for confidence_map: " + it->second;
      return std::nullopt;
    }
    data.reported_confidence = *map;
  }
  // A missing file is no error and leaves no regions, in which case BuildCandidates neither lifts
  // nor lowers readings for their layout. A malformed one fails the whole load.
  if (ReadFile(dir + "patterns", &text) && !ParseRegionPatterns(text, &data.regions, error)) {
    *error = dir + "patterns: " + *error;
    return std::nullopt;
  }
  // Optional in the same way: with no words, SpellsPrintedWord is false for every text.
  if (ReadFile(dir + "words", &text) && !ParsePrintedWords(text, &data.printed_words, error)) {
    *error = dir + "words: " + *error;
    return std::nullopt;
  }
  return data;
}

}  // namespace pelorin::recognizer
