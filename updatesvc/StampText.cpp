/*
 * Converts between a clock time point and the update stamps' text. StampText writes the local date
 * as month/day/year and adds the time only when it is not midnight. ParseStampText reads that same
 * form back, checks each field, and lets mktime reject days that a month does not have.
 */
#include "updatesvc/StampText.h"

#include <cstdio>
#include <ctime>

#include "foundation/DateTimeText.h"
#include "foundation/LocalDateTime.h"

namespace morvane::updatesvc {
namespace {

[[noreturn]] void NotADateTime(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

// Reads an unsigned decimal of 1 to `maxDigits` digits at the front of text.
bool ReadNumber(std::string_view& text, int maxDigits, int& value) {
  int digits = 0;
  value = 0;
  // The loop stops at maxDigits, so "123/4/2000" with a limit of 2 reads 12 and leaves "3/…", and
  // the caller's '/' check then fails.
  while (digits < maxDigits && !text.empty() && text.front() >= '0' && text.front() <= '9') {
    value = value * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++digits;
  }
  // A text that does not start with a digit gives false, and value stays 0.
  return digits > 0;
}

}  // namespace

std::string StampText(platform::Clock::TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[128];
  // tm_mon counts from 0 and tm_year from 1900, so tm_mon 0 is written as month 1.
  int length = std::snprintf(text, sizeof text, "%d/%d/%d", local.tm_mon + 1, local.tm_mday,
                             local.tm_year + 1900);
  // If every time field is zero, only the date is written; ParseStampText reads a date alone back
  // as midnight.
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    text[length++] = ' ';
    length += static_cast<int>(strftime_l(text + length, sizeof text - static_cast<size_t>(length),
                                          "%X", &local, TimeLocale()));
  }
  return std::string(text, static_cast<size_t>(length));
}

// With no time part, local keeps its zeroed hour, minute and second, so the result is midnight of
// that day.
platform::Clock::TimePoint ParseStampText(std::string_view text) {
  std::string_view rest = text;
  std::tm local{};
  int month = 0;
  int day = 0;
  int year = 0;
  if (!ReadNumber(rest, 2, month) || !rest.starts_with('/')) NotADateTime(text);
  rest.remove_prefix(1);
  if (!ReadNumber(rest, 2, day) || !rest.starts_with('/')) NotADateTime(text);
  rest.remove_prefix(1);
  // The year takes at most four digits: "1/2/20245" leaves "5", and the check that follows rejects
  // it because it is not a blank.
  if (!ReadNumber(rest, 4, year)) NotADateTime(text);
  if (!rest.empty()) {
    if (!rest.starts_with(' ')) NotADateTime(text);
    const std::string time(rest.substr(1));
    // The time is read with the same locale that StampText uses to write it, and end must reach
    // the end of the text, so anything trailing is rejected.
    const char* end = strptime_l(time.c_str(), "%X", &local, TimeLocale());
    if (end == nullptr || *end != '\0') NotADateTime(text);
  }
  // These are coarse bounds only; whether the day exists in that month is checked after mktime.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1900) NotADateTime(text);
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  local.tm_isdst = -1;
  // mktime works on a copy so that the day it normalises can be compared with the day that was
  // read.
  std::tm normalised = local;
  const std::time_t seconds = std::mktime(&normalised);
  // 2/30 would roll over into March: no such day.
  if (seconds == static_cast<std::time_t>(-1) || normalised.tm_mday != day) NotADateTime(text);
  // A year the clock cannot hold would wrap the hours since the stamp.
  const std::optional<platform::Clock::TimePoint> stamp = ClockTimeOf(seconds);
  if (!stamp) NotADateTime(text);
  return *stamp;
}

}  // namespace morvane::updatesvc
