#include "filtersvc/mail/MailCounter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <numeric>

#include "platform/Clock.h"

namespace morvane {
namespace {

constexpr int64_t kSlots = 60;

struct TMailSlots {
  std::array<uint32_t, kSlots> counts{};
  int64_t lastMinute = 0;  // minutes since the epoch of the last move
};

std::mutex slotsMutex;
TMailSlots slots;  // guarded by slotsMutex

size_t SlotOf(int64_t minute) {
  return static_cast<size_t>(((minute % kSlots) + kSlots) % kSlots);
}

// slotsMutex held.
int64_t MoveOn() {
  const int64_t now =
      std::chrono::floor<std::chrono::minutes>(platform::Clock::Now()).time_since_epoch().count();
  if (now < slots.lastMinute) {
    // The clock went back: only the minute now begun is known to be stale.
    slots.counts[SlotOf(now)] = 0;
  } else {
    const int64_t first = std::max(slots.lastMinute + 1, now - kSlots + 1);
    for (int64_t minute = first; minute <= now; ++minute) slots.counts[SlotOf(minute)] = 0;
  }
  slots.lastMinute = now;
  return now;
}

}  // namespace

void AddMailCount(int32_t n) {
  std::lock_guard lock(slotsMutex);
  slots.counts[SlotOf(MoveOn())] += static_cast<uint32_t>(n);
}

int64_t GetMailCountLastHour() {
  std::lock_guard lock(slotsMutex);
  MoveOn();
  return std::accumulate(slots.counts.begin(), slots.counts.end(), int64_t{0});
}

void ResetMailCounter() {
  std::lock_guard lock(slotsMutex);
  slots.counts.fill(0);
}

}  // namespace morvane
