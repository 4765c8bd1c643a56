// Conversion of the program's UTF-8 texts into the console's encoding.
#ifndef PELORIN_CONSOLE_TEXT_ENCODING_H_
#define PELORIN_CONSOLE_TEXT_ENCODING_H_

#include <iconv.h>

#include <string>
#include <string_view>

namespace pelorin::console {

// The encoding to write in, from the locale's codeset name
// (nl_langinfo(CODESET)): the plain C/POSIX locale's ASCII, or no name at
// all, means UTF-8; any other name is kept.
std::string ConsoleCodeset(std::string_view locale_codeset);

// Converts UTF-8 text into one encoding. A character the encoding lacks
// becomes '?' (one per character); bytes that are not UTF-8 become U+FFFD
// first, so '?' too in an encoding without it. Move-only; one object is used
// from one thread at a time.
class TextEncoder {
 public:
  // Throws std::system_error when the system does not know `codeset`.
  explicit TextEncoder(std::string codeset);
  ~TextEncoder();
  TextEncoder(TextEncoder&& other) noexcept;
  TextEncoder& operator=(TextEncoder&&) = delete;
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  const std::string& codeset() const { return codeset_; }
  std::string Encode(std::string_view utf8);

 private:
  std::string codeset_;
  bool passthrough_ = false;     // the target is UTF-8 itself
  iconv_t converter_ = nullptr;  // null when passthrough_
  std::string replacement_;      // '?' in the target encoding
};

// Replaces every byte sequence that is not well-formed UTF-8 with U+FFFD.
std::string SanitizeUtf8(std::string_view text);

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_TEXT_ENCODING_H_
