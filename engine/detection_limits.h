// Reads the two process-wide detection limits (MaxDetectionInputWidth and
// MaxDetectionInputHeight, declared in openalpr.h) from the engine's
// configuration file.
//
// The file's lines are sorted without regard to ASCII case (byte order
// otherwise); the first line in that order beginning with
// "max_detection_input_width =" (any case, the blank included) gives the
// width: the text after its first "=", stripped of blanks and control
// characters, must be a whole decimal number with an optional sign within
// int32. Then the same for "max_detection_input_height =". A UTF-8 byte
// order mark at the start of the file is skipped. Line ends: LF, CRLF or CR.
//
// Any failure (no file, unreadable, a value that is empty, has trailing
// text or is out of range) ends the reading at once and is swallowed: a
// limit stored before it keeps its new value, a limit not yet reached keeps
// its old one. Values are stored as read, zero and negatives included.
#ifndef PELORIN_ENGINE_DETECTION_LIMITS_H_
#define PELORIN_ENGINE_DETECTION_LIMITS_H_

#include <string>

namespace pelorin {

void ReadDetectionLimits(const std::string& config_file) noexcept;

}  // namespace pelorin

#endif  // PELORIN_ENGINE_DETECTION_LIMITS_H_
