// The fields of a read request (query or form): which engine options to read
// the picture with, each checked so that a bad one is a clear 400.
#ifndef PELORIN_SERVER_READ_FIELDS_H_
#define PELORIN_SERVER_READ_FIELDS_H_

#include <climits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pelorin/alpr_c_api.h"

namespace pelorin::server {

struct ReadFields {
  std::string country;
  int topn = 10;
  bool detect_region = false;
  std::string default_region;  // none when empty
  TAlprCRegionOfInterest region{0, 0, INT32_MAX, INT32_MAX};  // the whole picture
};

// Takes fields one at a time; the first fault is kept and later fields are
// ignored.
class ReadFieldParser {
 public:
  ReadFieldParser(std::vector<std::string> countries, ReadFields defaults)
      : countries_(std::move(countries)), fields_(std::move(defaults)) {}

  // False, with error() set, when the field is unknown, given twice or its
  // value is bad.
  bool Add(const std::string& name, const std::string& value);
  const std::string& error() const { return error_; }
  const ReadFields& fields() const { return fields_; }

 private:
  bool Fail(std::string message);

  std::vector<std::string> countries_;
  ReadFields fields_;
  std::set<std::string> seen_;
  std::string error_;
};

// How the body of a read request holds its picture.
enum class BodyKind { kPicture, kMultipart, kUnsupported };

// From the Content-Type header: image/jpeg, image/png, image/bmp (and their
// common aliases) are a picture; multipart/form-data a form. Parameters and
// case do not matter.
BodyKind KindOfBody(std::string_view content_type);

}  // namespace pelorin::server

#endif  // PELORIN_SERVER_READ_FIELDS_H_
