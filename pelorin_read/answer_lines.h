// What pelorin-read prints for one engine answer.
#ifndef PELORIN_PELORIN_READ_ANSWER_LINES_H_
#define PELORIN_PELORIN_READ_ANSWER_LINES_H_

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::read_tool {

// The frame of a video, or none for a picture.
using Frame = std::optional<long long>;

// The "error" member of an answer; empty when there is none. An answer that
// is no JSON object is an error of its own.
std::string AnswerError(std::string_view answer);

// One line per plate: FILE[@FRAME]  PLATE  confidence C  region R  box X,Y WxH,
// and, when asked and there are any, an indented line of the other readings;
// or "FILE  no plates". Every line ends with '\n'.
std::string ReadableLines(const std::string& file, Frame frame, std::string_view answer, bool other_readings);

// The engine's answer object with "file" and "frame" put first, on one line.
std::string JsonLine(const std::string& file, Frame frame, std::string_view answer);

}  // namespace pelorin::read_tool

#endif  // PELORIN_PELORIN_READ_ANSWER_LINES_H_
