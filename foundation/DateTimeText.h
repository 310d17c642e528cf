// A moment as the filter service's log lines show it: the system's short date and long time.
#pragma once

#include <locale.h>

#include <string>

#include "platform/Clock.h"

namespace morvane {

// Local date and time in the running account's locale ("%x %X"), such as "03/14/25 13:05:09" in
// the C locale.
std::string DateTimeToStr(platform::Clock::TimePoint when);

// The running account's time formats (LC_TIME of its environment, else the C locale's), set up
// once: the locale of a running program does not change.
locale_t TimeLocale();

}  // namespace morvane
