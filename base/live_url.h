// Which inputs are live cameras: rtsp, rtsps, http and https URLs, read at
// their own pace (frames a reader cannot keep up with are dropped), unlike
// files, whose every frame is read.
#ifndef PELORIN_BASE_LIVE_URL_H_
#define PELORIN_BASE_LIVE_URL_H_

#include <cctype>
#include <string>
#include <string_view>

namespace pelorin {

inline bool IsLiveUrl(std::string_view input) {
  const size_t end = input.find("://");
  if (end == std::string_view::npos) return false;
  std::string scheme;
  for (const char c : input.substr(0, end)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "rtsp" || scheme == "rtsps" || scheme == "http" || scheme == "https";
}

}  // namespace pelorin

#endif  // PELORIN_BASE_LIVE_URL_H_
