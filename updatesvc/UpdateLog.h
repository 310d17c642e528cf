// The update log, one text file a product and day that the update pass writes its downloads
// to, and the clean-up of old log files. Both run on the service thread within a pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/NumberRange.h"

namespace morvane::updatesvc {

// Appends "<date and time> - <text trimmed>" to today's update log: with the ad blocker
// present QXUpdateLogDir + "yyyymmdd.txt", else UpdateLogDir + productTag + "yyyymmdd.txt".
// A line that cannot be written is lost; raises nothing.
void LogSysComment(std::string_view text, const std::string& productTag);

// The ages a clean-up takes: up to a hundred years, far inside what the clock can hold.
inline constexpr NumberRange kCleanupDays{1, 36500};

// Deletes the files of the folder (ending in "/") last written at or before now minus `days`
// days; sub-folders and what is in them stay. A count outside kCleanupDays deletes nothing
// (debug log): a damaged setting must not empty the logs. An error ends the walk; raises
// nothing.
void Cleanup(const std::string& folder, int32_t days);

}  // namespace morvane::updatesvc
