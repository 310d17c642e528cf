// Whether filtering is in force: `BLKON` on, at least one category of the user's settings on,
// and neither the control panel's suspension (`UnBlkTime`) nor the suspend command
// (`SuspendUntil`) running now. The start, the connect requests and the timers recompute it;
// every other reader takes FilterOn as it was last set.
#pragma once

#include "platform/Clock.h"

namespace morvane {

// `BLKON` on and no suspension running at `now`: the rule less the user's categories, for
// before the lists are loaded. Any thread.
bool FilteringSwitchedOn(platform::Clock::TimePoint now);

// The rule at `now`, from the `BLKON` and `UnBlkTime` last read (ReadSuspendState), the
// settings in force and the suspend command's end. Any thread.
bool FilterOnRule(platform::Clock::TimePoint now);

// FilterOn := the rule now; returns the value set. Any thread.
bool RecomputeFilterOn();

}  // namespace morvane
