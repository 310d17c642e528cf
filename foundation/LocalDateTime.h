// Date-times in the form the settings store keeps them: days since 1899-12-30 in local time,
// the fraction being the time of day (before 1899-12-30 the fraction still counts forward from
// midnight, so -1.25 is 1899-12-29 06:00).
#pragma once

#include <ctime>
#include <optional>

#include "platform/Clock.h"

namespace morvane {

double ToLocalDateTime(platform::Clock::TimePoint when);
// Nothing for a value that is no date the clock can hold (the years 1678 to 2261): stored
// values are untrusted.
std::optional<platform::Clock::TimePoint> FromLocalDateTime(double dateTime);
// Seconds since the epoch as a clock time; nothing past what the clock can hold.
std::optional<platform::Clock::TimePoint> ClockTimeOf(time_t seconds);

}  // namespace morvane
