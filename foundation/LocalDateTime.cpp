/*
 * Converts between clock time points and the stored day-number form through the local time zone.
 * ToLocalDateTime splits a time into local calendar fields with localtime_r and counts days from
 * the zero date plus the time of day as a fraction. FromLocalDateTime rebuilds the local fields
 * and lets mktime turn them back into seconds, which ClockTimeOf bounds to what the clock can
 * hold.
 */
#include "foundation/LocalDateTime.h"

#include <cmath>
#include <ctime>

namespace morvane {
namespace {

using namespace std::chrono;

constexpr sys_days kDateTimeZero = sys_days{year{1899} / December / 30};
constexpr double kMsPerDay = 86400000.0;
// 0001-01-01 and 9999-12-31 as day numbers: the calendar arithmetic below stays sound within.
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958465.0;
// A time point counts nanoseconds in 64 bits.
constexpr int64_t kLimitSeconds =
    duration_cast<seconds>(platform::Clock::TimePoint::duration::max()).count() - 1;

}  // namespace

double ToLocalDateTime(platform::Clock::TimePoint when) {
  const int64_t ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  // Floors toward minus infinity for times before the epoch: ms = -1 gives -1 s, so msOfSecond is
  // 999 and stays within 0..999.
  const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((999 - ms) / 1000));
  const int64_t msOfSecond = ms - static_cast<int64_t>(seconds) * 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  const sys_days date{year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                      day{static_cast<unsigned>(local.tm_mday)}};
  const double dayNumber = static_cast<double>((date - kDateTimeZero).count());
  const double fraction =
      ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec + msOfSecond / 1000.0) / 86400.0;
  // Before the zero date the fraction is taken off, so 1899-12-29 at 06:00 (day -1, fraction 0.25)
  // gives -1.25.
  return dayNumber < 0 ? dayNumber - fraction : dayNumber + fraction;
}

std::optional<platform::Clock::TimePoint> FromLocalDateTime(double dateTime) {
  // Out-of-range, NaN and infinite values are refused before any cast or calendar step.
  if (!std::isfinite(dateTime) || dateTime < kFirstDay || dateTime >= kLastDay + 1) {
    return std::nullopt;
  }
  const double wholeDays = std::trunc(dateTime);
  // The fraction is taken by magnitude to match the negative form: -1.25 gives day -1 and 21600000
  // ms, 06:00.
  int64_t msOfDay = std::llround(std::fabs(dateTime - wholeDays) * kMsPerDay);
  // Rounding a fraction just under 1 can reach a whole day, which would roll into the next date;
  // it is held at the day's last millisecond.
  if (msOfDay >= static_cast<int64_t>(kMsPerDay)) msOfDay = static_cast<int64_t>(kMsPerDay) - 1;
  const year_month_day date{kDateTimeZero + days{static_cast<int64_t>(wholeDays)}};
  std::tm local{};
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = static_cast<int>(msOfDay / 3600000);
  local.tm_min = static_cast<int>(msOfDay / 60000 % 60);
  local.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
  // Lets mktime decide whether daylight saving applies on that date.
  local.tm_isdst = -1;
  const std::optional<platform::Clock::TimePoint> second = ClockTimeOf(std::mktime(&local));
  if (!second) return std::nullopt;
  return *second + milliseconds(msOfDay % 1000);
}

std::optional<platform::Clock::TimePoint> ClockTimeOf(time_t seconds) {
  if (seconds > kLimitSeconds || seconds < -kLimitSeconds) return std::nullopt;
  return platform::Clock::TimePoint(std::chrono::seconds(seconds));
}

}  // namespace morvane
