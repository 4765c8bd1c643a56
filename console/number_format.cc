#include "console/number_format.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace pelorin::console {

namespace {

// Every finite double has at most 1074 binary, hence decimal, fraction
// digits, so printing this many is exact: no rounding happens in to_chars.
constexpr int kExactFractionDigits = 1074;
// Up to 309 integer digits, the point and the fraction digits.
constexpr size_t kExactBufferSize = 309 + 1 + kExactFractionDigits + 8;

}  // namespace

std::string FormatFixed(double value, int decimals, std::string_view decimal_separator) {
  if (decimals < 0 || decimals > 18) throw std::invalid_argument("FormatFixed: decimals out of range");
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

  const bool negative = std::signbit(value);
  char exact[kExactBufferSize];
  const auto [end, ec] =
      std::to_chars(exact, exact + sizeof exact, std::fabs(value), std::chars_format::fixed, kExactFractionDigits);
  if (ec != std::errc()) throw std::logic_error("FormatFixed: exact expansion does not fit");

  const std::string_view digits(exact, static_cast<size_t>(end - exact));
  const size_t point = digits.find('.');
  std::string integer(digits.substr(0, point));
  std::string fraction(digits.substr(point + 1, static_cast<size_t>(decimals)));

  // With the exact expansion at hand, the first dropped digit decides alone:
  // 5 followed by anything (zeros included) is at least a half.
  if (digits[point + 1 + static_cast<size_t>(decimals)] >= '5') {
    std::string all = integer + fraction;
    size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) {
      all.insert(all.begin(), '1');
    } else {
      ++all[i - 1];
    }
    integer = all.substr(0, all.size() - fraction.size());
    fraction = all.substr(all.size() - fraction.size());
  }

  const bool rounds_to_zero = integer.find_first_not_of('0') == std::string::npos &&
                              fraction.find_first_not_of('0') == std::string::npos;
  std::string text;
  if (negative && !rounds_to_zero) text += '-';
  text += integer;
  if (decimals > 0) {
    text += decimal_separator;
    text += fraction;
  }
  return text;
}

}  // namespace pelorin::console
