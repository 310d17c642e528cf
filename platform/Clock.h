// The one clock of every program: wall time, the millisecond tick counter and the steady time
// that timers count by. Tests move it so that schedules, midnight resets, timers and time-outs
// are tested without waiting. Thread-safe: any thread may read or set it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform::Clock {

using TimePoint = std::chrono::system_clock::time_point;
using SteadyTimePoint = std::chrono::steady_clock::time_point;

TimePoint Now();
// Milliseconds since an arbitrary start, wrapping at 2^32 as the Windows tick counter does.
uint32_t TickCount();
// Time that only moves forward, at the pace of real time, for timers: a change of the wall
// time (by the machine's owner, or by SetNow) does not move it. It stands still while the wall
// time is frozen, and Advance moves it.
SteadyTimePoint SteadyNow();

// Waits the given time. While a test has frozen the clock (SetNow), the wait only moves the
// clock on, so sequences that sleep between attempts run at once and stay in order.
void Sleep(std::chrono::milliseconds duration);

// Test control. SetNow freezes wall time at the given point; Advance moves a frozen or running
// clock; SetTickCount makes the tick counter read the given value now and run on from it.
void SetNow(TimePoint now);
void Advance(std::chrono::milliseconds by);
void SetTickCount(uint32_t tick);
void Reset();
// True from SetNow until Reset.
bool Frozen();

// Calls `moved` on the thread that moves the clock, after every SetNow, Advance (a Sleep on a
// frozen clock too) and Reset, until Unwatch. It must be short and must not move the clock.
using WatchId = uint64_t;
WatchId Watch(std::function<void()> moved);
// Once it returns, `moved` is not running and is never called again.
void Unwatch(WatchId id);

}  // namespace platform::Clock
