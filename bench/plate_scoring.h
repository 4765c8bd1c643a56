// How the benchmarks judge the engine's readings against annotated plates:
// why a plate was missed (never found, found but misread, read but
// outranked), which characters a misreading got wrong, and whether a
// confident report is right. Pure functions of plain values, so they are
// tested without an engine.
#ifndef PELORIN_BENCH_PLATE_SCORING_H_
#define PELORIN_BENCH_PLATE_SCORING_H_

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::bench {

// A plate counts as found when a reading's box overlaps its annotated box by
// more than this intersection-over-union.
inline constexpr double kMinOverlap = 0.3;
// Candidates looked at per reading.
inline constexpr size_t kTopN = 10;
// A plate annotated without a box belongs to a reading whose best text is at
// most this many edits away: close enough to be the same plate misread.
inline constexpr int kNearEdits = 2;

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// An annotated plate; the text is normalised (see Normalize).
struct Truth {
  std::optional<Box> box;
  std::string text;
};

// One plate the engine reported: its best text, its confidence (0-100), its
// candidates best first, and the bounding box of its four corners.
struct Reading {
  std::string best;
  float confidence = 0;
  std::vector<std::string> candidates;
  Box bounds;
};

// Letters and digits only, upper case: how the annotations write plates.
inline std::string Normalize(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

inline double IntersectionOverUnion(const Box& a, const Box& b) {
  const long long left = std::max(a.x, b.x);
  const long long top = std::max(a.y, b.y);
  const long long right = std::min(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
  const long long bottom = std::min(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
  const double inter = right > left && bottom > top ? static_cast<double>((right - left) * (bottom - top)) : 0.0;
  const double area_a = static_cast<double>(std::max(a.width, 0)) * std::max(a.height, 0);
  const double area_b = static_cast<double>(std::max(b.width, 0)) * std::max(b.height, 0);
  const double uni = area_a + area_b - inter;
  return uni > 0 ? inter / uni : 0.0;
}

// One position where a reading differs from the truth; kGap on one side
// means a character missing there (dropped from, or added to, the reading).
struct CharEdit {
  static constexpr char kGap = '_';
  char truth;
  char read;
  friend bool operator==(const CharEdit&, const CharEdit&) = default;
};

// A cheapest alignment of the reading against the truth, as the positions
// that differ, in order. Where several alignments cost the same, a
// substitution is preferred to a drop plus an addition.
inline std::vector<CharEdit> Differences(std::string_view truth, std::string_view read) {
  const size_t n = truth.size(), m = read.size();
  std::vector<std::vector<int>> cost(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = 0; i <= n; ++i) cost[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) cost[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const int replace = cost[i - 1][j - 1] + (truth[i - 1] == read[j - 1] ? 0 : 1);
      cost[i][j] = std::min({replace, cost[i - 1][j] + 1, cost[i][j - 1] + 1});
    }
  }
  std::vector<CharEdit> edits;
  size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && cost[i][j] == cost[i - 1][j - 1] + (truth[i - 1] == read[j - 1] ? 0 : 1)) {
      if (truth[i - 1] != read[j - 1]) edits.push_back({truth[i - 1], read[j - 1]});
      --i;
      --j;
    } else if (i > 0 && cost[i][j] == cost[i - 1][j] + 1) {
      edits.push_back({truth[i - 1], CharEdit::kGap});
      --i;
    } else {
      edits.push_back({CharEdit::kGap, read[j - 1]});
      --j;
    }
  }
  std::reverse(edits.begin(), edits.end());
  return edits;
}

inline int EditDistance(std::string_view truth, std::string_view read) {
  return static_cast<int>(Differences(truth, read).size());
}

// Why an annotated plate was or was not read, best outcome first.
enum class Outcome {
  kRead,         // some reading's best text is the truth
  kOutranked,    // the truth is among the first kTopN candidates of some reading, not its best
  kMisread,      // the plate was found, but the truth is among no reading's candidates
  kNotDetected,  // no reading on the plate and the truth among no reading's candidates
};

inline const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRead: return "read";
    case Outcome::kOutranked: return "outranked";
    case Outcome::kMisread: return "misread";
    case Outcome::kNotDetected: return "not detected";
  }
  return "?";
}

struct Verdict {
  Outcome outcome = Outcome::kNotDetected;
  // The reading that belongs to the plate: the one that read it, else the
  // one ranking it highest, else the one on it (largest overlap; for a plate
  // without a box the nearest text within kNearEdits); -1 when none.
  int reading = -1;
  int rank = -1;                // 0-based candidate rank of the truth when outranked
  std::vector<CharEdit> edits;  // when misread: its best text against the truth
};

// Where on the plate a reading lies: a box overlap, or for a plate annotated
// without a box a text within kNearEdits. 0 means not on it; larger is closer.
inline double Closeness(const Truth& truth, const Reading& reading) {
  if (truth.box) {
    const double overlap = IntersectionOverUnion(reading.bounds, *truth.box);
    return overlap > kMinOverlap ? overlap : 0.0;
  }
  const int distance = EditDistance(truth.text, Normalize(reading.best));
  return distance <= kNearEdits ? 1.0 / (1 + distance) : 0.0;
}

