#include "pelorin_read/answer_lines.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "engine/json_reader.h"
#include "pelorin/openalpr_result.h"

namespace pelorin::read_tool {
namespace {

std::string Where(const std::string& file, Frame frame) {
  return frame ? file + "@" + std::to_string(*frame) : file;
}

std::string Fixed1(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Length of the UTF-8 sequence at `at`, or 0 when it is not valid.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  if (length == 2 && lead < 0xC2) return 0;  // overlong
  if (length == 3 && lead == 0xE0 && byte(at + 1) < 0xA0) return 0;
  if (length == 3 && lead == 0xED && byte(at + 1) >= 0xA0) return 0;  // surrogates
  if (length == 4 && (lead > 0xF4 || (lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90)))
    return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (size_t length = Utf8Length(text, i); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string AnswerError(std::string_view answer) {
  std::optional<pelorin::JsonDocument> document = pelorin::JsonDocument::Parse(answer);
  if (!document || !document->Root().IsObject()) return "the engine gave no answer";
  std::optional<pelorin::JsonValue> error = document->Root().Find("error");
  if (!error) return "";
  return error->Text().empty() ? "failed" : error->Text();
}

std::string ReadableLines(const std::string& file, Frame frame, std::string_view answer, bool other_readings) {
  TOpenALPRResult result;
  try {
    result.ParseJSON(answer);
  } catch (const std::exception& e) {
    return Where(file, frame) + "  unreadable answer: " + e.what() + "\n";
  }
  if (result.Plates().empty()) return Where(file, frame) + "  no plates\n";
  std::string lines;
  for (const TOpenALPRPlate& plate : result.Plates()) {
    int32_t left = plate.Coordinates[0].X, right = left, top = plate.Coordinates[0].Y, bottom = top;
    for (const TPlatePoint& point : plate.Coordinates) {
      left = std::min(left, point.X);
      right = std::max(right, point.X);
      top = std::min(top, point.Y);
      bottom = std::max(bottom, point.Y);
    }
    lines += Where(file, frame) + "  " + plate.Plate + "  confidence " + Fixed1(plate.Confidence) + "  region " +
             (plate.Region.empty() ? "-" : plate.Region) + "  box " + std::to_string(left) + "," +
             std::to_string(top) + " " + std::to_string(right - left) + "x" + std::to_string(bottom - top) + "\n";
    if (other_readings && plate.Candidates().size() > 1) {
      lines += "    also:";
      for (size_t i = 1; i < plate.Candidates().size(); ++i) {
        lines += " " + plate.Candidates()[i].Plate() + " " + Fixed1(plate.Candidates()[i].Confidence());
      }
      lines += "\n";
    }
  }
  return lines;
}

std::string JsonLine(const std::string& file, Frame frame, std::string_view answer) {
  std::string line = "{\"file\":" + JsonString(file) + ",\"frame\":" + (frame ? std::to_string(*frame) : "null");
  const size_t open = answer.find('{');
  if (open == std::string_view::npos) return line + "}\n";
  std::string rest(answer.substr(open + 1));
  // JSON whitespace only: newlines inside strings are always escaped.
  std::replace(rest.begin(), rest.end(), '\n', ' ');
  std::replace(rest.begin(), rest.end(), '\r', ' ');
  const size_t first = rest.find_first_not_of(" \t");
  if (first != std::string::npos && rest[first] != '}') line += ",";
  return line + rest + "\n";
}

}  // namespace pelorin::read_tool
