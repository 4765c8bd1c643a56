// Which part of a crop set a crop belongs to: crc32 of its plate text modulo
// 5, so every crop of one text lands on the same side.
// tools/pelorin_train/splits.py computes the same: part 0 is held out from
// training and every choice, part 1 (val) chooses (epochs, thresholds), 2-4 train.
#ifndef PELORIN_BENCH_CROP_SPLIT_H_
#define PELORIN_BENCH_CROP_SPLIT_H_

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::bench {

inline int Bucket(std::string_view plate) {
  const uLong hash = crc32(0L, reinterpret_cast<const Bytef*>(plate.data()), static_cast<uInt>(plate.size()));
  return static_cast<int>(hash % 5);
}

// One row of a crop set's labels.csv (file,state,plate after a header line).
struct Crop {
  std::string file, state, plate;
};

// The crops of labels.csv whose plate text `keep` accepts; rows with fewer
// than three fields are skipped.
template <typename Keep>
std::vector<Crop> ReadCropLabels(const std::filesystem::path& csv, Keep keep) {
  std::ifstream file(csv);
  if (!file) throw std::runtime_error("cannot read " + csv.string());
  std::vector<Crop> crops;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    Crop crop;
    if (!std::getline(fields, crop.file, ',') || !std::getline(fields, crop.state, ',') ||
        !std::getline(fields, crop.plate, ',')) {
      continue;
    }
    if (keep(crop.plate)) crops.push_back(crop);
  }
  return crops;
}

}  // namespace pelorin::bench

#endif  // PELORIN_BENCH_CROP_SPLIT_H_
