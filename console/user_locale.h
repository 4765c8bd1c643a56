// The user's regional settings as the console program needs them, taken
// once at start.
#ifndef PELORIN_CONSOLE_USER_LOCALE_H_
#define PELORIN_CONSOLE_USER_LOCALE_H_

#include <string>

namespace pelorin::console {

struct UserLocale {
  std::string decimal_separator = ".";  // UTF-8
  std::string codeset = "UTF-8";        // the encoding to write in
};

// Reads the locale that the environment selects (LANG, LC_ALL, ...), then
// puts the process back to the "C" locale, so that the engine and the number
// reading in the binding never see a comma as decimal point. An environment
// naming a locale the system lacks gives the "C" locale's settings.
UserLocale CaptureUserLocale();

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_USER_LOCALE_H_
