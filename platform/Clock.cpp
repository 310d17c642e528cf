#include "platform/Clock.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace platform::Clock {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Offsets from the real clocks, in milliseconds; frozen wall and steady time when wallFrozen
// is set.
std::atomic<int64_t> wallOffsetMs{0};
std::atomic<bool> wallFrozen{false};
std::atomic<int64_t> frozenWallMs{0};
std::atomic<int64_t> tickOffsetMs{0};
std::atomic<int64_t> steadyOffsetMs{0};
std::atomic<int64_t> frozenSteadyMs{0};

// The watchers, called under the mutex, so that Unwatch can wait for a call under way.
std::mutex watchersMutex;
std::map<WatchId, std::function<void()>> watchers;  // guarded by watchersMutex
WatchId nextWatchId = 1;                            // guarded by watchersMutex

int64_t RealWallMs() {
  return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t RealTickMs() {
  return duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t SteadyMs() {
  return wallFrozen ? frozenSteadyMs.load() : RealTickMs() + steadyOffsetMs.load();
}

void TellWatchers() {
  std::lock_guard lock(watchersMutex);
  for (const auto& [id, moved] : watchers) moved();
}

}  // namespace

TimePoint Now() {
  int64_t ms = wallFrozen ? frozenWallMs.load() : RealWallMs() + wallOffsetMs.load();
  return TimePoint(milliseconds(ms));
}

uint32_t TickCount() {
  return static_cast<uint32_t>(RealTickMs() + tickOffsetMs.load());
}

SteadyTimePoint SteadyNow() {
  return SteadyTimePoint(milliseconds(SteadyMs()));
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
  if (!wallFrozen) frozenSteadyMs = SteadyMs();
  wallFrozen = true;
  TellWatchers();
}

void Advance(milliseconds by) {
  if (wallFrozen) {
    frozenWallMs += by.count();
    frozenSteadyMs += by.count();
  } else {
    wallOffsetMs += by.count();
    steadyOffsetMs += by.count();
  }
  tickOffsetMs += by.count();
  TellWatchers();
}

void SetTickCount(uint32_t tick) {
  tickOffsetMs = static_cast<int64_t>(tick) - RealTickMs();
}

void Reset() {
  // Steady time runs on from where it stood: it never goes back.
  if (wallFrozen) steadyOffsetMs = frozenSteadyMs - RealTickMs();
  wallFrozen = false;
  wallOffsetMs = 0;
  tickOffsetMs = 0;
  TellWatchers();
}

bool Frozen() {
  return wallFrozen;
}

WatchId Watch(std::function<void()> moved) {
  std::lock_guard lock(watchersMutex);
  const WatchId id = nextWatchId++;
  watchers.emplace(id, std::move(moved));
  return id;
}

void Unwatch(WatchId id) {
  std::lock_guard lock(watchersMutex);
  watchers.erase(id);
}

}  // namespace platform::Clock
