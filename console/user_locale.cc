/*
 * Takes the decimal separator and the output encoding from the environment's locale and leaves the
 * process in the "C" locale. The separator passes through ToUtf8, which falls back to SanitizeUtf8
 * when iconv cannot convert it.
 */
#include "console/user_locale.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <string_view>

#include "console/text_encoding.h"

namespace pelorin::console {

namespace {

// The locale's separator is in the locale's own encoding.
std::string ToUtf8(const std::string& text, const std::string& codeset) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  iconv_t converter = iconv_open("UTF-8", codeset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return SanitizeUtf8(text);
  // Four bytes of output for each byte of input and some spare let a single iconv call do without
  // a refill loop; if it still fell short, the fallback below would apply.
  std::string out(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* target = out.data();
  size_t target_left = out.size();
  const size_t done = iconv(converter, &in, &in_left, &target, &target_left);
  iconv_close(converter);
  if (done == static_cast<size_t>(-1)) return SanitizeUtf8(text);
  out.resize(out.size() - target_left);
  return out;
}

}  // namespace

UserLocale CaptureUserLocale() {
  UserLocale user;
  if (std::setlocale(LC_ALL, "") != nullptr) {
    const std::string codeset = nl_langinfo(CODESET);
    user.codeset = ConsoleCodeset(codeset);
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr && *conventions->decimal_point != '\0') {
      // Takes the locale's raw codeset, not user.codeset, which ConsoleCodeset may have changed to
      // UTF-8.
      user.decimal_separator = ToUtf8(conventions->decimal_point, codeset);
    }
  }
  // Must come last: nl_langinfo and localeconv describe the current locale, and this call may
  // overwrite what they point to.
  std::setlocale(LC_ALL, "C");
  return user;
}

}  // namespace pelorin::console
