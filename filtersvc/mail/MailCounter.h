// The mails sent in the last hour, counted per minute in 60 slots, for the count that every
// sent mail carries in its header. Any thread: the mail filter adds on the driver's threads
// while the service's second timer moves the minutes on.
#pragma once

#include <cstdint>

namespace morvane {

// Adds n to the current minute's slot, after clearing the slots of every minute begun since
// the last call (all of them after an hour or more), so that no slot holds mails older than
// an hour however long no one called.
void AddMailCount(int32_t n);
// The sum of the slots, once the minutes begun since the last call are cleared.
int64_t GetMailCountLastHour();
// Every slot 0.
void ResetMailCounter();

}  // namespace morvane
