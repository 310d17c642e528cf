// The one clock of every program: wall time and the millisecond tick counter. Tests move it
// so that schedules, midnight resets, timers and time-outs are tested without waiting.
// Thread-safe: any thread may read or set it.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::Clock {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint Now();
// Milliseconds since an arbitrary start, wrapping at 2^32 as the Windows tick counter does.
uint32_t TickCount();

// Test control. SetNow freezes wall time at the given point; Advance moves a frozen or running
// clock; SetTickCount makes the tick counter read the given value now and run on from it.
void SetNow(TimePoint now);
void Advance(std::chrono::milliseconds by);
void SetTickCount(uint32_t tick);
void Reset();

}  // namespace platform::Clock
