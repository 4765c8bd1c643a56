#include "console/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <ostream>
#include <string>

using namespace pelorin::console;

namespace {

struct FixedCase {
  const char* name;
  double value;
  const char* separator;
  const char* expected;
};

// Floats are widened exactly before formatting, so a float row carries the
// float's own binary value, not the decimal it was written as.
double Widened(float value) { return static_cast<double>(value); }

void PrintTo(const FixedCase& row, std::ostream* os) { *os << row.name; }

const FixedCase kThreeDecimalCases[] = {
    {"Zero", 0.0, ".", "0.000"},
    {"NegativeZeroHasNoSign", -0.0, ".", "0.000"},
    {"ExactHalfGoesUp", 0.0625, ".", "0.063"},
    {"ExactHalfGoesUpWherePrintfGoesToEven", 0.3125, ".", "0.313"},
    {"NegativeExactHalfGoesAwayFromZero", -0.0625, ".", "-0.063"},
    {"TrailingZerosKept", 87.5, ".", "87.500"},
    {"InexactDecimalRoundsDown", 152.7341, ".", "152.734"},
    {"BinaryValueJustAboveHalf", 0.9995, ".", "1.000"},
    {"BinaryValueJustBelowHalf", -1.0005, ".", "-1.000"},
    {"CarryIntoNewIntegerDigit", 999.9995, ".", "1000.000"},
    {"BinaryValueAboveHalfRoundsUp", 2.0005, ".", "2.001"},
    {"WidenedFloatBelowHalf", Widened(2.0005f), ".", "2.000"},
    {"WidenedFloatBelowHalfNearOne", Widened(0.9995f), ".", "0.999"},
    {"WidenedFloatKeepsItsDigits", Widened(152.7341f), ".", "152.734"},
    {"TinyNegativeRoundsToUnsignedZero", -0.0004, ".", "0.000"},
    {"SmallNegativeRoundsAwayFromZero", -0.0005, ".", "-0.001"},
    {"SmallestSubnormal", std::numeric_limits<double>::denorm_min(), ".", "0.000"},
    {"LargeWithoutGrouping", 1e10, ".", "10000000000.000"},
    {"BeyondSeventeenDigitsPrintsTheBinaryValue", 123456789012345678.0, ".", "123456789012345680.000"},
    {"Infinity", std::numeric_limits<double>::infinity(), ".", "INF"},
    {"NegativeInfinity", -std::numeric_limits<double>::infinity(), ".", "-INF"},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), ".", "NAN"},
    {"CommaZero", 0.0, ",", "0,000"},
    {"CommaExactHalf", 0.0625, ",", "0,063"},
    {"CommaTime", 152.7341, ",", "152,734"},
    {"CommaConfidence", 87.5, ",", "87,500"},
    {"CommaNegative", -1.0005, ",", "-1,000"},
    {"CommaLargeWithoutGrouping", 1234567.0, ",", "1234567,000"},
    {"MultiByteSeparator", 3.25, "\xD9\xAB", "3\xD9\xAB" "250"},
};

class FormatFixedThreeDecimals : public testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedThreeDecimals, RoundsExactValueHalfAwayFromZero) {
  const FixedCase& row = GetParam();
  EXPECT_EQ(FormatFixed(row.value, 3, row.separator), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatFixedThreeDecimals, testing::ValuesIn(kThreeDecimalCases),
                         [](const testing::TestParamInfo<FixedCase>& info) { return info.param.name; });

TEST(FormatFixed, OtherDecimalCounts) {
  struct Row {
    const char* name;
    double value;
    int decimals;
    const char* expected;
  };
  const Row rows[] = {
      {"NoDecimalsNoSeparator", 2.5, 0, "3"},
      {"NoDecimalsNegativeHalf", -2.5, 0, "-3"},
      {"OneDecimal", 0.25, 1, "0.3"},
      {"EighteenDecimalsShowBinaryValue", 0.1, 18, "0.100000000000000006"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FormatFixed(row.value, row.decimals, "."), row.expected);
  }
}

TEST(FormatFixed, LargestDoubleIsWrittenInFull) {
  const std::string text = FormatFixed(std::numeric_limits<double>::max(), 3, ".");
  ASSERT_EQ(text.size(), 309u + 4u);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(text.substr(309), ".000");
}

TEST(FormatFixed, RejectsDecimalCountOutOfRange) {
  EXPECT_THROW(FormatFixed(1.0, -1, "."), std::invalid_argument);
  EXPECT_THROW(FormatFixed(1.0, 19, "."), std::invalid_argument);
}

}  // namespace
