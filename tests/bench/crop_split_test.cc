// The crop split of region_bench must be the one the state network was
// trained with (tools/pelorin_train/splits.py): values computed there.
#include "bench/crop_split.h"

#include <gtest/gtest.h>

namespace {

TEST(CropSplitTest, SameBucketsAsTheTrainingScript) {
  struct Row {
    const char* plate;
    int bucket;
  };
  for (const Row& row : {Row{"ABC", 3}, Row{"HALTC02", 1}, Row{"5EKR790", 1}, Row{"", 1}, Row{"FUW999", 4},
                         Row{"A", 2}}) {
    EXPECT_EQ(pelorin::bench::Bucket(row.plate), row.bucket) << row.plate;
  }
}

}  // namespace
