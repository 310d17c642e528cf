/*
 * Formats a time point as local date and time with strftime_l, using one LC_TIME locale made on
 * first use and kept for the program's life.
 */
#include "foundation/DateTimeText.h"

#include <ctime>

namespace morvane {

locale_t TimeLocale() {
  static const locale_t locale = [] {
    locale_t chosen = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return chosen != static_cast<locale_t>(0)
               ? chosen
               : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

std::string DateTimeToStr(platform::Clock::TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[128];
  // A result longer than 127 bytes makes strftime_l return 0, so the string comes back empty.
  const size_t length = strftime_l(text, sizeof text, "%x %X", &local, TimeLocale());
  return std::string(text, length);
}

}  // namespace morvane
