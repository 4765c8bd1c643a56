// Fixed-point number text as the console report shows it: a given number of
// decimals, an exact half rounded away from zero, no digit grouping, and the
// decimal separator handed in (the user's, captured at program start).
#ifndef PELORIN_CONSOLE_NUMBER_FORMAT_H_
#define PELORIN_CONSOLE_NUMBER_FORMAT_H_

#include <string>
#include <string_view>

namespace pelorin::console {

// Rounds the exact binary value of `value` (not a shortened decimal form of
// it) to `decimals` places, 0 to 18; an exact half goes away from zero.
// A negative value gets a leading '-', unless it rounds to zero. Infinities
// read "INF" / "-INF" and a NaN reads "NAN". Throws std::invalid_argument for
// `decimals` out of range.
std::string FormatFixed(double value, int decimals, std::string_view decimal_separator);

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_NUMBER_FORMAT_H_
