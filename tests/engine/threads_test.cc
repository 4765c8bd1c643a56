// TOpenALPR objects on several threads at once, over the fake engine. Each
// object serves one thread; what they share is the process-wide detection
// limits, which Initialize writes while RecognizeFile reads them elsewhere.
// The ThreadSanitizer stage runs these tests (their names hold "Threads").
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelorin/openalpr.h"
#include "tests/support/fake_engine_handle.h"
#include "tests/support/scratch_dir.h"

namespace {

using pelorin::test_support::FakeEngineHandle;
using pelorin::test_support::ScratchDir;

class BindingThreadsTest : public testing::Test {
 protected:
  void TearDown() override {
    MaxDetectionInputWidth = 1280;
    MaxDetectionInputHeight = 720;
  }

  FakeEngineHandle fake;
  ScratchDir dir;
};

TEST_F(BindingThreadsTest, ObjectsInitialiseAndRecogniseAtOnce) {
  // Two configurations with other limits; a file whose size no header tells,
  // so that each recognition reads the limits as its region.
  const std::string small = dir.Write("small.conf", "max_detection_input_width = 640\n"
                                                    "max_detection_input_height = 480\n");
  const std::string large = dir.Write("large.conf", "max_detection_input_width = 800\n"
                                                    "max_detection_input_height = 600\n");
  const std::string image = dir.Write("image", "not a picture of any known kind");
  MaxDetectionInputWidth = 640;
  MaxDetectionInputHeight = 480;
  auto work = [&](const std::string& config, bool* ok) {
    *ok = true;
    for (int round = 0; round < 20; ++round) {
      TOpenALPR alpr(FAKE_ALPR_PATH);
      *ok = alpr.Initialize("us", config, "runtime_data") && *ok;
      for (int i = 0; i < 5; ++i) alpr.RecognizeFile(image);
    }
  };
  bool first = false, second = false;
  std::thread a(work, small, &first);
  std::thread b(work, large, &second);
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);

  // Every region is built from limits one configuration or the other wrote.
  std::set<std::string> regions;
  for (const std::string& line : fake.LogLines()) {
    if (!line.starts_with("recognize_encoded ")) continue;
    const size_t roi = line.find("roi=");
    regions.insert(line.substr(roi + 4, line.find(' ', roi) - roi - 4));
  }
  EXPECT_FALSE(regions.empty());
  const std::set<std::string> possible = {"0,0,640,480", "0,0,800,600", "0,0,640,600", "0,0,800,480"};
  for (const std::string& region : regions) EXPECT_TRUE(possible.count(region)) << region;
  const int32_t width = MaxDetectionInputWidth, height = MaxDetectionInputHeight;
  EXPECT_TRUE(width == 640 || width == 800) << width;
  EXPECT_TRUE(height == 480 || height == 600) << height;
  EXPECT_EQ(fake.LiveInstances(), 0);
}

}  // namespace
