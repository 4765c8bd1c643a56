// The two detection limits read from the engine's configuration file.
#include <string>

#include <gtest/gtest.h>

#include "engine/detection_limits.h"
#include "pelorin/openalpr.h"
#include "tests/support/scratch_dir.h"

namespace pelorin {
namespace {

using test_support::ScratchDir;

// Each row pairs the text of one file with the two globals expected once ReadDetectionLimits has
// read it. The reader reports through those globals alone, so 1280 or 720 in a row means that
// limit was left as SetUp stored it.
struct Limits {
  const char* name;
  std::string content;  // the configuration file; "<none>": no file at all
  // Signed, because the rows also expect 0, -5 and both ends of the int32 range to be stored
  // unchanged.
  int32_t width;
  int32_t height;
};

// The limits are globals that outlive a test, so the fixture sets them before and after each row.
// Without that, a row expecting "unchanged" would see what the row before it stored.
class DetectionLimits : public testing::TestWithParam<Limits> {
 protected:
  // The rows that expect an untouched limit repeat these two numbers, so a change here has to be
  // made in the table as well.
  void SetUp() override {
    MaxDetectionInputWidth = 1280;
    MaxDetectionInputHeight = 720;
  }
  // Puts the same pair back, so tests outside this fixture do not meet a row's values.
  void TearDown() override { SetUp(); }
};

TEST_P(DetectionLimits, ReadsTheFirstKeyLineInSortedOrder) {
  ScratchDir dir;
  const std::string file = GetParam().content == "<none>" ? dir.Path("openalpr.conf")
                                                           : dir.Write("openalpr.conf", GetParam().content);
  ReadDetectionLimits(file);
  EXPECT_EQ(MaxDetectionInputWidth, GetParam().width);
  EXPECT_EQ(MaxDetectionInputHeight, GetParam().height);
}

// Together the rows fix the line format. The key stands at the line start in any case, with
// exactly one blank before the equals sign: "width =640" counts, "width= 640" does not. Blanks,
// tabs and a CR around the value are dropped, and the rest must be one whole decimal int32 with at
// most one sign, so "640px" and "640.0" fail. In SortedOrderIgnoresCase the value 10 wins over 9
// because, with case set aside, the lines first differ at "1" against "9".
INSTANTIATE_TEST_SUITE_P(
    Files, DetectionLimits,
    testing::Values(
        Limits{"NoFile", "<none>", 1280, 720},
        Limits{"EmptyFile", "", 1280, 720},
        Limits{"NoKeys", "[common]\nocr_img_size_percent = 1.33333333\n", 1280, 720},
        Limits{"WidthOnly", "max_detection_input_width = 1920\n", 1920, 720},
        Limits{"HeightOnly", "max_detection_input_height = 1080\n", 1280, 1080},
        Limits{"Both",
               "[common]\nmax_detection_input_width = 800\nmax_detection_input_height = 600\nskip_detection = 0\n",
               800, 600},
        Limits{"CapitalKeys", "MAX_DETECTION_INPUT_WIDTH = 640\nMax_Detection_Input_Height = 480\n", 640, 480},
        Limits{"NoBlankBeforeEquals", "max_detection_input_width= 640\nmax_detection_input_height=480\n", 1280, 720},
        Limits{"TwoBlanksBeforeEquals", "max_detection_input_width  = 640\n", 1280, 720},
        Limits{"NoBlankAfterEquals", "max_detection_input_width =640\n", 640, 720},
        Limits{"IndentedKeyIsNotAtLineStart", "  max_detection_input_width = 640\n", 1280, 720},
        Limits{"CommentedKey", "; max_detection_input_width = 640\n#max_detection_input_height = 480\n", 1280, 720},
        Limits{"BlanksAndTabsAroundValue", "max_detection_input_width = \t 640 \t\nmax_detection_input_height = 480 \n",
               640, 480},
        Limits{"CrLfLines", "max_detection_input_width = 640\r\nmax_detection_input_height = 480\r\n", 640, 480},
        Limits{"CrLines", "max_detection_input_width = 640\rmax_detection_input_height = 480\r", 640, 480},
        Limits{"NoFinalLineEnd", "max_detection_input_height = 480", 1280, 480},
        Limits{"ByteOrderMark", "\xEF\xBB\xBFmax_detection_input_width = 640\n", 640, 720},
        Limits{"ZeroAndNegativeStored", "max_detection_input_width = 0\nmax_detection_input_height = -5\n", 0, -5},
        Limits{"PlusSign", "max_detection_input_width = +640\n", 640, 720},
        Limits{"Int32Edges", "max_detection_input_width = 2147483647\nmax_detection_input_height = -2147483648\n",
               2147483647, -2147483647 - 1},
        Limits{"ValueAfterFirstEquals", "max_detection_input_height = 480 = 2\n", 1280, 720},
        // In sorted order "... = 1920" comes before "... = 800".
        Limits{"SortedOrderPicksTheLine", "max_detection_input_width = 800\nmax_detection_input_width = 1920\n", 1920,
               720},
        Limits{"SortedOrderIgnoresCase", "MAX_DETECTION_INPUT_WIDTH = 9\nmax_detection_input_width = 10\n", 10, 720},
        // A failing width ends the reading: the height stays unread.
        Limits{"BadWidthLeavesHeightUnread",
               "max_detection_input_height = 480\nmax_detection_input_width = wide\n", 1280, 720},
        Limits{"EmptyWidth", "max_detection_input_width =\nmax_detection_input_height = 480\n", 1280, 720},
        Limits{"TrailingTextInWidth", "max_detection_input_width = 640px\nmax_detection_input_height = 480\n", 1280,
               720},
        Limits{"FractionWidth", "max_detection_input_width = 640.0\nmax_detection_input_height = 480\n", 1280, 720},
        Limits{"WidthBeyondInt32", "max_detection_input_width = 2147483648\nmax_detection_input_height = 480\n", 1280,
               720},
        Limits{"BlankInsideNumber", "max_detection_input_width = 6 40\nmax_detection_input_height = 480\n", 1280, 720},
        Limits{"SignsTwice", "max_detection_input_width = +-640\nmax_detection_input_height = 480\n", 1280, 720},
        Limits{"HexNotTaken", "max_detection_input_width = 0x280\nmax_detection_input_height = 480\n", 1280, 720},
        // The width was stored before the height failed, and keeps it.
        Limits{"BadHeightKeepsWidth", "max_detection_input_width = 640\nmax_detection_input_height = tall\n", 640,
               720}),
    [](const testing::TestParamInfo<Limits>& row) { return std::string(row.param.name); });

// 11 and 12 differ from the usual 1280 and 720, so a reader that fell back to those numbers would
// be noticed as well.
TEST(DetectionLimitsFile, AFolderInsteadOfAFileChangesNothing) {
  ScratchDir dir;
  MaxDetectionInputWidth = 11;
  MaxDetectionInputHeight = 12;
  ReadDetectionLimits(dir.Path(""));
  EXPECT_EQ(MaxDetectionInputWidth, 11);
  EXPECT_EQ(MaxDetectionInputHeight, 12);
  // This test does not use the fixture, so it restores the limits itself. The checks above are
  // EXPECTs, which do not end the test, so these lines run even after a failed check.
  MaxDetectionInputWidth = 1280;
  MaxDetectionInputHeight = 720;
}

}  // namespace
}  // namespace pelorin
