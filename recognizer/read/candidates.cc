#include "recognizer/read/candidates.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace pelorin::recognizer {
namespace {

struct Partial {
  std::string text;
  float log_weight = 0;
  float prior = 0;  // log of what the country's plates make likelier or less, not a confidence
  float rank = 0;  // log_weight and prior, raised while the text may still fit a layout
  bool end_left_out = false;  // a sure first or last character left out
};

// Whether longer reads shorter with one more character at either end.
bool AddsEndCharacter(const std::string& longer, const std::string& shorter) {
  if (longer.size() != shorter.size() + 1) return false;
  return longer.compare(0, shorter.size(), shorter) == 0 || longer.compare(1, shorter.size(), shorter) == 0;
}

// A region's layouts that count: its when_preferred ones too when it is the
// preferred region.
template <typename Fn>
bool AnyLayout(const RegionPatterns& region, const std::string& preferred, Fn fits) {
  if (std::any_of(region.patterns.begin(), region.patterns.end(), fits)) return true;
  return !preferred.empty() && region.region == preferred &&
         std::any_of(region.when_preferred.begin(), region.when_preferred.end(), fits);
}

bool MayFitALayout(const std::string& start, const std::vector<RegionPatterns>& regions,
                   const std::string& preferred) {
  return std::any_of(regions.begin(), regions.end(), [&](const RegionPatterns& region) {
    return AnyLayout(region, preferred, [&](const PlatePattern& p) { return p.StartsLike(start); });
  });
}

// The region whose layouts text fits: among the preferred region's only,
// when one is given.
const RegionPatterns* FittingRegion(const std::string& text, const std::vector<RegionPatterns>& regions,
                                    const std::string& preferred) {
  for (const RegionPatterns& region : regions) {
    if (!preferred.empty() && region.region != preferred) continue;
    if (AnyLayout(region, preferred, [&](const PlatePattern& p) { return p.Matches(text); })) return &region;
  }
  return nullptr;
}

// Whether text fits an earlier series of some region.
bool FitsEarlierLayout(const std::string& text, const std::vector<RegionPatterns>& regions) {
  return std::any_of(regions.begin(), regions.end(), [&](const RegionPatterns& region) {
    return std::any_of(region.when_preferred.begin(), region.when_preferred.end(),
                       [&](const PlatePattern& p) { return p.Matches(text); });
  });
}

// Letters and digits that OCR engines mistake for each other on plates.
constexpr std::pair<char, char> kLookAlikes[] = {
    {'0', 'O'}, {'0', 'D'}, {'0', 'Q'}, {'1', 'I'}, {'1', 'T'}, {'2', 'Z'}, {'4', 'A'}, {'4', 'L'},
    {'5', 'S'}, {'6', 'G'}, {'7', 'T'}, {'8', 'B'}, {'3', 'B'}, {'9', 'P'}, {'7', 'Z'}};

// A position's alternatives with look-alikes of its choices added (weaker
// than what they stand in for), so a layout can pick the right kind.
PositionChoices WithLookAlikes(const PositionChoices& position, float factor) {
  PositionChoices result = position;
  for (const CharChoice& choice : position) {
    for (const auto& [a, b] : kLookAlikes) {
      char other = choice.symbol == a ? b : choice.symbol == b ? a : 0;
      if (other == 0) continue;
      float weight = choice.weight * factor;
      auto same = std::find_if(result.begin(), result.end(), [other](const CharChoice& c) { return c.symbol == other; });
      if (same == result.end()) {
        result.push_back({other, weight});
      } else if (same->weight < weight) {
        same->weight = weight;
      }
    }
  }
  std::stable_sort(result.begin(), result.end(), [](const CharChoice& x, const CharChoice& y) { return x.weight > y.weight; });
  return result;
}

}  // namespace

