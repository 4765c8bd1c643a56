// The plates known to be in a video, and how a list of plates read from it
// compares with them. The truth is a csv whose first line is a header and
// whose rows start with the plate text ("23GSX6,0,35,..."); a plate on
// several rows counts once.
#ifndef PELORIN_BENCH_VIDEO_TRUTH_H_
#define PELORIN_BENCH_VIDEO_TRUTH_H_

#include <istream>
#include <set>
#include <string>
#include <vector>

#include "bench/plate_scoring.h"

namespace pelorin::bench {

// The normalised plate texts of the csv's rows; rows without one are skipped.
inline std::set<std::string> ReadVideoPlates(std::istream& csv) {
  std::set<std::string> plates;
  std::string line;
  if (!std::getline(csv, line)) return plates;  // the header
  while (std::getline(csv, line)) {
    std::string plate = Normalize(line.substr(0, line.find(',')));
    if (!plate.empty()) plates.insert(std::move(plate));
  }
  return plates;
}

struct ListScore {
  int truth_listed = 0;             // truth plates found in the list
  int truth_total = 0;              // truth plates
  std::vector<std::string> wrong;   // list entries that are no truth plate, in list order
};

// Entries are compared normalised, so case and separators do not matter.
inline ListScore ScoreList(const std::vector<std::string>& listed, const std::set<std::string>& truth) {
  ListScore score;
  score.truth_total = static_cast<int>(truth.size());
  std::set<std::string> seen;
  for (const std::string& entry : listed) {
    const std::string plate = Normalize(entry);
    if (truth.count(plate) == 0) {
      score.wrong.push_back(entry);
    } else if (seen.insert(plate).second) {
      ++score.truth_listed;
    }
  }
  return score;
}

}  // namespace pelorin::bench

#endif  // PELORIN_BENCH_VIDEO_TRUTH_H_
