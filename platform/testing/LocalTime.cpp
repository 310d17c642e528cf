/*
 * Converts calendar fields in the local time zone to a Clock time point through mktime, then adds
 * milliseconds, since std::tm has no field for them.
 */
#include "platform/testing/LocalTime.h"

#include <ctime>

namespace platform::testing {

Clock::TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies on that date.
  local.tm_isdst = -1;
  return Clock::TimePoint(std::chrono::seconds(std::mktime(&local))) +
         std::chrono::milliseconds(millisecond);
}

}  // namespace platform::testing
