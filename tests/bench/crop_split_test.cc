// The crop split of region_bench must be the one the state network and the
// reader were trained with (tools/pelorin_train/splits.py, zlib.crc32):
// values computed there, two plates per bucket.
#include "bench/crop_split.h"

#include <gtest/gtest.h>

namespace {

TEST(CropSplitTest, SameBucketsAsTheTrainingScript) {
  struct Row {
    const char* plate;
    int bucket;
  };
  for (const Row& row : {Row{"", 0}, Row{"FUW999", 0}, Row{"HALTC02", 1}, Row{"FGJ235", 1}, Row{"ASD6727", 2},
                         Row{"7ABC123", 2}, Row{"5EKR790", 3}, Row{"AXK3125", 3}, Row{"ABC", 4}, Row{"A", 0}}) {
    EXPECT_EQ(pelorin::bench::Bucket(row.plate), row.bucket) << row.plate;
  }
}

}  // namespace