inline Verdict Classify(const Truth& truth, const std::vector<Reading>& readings) {
  Verdict verdict;
  for (size_t r = 0; r < readings.size(); ++r) {
    if (Normalize(readings[r].best) == truth.text) {
      verdict.outcome = Outcome::kRead;
      verdict.reading = static_cast<int>(r);
      return verdict;
    }
  }
  for (size_t r = 0; r < readings.size(); ++r) {
    const std::vector<std::string>& candidates = readings[r].candidates;
    for (size_t c = 0; c < candidates.size() && c < kTopN; ++c) {
      if (Normalize(candidates[c]) != truth.text) continue;
      if (verdict.rank < 0 || static_cast<int>(c) < verdict.rank) {
        verdict.outcome = Outcome::kOutranked;
        verdict.reading = static_cast<int>(r);
        verdict.rank = static_cast<int>(c);
      }
      break;
    }
  }
  if (verdict.outcome == Outcome::kOutranked) return verdict;
  double closest = 0;
  for (size_t r = 0; r < readings.size(); ++r) {
    const double closeness = Closeness(truth, readings[r]);
    if (closeness > closest) {
      closest = closeness;
      verdict.reading = static_cast<int>(r);
    }
  }
  if (verdict.reading >= 0) {
    verdict.outcome = Outcome::kMisread;
    verdict.edits = Differences(truth.text, Normalize(readings[static_cast<size_t>(verdict.reading)].best));
  }
  return verdict;
}

// What a reported plate is, judged against the annotated plates of its image.
enum class Report {
  kCorrect,    // its text is an annotated plate's
  kWrong,      // a misreading of an annotated plate: on it (see Closeness), or
               // touching its box with a text at most kNearEdits from its own
  kUnmatched,  // neither: a vehicle nobody annotated, or a false read
};

inline Report Judge(const Reading& reading, const std::vector<Truth>& truths) {
  const std::string text = Normalize(reading.best);
  for (const Truth& truth : truths) {
    if (truth.text == text) return Report::kCorrect;
  }
  for (const Truth& truth : truths) {
    if (Closeness(truth, reading) > 0) return Report::kWrong;
    // A cut shifted along the plate overlaps its box too little to be on
    // it, yet its near text shows it is that plate misread, not another car's.
    if (truth.box && IntersectionOverUnion(reading.bounds, *truth.box) > 0 &&
        EditDistance(truth.text, text) <= kNearEdits) {
      return Report::kWrong;
    }
  }
  return Report::kUnmatched;
}

// Reports above one confidence threshold, by what they are.
struct ReportTally {
  int reports = 0;
  int correct = 0;
  int wrong = 0;
  int unmatched = 0;

  void Add(Report report) {
    ++reports;
    if (report == Report::kCorrect) ++correct;
    if (report == Report::kWrong) ++wrong;
    if (report == Report::kUnmatched) ++unmatched;
  }
  // Correct among all reports.
  double Strict() const { return reports ? static_cast<double>(correct) / reports : 0.0; }
  // Correct among the reports on annotated plates.
  double OnAnnotated() const { return correct + wrong ? static_cast<double>(correct) / (correct + wrong) : 0.0; }
};

// Character confusions over many misreadings, most frequent first; ties in
// character order so that runs print alike.
class ConfusionTally {
 public:
  void Add(const std::vector<CharEdit>& edits) {
    for (const CharEdit& edit : edits) ++counts_[{edit.truth, edit.read}];
  }
  std::vector<std::pair<CharEdit, int>> MostFrequent() const {
    std::vector<std::pair<CharEdit, int>> out;
    for (const auto& [chars, count] : counts_) out.push_back({CharEdit{chars.first, chars.second}, count});
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
  }

 private:
  std::map<std::pair<char, char>, int> counts_;
};

// "O->0" for one edit, "_" marking a character missing on that side.
inline std::string EditText(const CharEdit& edit) { return std::string{edit.truth} + "->" + edit.read; }

// Which side of the held-out split each photo of a name-sorted folder sits
// on, given the plate texts annotated on each. Photos sharing a plate text
// form one group (the same car never sits on both sides); a group is on the
// training side ("even") when any of its photos sits at an even position, so
// no photo the shipped networks were trained on counts in the held-out
// ("odd") figures. Every fourth training group, in the order of their first
// photos (k % 4 == 3), is "calib": kept out of the reader's training, for
// choosing thresholds. tools/pelorin_train/splits.py's photo_halves is the same.
inline std::vector<std::string> PhotoHalves(const std::vector<std::vector<std::string>>& texts) {
  const size_t n = texts.size();
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::map<std::string, size_t> first_of_text;
  for (size_t i = 0; i < n; ++i) {
    for (const std::string& text : texts[i]) {
      auto [it, fresh] = first_of_text.emplace(text, i);
      if (fresh) continue;
      const size_t a = find(it->second), b = find(i);
      parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<bool> any_even(n, false);
  for (size_t i = 0; i < n; i += 2) any_even[find(i)] = true;
  std::vector<std::string> group_half(n);
  int k = 0;
  for (size_t root = 0; root < n; ++root) {  // roots are their groups' first photos
    if (find(root) != root) continue;
    if (any_even[root]) {
      group_half[root] = k % 4 == 3 ? "calib" : "even";
      ++k;
    } else {
      group_half[root] = "odd";
    }
  }
  std::vector<std::string> halves(n);
  for (size_t i = 0; i < n; ++i) halves[i] = group_half[find(i)];
  return halves;
}

}  // namespace pelorin::bench

#endif  // PELORIN_BENCH_PLATE_SCORING_H_
