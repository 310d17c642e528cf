#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace platform::Clock {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Offsets from the real clocks, in milliseconds; frozen wall time when wallFrozen is set.
std::atomic<int64_t> wallOffsetMs{0};
std::atomic<bool> wallFrozen{false};
std::atomic<int64_t> frozenWallMs{0};
std::atomic<int64_t> tickOffsetMs{0};

int64_t RealWallMs() {
  return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t RealTickMs() {
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TimePoint Now() {
  int64_t ms = wallFrozen ? frozenWallMs.load() : RealWallMs() + wallOffsetMs.load();
  return TimePoint(milliseconds(ms));
}

uint32_t TickCount() {
  return static_cast<uint32_t>(RealTickMs() + tickOffsetMs.load());
}

void Sleep(milliseconds duration) {
  if (wallFrozen) {
    Advance(duration);
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void SetNow(TimePoint now) {
  frozenWallMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
  wallFrozen = true;
}

void Advance(milliseconds by) {
  if (wallFrozen) {
    frozenWallMs += by.count();
  } else {
    wallOffsetMs += by.count();
  }
  tickOffsetMs += by.count();
}

void SetTickCount(uint32_t tick) {
  tickOffsetMs = static_cast<int64_t>(tick) - RealTickMs();
}

void Reset() {
  wallFrozen = false;
  wallOffsetMs = 0;
  tickOffsetMs = 0;
}

}  // namespace platform::Clock