Readings BuildCandidates(const std::vector<PositionChoices>& positions,
                         const std::vector<RegionPatterns>& regions,
                         const CandidateOptions& options) {
  Readings readings;
  if (positions.empty() || options.top_n <= 0) return readings;
  const float floor_weight = 1e-6f;
  // Readings that may still fit a layout keep their place in the beam: a
  // plate with several look-alikes read wrong is otherwise pushed out before
  // its layout could lift it.
  const float layout_log_bonus = regions.empty() ? 0.0f : std::log(options.pattern_bonus);
  const float rare_log = std::log(std::clamp(options.rare_factor, floor_weight, 1.0f));
  std::vector<Partial> beam = {Partial{}};
  for (size_t i = 0; i < positions.size(); ++i) {
    const PositionChoices position = WithLookAlikes(positions[i], options.look_alike_factor);
    const bool at_end = i == 0 || i + 1 == positions.size();
    std::vector<Partial> next;
    float best = position.empty() ? 0.0f : position.front().weight;
    for (const Partial& p : beam) {
      for (const CharChoice& choice : position) {
        if (choice.weight < options.min_choice_weight && &choice != &position.front()) continue;
        const bool rare = options.rare_symbols.find(choice.symbol) != std::string::npos;
        next.push_back({p.text + choice.symbol, p.log_weight + std::log(std::max(choice.weight, floor_weight)),
                        p.prior + (rare ? rare_log : 0.0f), 0, p.end_left_out});
      }
      float skip = options.skip_weight * (1.0f - best);
      if (best < 0.5f && skip > options.min_choice_weight) {
        next.push_back({p.text, p.log_weight + std::log(skip), p.prior, 0, p.end_left_out});
      } else if (at_end && options.end_skip_weight > 0) {
        next.push_back({p.text, p.log_weight + std::log(std::max(skip, options.end_skip_weight)), p.prior, 0, true});
      }
    }
    for (Partial& p : next) {
      const bool may_fit = layout_log_bonus > 0 && MayFitALayout(p.text, regions, options.preferred_region);
      p.rank = p.log_weight + p.prior + (may_fit ? layout_log_bonus : 0.0f);
    }
    if (next.empty()) break;
    // The likeliest reading stays too, layout or not: it tells how plainly
    // the characters were read.
    Partial plainest = *std::max_element(next.begin(), next.end(), [](const Partial& a, const Partial& b) {
      return a.log_weight < b.log_weight;
    });
    std::sort(next.begin(), next.end(), [](const Partial& a, const Partial& b) { return a.rank > b.rank; });
    // The same text reached by different paths: keep its best path.
    std::vector<Partial> unique;
    std::unordered_set<std::string> seen;
    for (Partial& p : next) {
      if (static_cast<int>(unique.size()) >= options.beam_width) break;
      if (seen.insert(p.text).second) unique.push_back(std::move(p));
    }
    if (!seen.contains(plainest.text)) unique.push_back(std::move(plainest));
    beam = std::move(unique);
  }

  struct Ranked {
    Candidate candidate;
    float mean_weight = 0;
    float rank = 0;
    const RegionPatterns* region = nullptr;
    bool end_left_out = false;
  };
  std::vector<Ranked> ranked;
  const float count = static_cast<float>(positions.size());
  const Partial* likeliest = nullptr;
  for (const Partial& p : beam) {
    if (!p.end_left_out && (likeliest == nullptr || p.log_weight > likeliest->log_weight)) likeliest = &p;
  }
  readings.too_many_characters = likeliest != nullptr && static_cast<int>(likeliest->text.size()) > options.max_chars;
  for (const Partial& p : beam) {
    int length = static_cast<int>(p.text.size());
    if (length < options.min_chars || length > options.max_chars) continue;
    Ranked r;
    r.end_left_out = p.end_left_out;
    r.candidate.text = p.text;
    r.candidate.confidence = 100.0f * std::exp(p.log_weight / std::pow(count, 0.25f));
    r.mean_weight = std::exp(p.log_weight / count);
    r.region = FittingRegion(p.text, regions, options.preferred_region);
    if (r.region == nullptr && !options.preferred_region.empty()) {
      r.region = FittingRegion(p.text, regions, "");
    }
    r.candidate.matches_template = r.region != nullptr;
    // Readings that fit no layout of the country are less often right.
    if (!r.candidate.matches_template && !regions.empty()) {
      r.candidate.confidence *= options.no_layout_factor;
      r.mean_weight *= options.no_layout_factor;
    }
    r.rank = p.log_weight + p.prior + (r.candidate.matches_template ? std::log(options.pattern_bonus) : 0.0f);
    if (!r.candidate.matches_template && options.earlier_layout_bonus > 1 && FitsEarlierLayout(p.text, regions)) {
      r.rank += std::log(options.earlier_layout_bonus);
    }
    if (r.region != nullptr && !options.preferred_region.empty() &&
        r.region->region == options.preferred_region) {
      r.rank += std::log(options.pattern_bonus);
    }
    ranked.push_back(std::move(r));
  }
  // A sure end character left out only offers another reading of what was
  // read: a cut with too many characters (a state's name, say) holds no
  // plate for it, and it tells nothing of how plainly the cut was read.
  if (std::all_of(ranked.begin(), ranked.end(), [](const Ranked& r) { return r.end_left_out; })) ranked.clear();
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank > b.rank; });
  // The plainest reading, not the best ranked one: a layout may lift an
  // unlikely reading to the top, yet the characters were read as plainly.
  for (const Ranked& r : ranked) {
    if (!r.end_left_out) readings.character_confidence = std::max(readings.character_confidence, 100.0f * r.mean_weight);
  }
  if (static_cast<int>(ranked.size()) > options.top_n) ranked.resize(options.top_n);
  for (const Ranked& r : ranked) {
    readings.candidates.push_back(r.candidate);
    // Layouts may rank a reading above a likelier one; the list is best first,
    // so a reading never reports more confidence than the one ranked above it.
    if (readings.candidates.size() > 1) {
      float& confidence = readings.candidates.back().confidence;
      confidence = std::min(confidence, readings.candidates[readings.candidates.size() - 2].confidence);
    }
  }
  if (!ranked.empty() && ranked.front().region != nullptr) {
    readings.region = ranked.front().region->region;
    readings.region_confidence = ranked.front().candidate.confidence;
  }
  return readings;
}

