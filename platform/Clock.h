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

// Waits the given time. While a test has frozen the clock (SetNow), the wait only moves the
// clock on, so sequences that sleep between attempts run at once and stay in order.
void Sleep(std::chrono::milliseconds duration);

// Test control. SetNow freezes wall time at the given point; Advance moves a frozen or running
// clock; SetTickCount makes the tick counter read the given value now and run on from it.
void SetNow(TimePoint now);
void Advance(std::chrono::milliseconds by);
void SetTickCount(uint32_t tick);
void Reset();

}  // namespace platform::Clock
