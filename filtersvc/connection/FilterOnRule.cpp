#include "filtersvc/connection/FilterOnRule.h"

#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/service/FilterServiceSettings.h"
#include "filtersvc/service/FilterServiceState.h"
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
