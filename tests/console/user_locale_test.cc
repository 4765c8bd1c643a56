/*
 * Checks that the user's decimal separator and codeset are read from the environment while the
 * process itself ends up in the "C" locale, and that the stopwatch counts in 100 ns ticks. For
 * each locale row a ScopedVariable sets LC_ALL first, CaptureUserLocale then reads it, and the old
 * value returns at the end of the row.
 */
#include "console/user_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/stopwatch.h"

using namespace pelorin::console;

namespace {

// Sets one environment variable for the life of the object.
class ScopedVariable {
 public:
  // A null value unsets the variable. The old text is copied before the change, because the
  // pointer from getenv may not outlast it.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable was not set, which differs from being set to an empty string; the
  // destructor then unsets it again.
  std::optional<std::string> old_;
};

bool HasLocale(const char* name) {
  locale_t locale = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  ::freelocale(locale);
  return true;
}

TEST(CaptureUserLocale, TakesSeparatorAndEncodingThenLeavesThePlainLocale) {
  if (!HasLocale("de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  struct Row {
    const char* name;
    const char* lc_all;
    const char* separator;
    const char* codeset;
  };
  const Row rows[] = {
      {"CommaLocale", "de_DE.UTF-8", ",", "UTF-8"},
      {"PlainLocaleWritesUtf8", "C", ".", "UTF-8"},
      {"MissingLocaleActsAsPlain", "xx_XX.UTF-8", ".", "UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScopedVariable lc_all("LC_ALL", row.lc_all);
    const UserLocale user = CaptureUserLocale();
    EXPECT_EQ(user.decimal_separator, row.separator);
    EXPECT_EQ(user.codeset, row.codeset);
    // Numbers that the engine side reads or writes keep the point.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  }
}

TEST(Stopwatch, CountsInTicksOfOneHundredNanoseconds) {
  // One millisecond is 10,000 ticks, so 1,527,341 ticks are 152.7341 ms.
  EXPECT_EQ(std::chrono::duration_cast<Stopwatch::Ticks>(std::chrono::milliseconds(1)).count(), 10'000);
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(1'527'341), 152.7341);
  EXPECT_DOUBLE_EQ(TicksToMilliseconds(0), 0.0);

  // The stopwatch's span lies inside an outer span and contains an inner one.
  const auto outer_start = std::chrono::steady_clock::now();
  Stopwatch stopwatch;
  stopwatch.Start();
  const auto inner_start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - inner_start < std::chrono::milliseconds(2)) {
  }
  const auto inner = std::chrono::steady_clock::now() - inner_start;
  // Read after the inner span is closed and before the outer one is, so inner <= ticks <= outer
  // holds however long the thread is interrupted. Both bounds are cut to whole ticks the same way,
  // which keeps the order.
  const int64_t ticks = stopwatch.ElapsedTicks();
  const auto outer = std::chrono::steady_clock::now() - outer_start;
  EXPECT_GE(ticks, std::chrono::duration_cast<Stopwatch::Ticks>(inner).count());
  EXPECT_LE(ticks, std::chrono::duration_cast<Stopwatch::Ticks>(outer).count());
}

}  // namespace
