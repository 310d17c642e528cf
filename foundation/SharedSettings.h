// The values under the settings key that two programs share: one writes what another obeys.
// Each is declared here once, with its encoding and default.
#pragma once

#include <array>

#include "foundation/Setting.h"

namespace morvane::shared {

// A weekly schedule text of 168 "1": every hour allowed.
inline constexpr auto kEveryHour = [] {
  std::array<char, 169> text{};
  for (size_t hour = 0; hour < 168; ++hour) text[hour] = '1';
  return text;
}();

// The filter service reloads the settings files and lists at its next look (the control
// panel's Apply, a finished update pass), then clears it.
inline constexpr BoolSetting RLD{"RLD", false};
// The master schedule: in an hour holding "0" every new connection of every user is refused.
inline constexpr TextSetting MSTTM{"MSTTM", kEveryHour.data()};
// "" no rule; "AD;US" these countries refused; "!=AD;US" only these countries allowed.
inline constexpr TextSetting CountryList{"CountryList", ""};
// Filtering rests until this local time.
inline constexpr DateTimeSetting UnBlkTime{"UnBlkTime"};
// Filtering on: cleared while the administrator has stopped the filter service.
inline constexpr BoolSetting BLKON{"BLKON", true};
inline constexpr BoolSetting BLKSSL{"BLKSSL", true};
inline constexpr BoolSetting LOGALL{"LOGALL", false};
inline constexpr IntSetting NetWaitTime{"NetWaitTime", 30};
// Today's counters of the filter service.
inline constexpr ScrambledIntSetting STA{"STA", 0};
inline constexpr ScrambledIntSetting STB{"STB", 0};
// The update service: its interval in hours, the force level of its next pass, the number of
// lists the last pass installed.
inline constexpr ScrambledIntSetting NextUpdate{"NextUpdate", 24};
inline constexpr ScrambledIntSetting UN{"UN", 1};
inline constexpr IntSetting LUNUM{"LUNUM", 0};

}  // namespace morvane::shared
