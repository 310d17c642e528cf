// The weekly master schedule, `MSTTM`: the hours in which filtered connections may be made at
// all. The settings keep its text; the week made from it is kept here, made again only when
// the text has changed, so that a connection costs one look at a cell.
#pragma once

#include "platform/Clock.h"

namespace morvane {

// Whether the master schedule, as last read from the settings, allows the hour of the week
// that the local time `when` falls in. Any thread.
bool MasterScheduleAllows(platform::Clock::TimePoint when);

}  // namespace morvane
