/*
 * Evaluates the filtering rule and stores the result in FilterOn.
 */
#include "filtersvc/connection/FilterOnRule.h"

#include "filtersvc/lists/FilterStore.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "foundation/LoggerUDP.h"

namespace morvane {

bool FilteringSwitchedOn(platform::Clock::TimePoint now) {
  return FilterServiceSettings.BLKON() && now >= FilterServiceSettings.UnBlkTime() &&
         now >= SuspendUntil.load();
}

bool FilterOnRule(platform::Clock::TimePoint now) {
  return FilteringSwitchedOn(now) && FilterStore.Read().Settings().AnyCategoryEnabled;
}

// Sets FilterOn but returns the local result, so the caller sees its own computation even if
// another thread changes the flag meanwhile.
bool RecomputeFilterOn() {
  const bool on = FilterOnRule(platform::Clock::Now());
  FilterOn = on;
  return on;
}

}  // namespace morvane
