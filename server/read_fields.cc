#include "server/read_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace pelorin::server {
namespace {

bool WholeNumber(std::string_view text, int64_t low, int64_t high, int64_t* out) {
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < low || number > high) {
    return false;
  }
  *out = number;
  return true;
}

std::string Shown(const std::string& value) {
  // Values are echoed back in the error; a long one is cut.
  return value.size() <= 40 ? value : value.substr(0, 40) + "...";
}

}  // namespace

bool ReadFieldParser::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool ReadFieldParser::Add(const std::string& name, const std::string& value) {
  if (!error_.empty()) return false;
  static const char* const kKnown[] = {"country", "topn", "detect_region", "default_region", "roi"};
  if (std::find_if(std::begin(kKnown), std::end(kKnown), [&](const char* known) { return name == known; }) ==
      std::end(kKnown)) {
    return Fail("unknown field '" + Shown(name) +
                "' (known: country, topn, detect_region, default_region, roi; the picture is the body or the "
                "form field 'image')");
  }
  if (!seen_.insert(name).second) return Fail("field '" + name + "' given twice");

  if (name == "country") {
    if (std::find(countries_.begin(), countries_.end(), value) == countries_.end()) {
      std::string known;
      for (const std::string& country : countries_) known += (known.empty() ? "" : ", ") + country;
      return Fail("country '" + Shown(value) + "' is not one of " + known);
    }
    fields_.country = value;
  } else if (name == "topn") {
    int64_t topn = 0;
    if (!WholeNumber(value, 1, 100, &topn)) return Fail("topn '" + Shown(value) + "' is not a whole number 1..100");
    fields_.topn = static_cast<int>(topn);
  } else if (name == "detect_region") {
    if (value == "1" || value == "true" || value == "yes" || value == "on") {
      fields_.detect_region = true;
    } else if (value == "0" || value == "false" || value == "no" || value == "off") {
      fields_.detect_region = false;
    } else {
      return Fail("detect_region '" + Shown(value) + "' is not true or false");
    }
  } else if (name == "default_region") {
    const bool plain = std::all_of(value.begin(), value.end(), [](unsigned char c) {
      return std::isalnum(c) != 0 || c == '-' || c == '_';
    });
    if (value.size() > 16 || !plain) {
      return Fail("default_region '" + Shown(value) + "' is not a region code (letters, digits, - and _, 16 at most)");
    }
    fields_.default_region = value;
  } else {  // roi
    int64_t numbers[4] = {};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t comma = value.find(',', start);
      if ((i < 3) != (comma != std::string::npos)) {
        return Fail("roi '" + Shown(value) + "' is not x,y,width,height");
      }
      const std::string_view part = std::string_view(value).substr(start, i < 3 ? comma - start : std::string::npos);
      if (!WholeNumber(part, i < 2 ? 0 : 1, INT32_MAX, &numbers[i])) {
        return Fail("roi '" + Shown(value) + "': x and y must be whole numbers from 0, width and height from 1");
      }
      start = comma + 1;
    }
    fields_.region = {static_cast<int32_t>(numbers[0]), static_cast<int32_t>(numbers[1]),
                      static_cast<int32_t>(numbers[2]), static_cast<int32_t>(numbers[3])};
  }
  return true;
}

BodyKind KindOfBody(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* const kPictures[] = {"image/jpeg", "image/jpg", "image/pjpeg", "image/png",
                                          "image/bmp",  "image/x-bmp", "image/x-ms-bmp"};
  for (const char* picture : kPictures) {
    if (type == picture) return BodyKind::kPicture;
  }
  if (type == "multipart/form-data") return BodyKind::kMultipart;
  return BodyKind::kUnsupported;
}

}  // namespace pelorin::server
