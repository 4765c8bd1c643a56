// The one reader of `key = value` texts: the engine's openalpr.conf, its
// networks' model files and the countries' plate.conf, and the binding's
// reading of the two detection limits. A line's rules:
//  - lines end at LF, CRLF or CR; a UTF-8 byte order mark at the start is
//    skipped;
//  - '#' starts a comment anywhere on a line, ';' at the start of one;
//  - every other line that is not blank is `key = value`: the key before
//    the first '=', the value after it, both trimmed of blanks; blanks
//    around '=' may be left out;
//  - a line without '=' or with an empty key is malformed.
// ParseSettings gathers the lines of a text: keys are case-insensitive
// (stored lower-cased), values keep their case, and a later line for a key
// replaces an earlier one. What a malformed line means is the caller's.
//
// Numbers are read the same way whatever the process locale: an optional
// sign, digits (and for doubles a fraction and exponent), nothing after.
#ifndef PELORIN_BASE_SETTINGS_H_
#define PELORIN_BASE_SETTINGS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin {

// key = value settings of a text, keys lower-cased.
using Settings = std::map<std::string, std::string>;

// The lines of a text without their ends; the byte order mark skipped. A
// final line end adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

// One line as read.
struct SettingLine {
  enum class Kind {
    kNothing,    // blank or a comment
    kMalformed,  // no '=', or nothing before it
    kEntry,      // key = value
  };
  Kind kind = Kind::kNothing;
  std::string_view key;    // trimmed, case as written
  std::string_view value;  // trimmed, the comment left out
  // The line on either side of the entry's '=' exactly as written, blanks
  // and comment included, for readers with rules of their own.
  std::string_view written_key;
  std::string_view written_value;
};

// Views into `line`, which holds no line end.
SettingLine ReadSettingLine(std::string_view line);

// The settings of a text; malformed lines are skipped, and their numbers
// (from 1) added to *malformed when it is given.
Settings ParseSettings(std::string_view text, std::vector<int>* malformed = nullptr);

// ASCII case only: the process locale must not change a key.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A whole value as a number, or nullopt (empty, trailing text, overflow).
// A leading '+' is dropped before the number is read, so "+-5" reads as -5:
// a leniency kept as the engine has always had it.
std::optional<int> ParseIntValue(std::string_view text);
std::optional<double> ParseDoubleValue(std::string_view text);
// 1/0, true/false, yes/no, on/off (any case), or nullopt.
std::optional<bool> ParseBoolValue(std::string_view text);
// "a<separator>b a<separator>b ...": pairs of numbers, blanks before each
// number and between pairs; nullopt when anything else is there. Ranges are
// the caller's to check.
std::optional<std::vector<std::pair<float, float>>> ParseNumberPairs(std::string_view text, char separator);

// Typed lookups: the default when the key is missing or its value is not
// wholly a number of the type (trailing text, overflow, empty).
int SettingInt(const Settings& settings, const std::string& key, int fallback);
double SettingDouble(const Settings& settings, const std::string& key, double fallback);
// As ParseBoolValue; anything else gives `fallback`.
bool SettingBool(const Settings& settings, const std::string& key, bool fallback);
std::string SettingText(const Settings& settings, const std::string& key, const std::string& fallback);

}  // namespace pelorin

#endif  // PELORIN_BASE_SETTINGS_H_
