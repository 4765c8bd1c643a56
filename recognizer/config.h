// The engine's configuration file: `key = value` lines, `#` starts a comment.
// Keys are case-insensitive (stored lower-cased); values are trimmed. Every
// key the engine reads has a default in code, so a file may leave any out.
// Parsing is a pure function of the text; numbers are read the same way
// whatever the process locale.
#ifndef ALPR_RECOGNIZER_CONFIG_H_
#define ALPR_RECOGNIZER_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>

#include "pipeline.h"

namespace alpr {

// Lines without '=' and lines whose key is empty are ignored; a later line
// for the same key replaces an earlier one.
Settings ParseSettings(std::string_view text);

// The settings of the file at `path`, or nullopt when it cannot be read.
std::optional<Settings> ReadSettingsFile(const std::string& path);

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

}  // namespace alpr

#endif  // ALPR_RECOGNIZER_CONFIG_H_
