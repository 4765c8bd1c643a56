// Which part of a crop set a crop belongs to: crc32 of its plate text modulo
// 5, so every crop of one text lands on the same side.
// tools/pelorin_train/splits.py computes the same: part 0 is held out from
// training and every choice, part 1 (val) chooses (epochs, thresholds), 2-4 train.
#ifndef PELORIN_BENCH_CROP_SPLIT_H_
#define PELORIN_BENCH_CROP_SPLIT_H_

#include <zlib.h>

#include <string_view>

namespace pelorin::bench {

inline int Bucket(std::string_view plate) {
  const uLong hash = crc32(0L, reinterpret_cast<const Bytef*>(plate.data()), static_cast<uInt>(plate.size()));
  return static_cast<int>(hash % 5);
}

}  // namespace pelorin::bench

#endif  // PELORIN_BENCH_CROP_SPLIT_H_