void FoldReadings(std::vector<Candidate>* list, const std::vector<Candidate>& other, size_t top_n) {
  if (list->empty()) {
    *list = other;
  } else {
    for (const Candidate& c : other) {
      auto it = std::find_if(list->begin(), list->end(), [&](const Candidate& k) { return k.text == c.text; });
      if (it == list->end()) {
        list->push_back(c);
      } else if (it != list->begin()) {
        it->confidence = std::max(it->confidence, c.confidence);
      }
    }
    std::stable_sort(list->begin() + 1, list->end(),
                     [](const Candidate& a, const Candidate& b) { return a.confidence > b.confidence; });
  }
  for (size_t i = 1; i < list->size(); ++i) {
    (*list)[i].confidence = std::min((*list)[i].confidence, (*list)[i - 1].confidence);
  }
  if (list->size() > top_n) list->resize(top_n);
}

std::vector<PlateReading> SuppressDuplicates(std::vector<PlateReading> plates, size_t top_n, float end_margin) {
  std::stable_sort(plates.begin(), plates.end(), [](const PlateReading& a, const PlateReading& b) {
    return a.character_confidence > b.character_confidence;
  });
  std::vector<PlateReading> kept;
  std::vector<std::vector<std::string>> cut_bests;  // per kept plate: each of its cuts' best reading
  for (PlateReading& p : plates) {
    const cv::Rect bounds = p.Bounds();
    size_t same = kept.size();
    for (size_t i = 0; i < kept.size(); ++i) {
      const cv::Rect other = kept[i].Bounds();
      const float inter = static_cast<float>((bounds & other).area());
      // The same text twice is one plate whose rows did not overlap
      // (its characters and a line of the frame's print, say).
      if (IntersectionOverUnion(bounds, other) > 0.3f ||
          inter > 0.6f * static_cast<float>(std::min(bounds.area(), other.area())) ||
          (inter > 0 && p.candidates.front().text == kept[i].candidates.front().text)) {
        same = i;
        break;
      }
    }
    if (same == kept.size()) {
      cut_bests.push_back({p.candidates.front().text});
      kept.push_back(std::move(p));
      continue;
    }
    PlateReading& k = kept[same];
    std::vector<std::string>& bests = cut_bests[same];
    const std::string text = p.candidates.front().text;  // p's list grows and moves below
    bests.push_back(text);
    const auto votes = [&](const std::string& t) { return std::count(bests.begin(), bests.end(), t); };
    if (end_margin >= 0 && AddsEndCharacter(text, k.candidates.front().text) &&
        p.character_confidence + end_margin >= k.character_confidence &&
        votes(text) >= votes(k.candidates.front().text)) {
      FoldReadings(&p.candidates, k.candidates, top_n);
      k = std::move(p);
    } else {
      FoldReadings(&k.candidates, p.candidates, top_n);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const PlateReading& a, const PlateReading& b) {
    return a.candidates.front().confidence > b.candidates.front().confidence;
  });
  return kept;
}

}  // namespace pelorin::recognizer
