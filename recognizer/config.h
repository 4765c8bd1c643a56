// The one reader of the engine's `key = value` texts: openalpr.conf, the
// networks' model files (runtime_data/ocr, runtime_data/detect) and the
// countries' plate.conf. Its rules:
//  - lines end at LF, CRLF or CR; a UTF-8 byte order mark at the start is
//    skipped;
//  - '#' starts a comment anywhere on a line, ';' at the start of one;
//  - every other line that is not blank is `key = value`: the key before
//    the first '=', the value after it, both trimmed of blanks; blanks
//    around '=' may be left out;
//  - keys are case-insensitive (stored lower-cased), values keep their case;
//  - a later line for the same key replaces an earlier one;
//  - a line without '=' or with an empty key is malformed: openalpr.conf
//    skips it, the data files are refused (ParseSettings names the lines).
// Numbers are read the same way whatever the process locale: an optional
// sign, digits, nothing after them.
//
// The binding reads the two detection limits of openalpr.conf its own fixed
// way (engine/detection_limits.h), and differs from this reader on:
//  - a trailing comment ("= 1280 # px"): here dropped; the binding fails on
//    the line and stops reading, the limit keeps its earlier value;
//  - no blanks around '=' ("max_detection_input_width=1280"), or blanks
//    before the key: read here; the binding skips the line;
//  - a repeated key: here the last line wins; in the binding the first in
//    its case-insensitive sorted order (of "= 1000" and "= 640", 1000);
//  - a negative value: here it means 0, no limit; the binding stores it.
// The shipped openalpr.conf writes each limit once, as "key = number", on
// which both read the same.
#ifndef PELORIN_RECOGNIZER_CONFIG_H_
#define PELORIN_RECOGNIZER_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recognizer/pipeline.h"

namespace pelorin::recognizer {

// The settings of a text; malformed lines are skipped, and their numbers
// (from 1) added to *malformed when it is given.
Settings ParseSettings(std::string_view text, std::vector<int>* malformed = nullptr);

// Configuration and data files are small: anything larger is no such file.
inline constexpr uintmax_t kMaxTextFileBytes = uintmax_t{1} << 20;

// The whole text of a regular file of at most kMaxTextFileBytes, or nullopt.
// A FIFO or a device (/dev/zero) given as a configuration file would
// otherwise block or fill the memory.
std::optional<std::string> ReadTextFile(const std::string& path);

// The settings of the file at `path`, or nullopt when it cannot be read.
std::optional<Settings> ReadSettingsFile(const std::string& path, std::vector<int>* malformed = nullptr);

// A whole value as a number, or nullopt (empty, trailing text, overflow).
std::optional<int> ParseIntValue(std::string_view text);
std::optional<double> ParseDoubleValue(std::string_view text);
// "a<separator>b a<separator>b ...": pairs of numbers, blanks before each
// number and between pairs; nullopt when anything else is there. Ranges are
// the caller's to check.
std::optional<std::vector<std::pair<float, float>>> ParseNumberPairs(std::string_view text, char separator);

// Typed lookups: the default when the key is missing or its value is not
// wholly a number of the type (trailing text, overflow, empty).
int SettingInt(const Settings& settings, const std::string& key, int fallback);
double SettingDouble(const Settings& settings, const std::string& key, double fallback);
// 1/0, true/false, yes/no, on/off (any case); anything else gives `fallback`.
bool SettingBool(const Settings& settings, const std::string& key, bool fallback);
std::string SettingText(const Settings& settings, const std::string& key, const std::string& fallback);

// The engine's own tunables with the defaults the shipped file documents.
struct EngineSettings {
  int max_detection_input_width = 1280;
  int max_detection_input_height = 720;
  int topn = 10;
  bool detect_region = false;
  std::string default_region;
  std::string prewarp;
  // Encoded images declaring more pixels than this are refused undecoded.
  int max_image_megapixels = 64;
  // Mask pixels at or above this grey level let plates be searched there.
  int mask_threshold = 128;
  // A raw picture submitted within this many milliseconds of the end of the
  // instance's previous raw recognition is the next frame of a video, whose
  // plates may be blended with the frames before; anything else (encoded
  // pictures always) is read on its own.
  int video_frame_gap_ms = 250;
};

EngineSettings ReadEngineSettings(const Settings& settings);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_CONFIG_H_
