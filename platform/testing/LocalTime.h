// A point of the clock given in local time, for tests of local time stamps and day changes.
#pragma once

#include "platform/Clock.h"

namespace platform::testing {

Clock::TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second,
                           int millisecond = 0);

}  // namespace platform::testing
