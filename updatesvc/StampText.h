// The update stamps `UPF` and `UPC` as the settings store keeps them: the date as "m/d/yyyy"
// and, unless the time is exactly midnight, a blank and the time of day in the locale's long
// time format (as the running account's locale writes it: 24-hour "13:05:09" in the C locale,
// "1:05:09 PM" where it is a 12-hour one).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace morvane::updatesvc {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string StampText(platform::Clock::TimePoint when);
// The local time a stamp names, to the second. Raises EConvertError "'<text>' is not a valid
// date and time" for a text that is not one, or for a year the clock cannot hold (past 2261).
platform::Clock::TimePoint ParseStampText(std::string_view text);

}  // namespace morvane::updatesvc
