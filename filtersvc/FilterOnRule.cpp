/*
 * Filtering is in force only while it is switched on, some category is enabled, and the clock is
 * past both the unblock time and any suspension. RecomputeFilterOn also stores that decision in
 * FilterOn.
 */
#include "filtersvc/FilterOnRule.h"

#include "filtersvc/FilterServiceSettings.h"
#include "filtersvc/FilterServiceState.h"
#include "filtersvc/FilterSettingsFile.h"
#include "foundation/LoggerUDP.h"

namespace morvane {

bool FilterOnRule(platform::Clock::TimePoint now) {
  return FilterServiceSettings.BLKON() && AnyCategoryEnabled &&
         now >= FilterServiceSettings.UnBlkTime() && now >= SuspendUntil.load();
}

bool RecomputeFilterOn() {
  const bool on = FilterOnRule(platform::Clock::Now());
  FilterOn = on;
  return on;
}

}  // namespace morvane
