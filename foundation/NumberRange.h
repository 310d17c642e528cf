// Numbers that come from a datagram or from the settings store and then take part in time
// arithmetic (minutes, days, hours, periods). Such a number is checked against its bounds
// before any arithmetic: outside them it is refused whole, never clamped or wrapped, and the
// refusal is written to the debug log, so a stray or hostile value cannot turn a short span
// into years.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

struct NumberRange {
  int32_t low;
  int32_t high;
};

// The value when low <= value <= high; otherwise nothing, with a debug-log line naming `what`.
// Safe from any thread; never raises.
std::optional<int32_t> InRange(std::string_view what, int32_t value, NumberRange range);

}  // namespace morvane
