#include "netfilter/linux/UserShares.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace netfilter {
namespace {

std::size_t QuarterOfTheDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  // Clamped first: "no limit" is the largest number there is.
  constexpr rlim_t kMost = 1 << 24;
  return std::max<std::size_t>(1, std::min(limit.rlim_cur, kMost) / 2 / 4);
}

}  // namespace

UserShares::UserShares(std::size_t bound, std::size_t collected)
    : bound_(bound != 0 ? bound : QuarterOfTheDescriptors()),
      collectedBound_(collected != 0 ? collected : kCollectedPerUser) {}

UserShares::Answer UserShares::Take(std::optional<std::uint32_t> user,
                                    CollectionBudget*& collected) {
  collected = nullptr;
  if (user == kSystem) return Answer::kTaken;
  std::lock_guard lock(mutex_);
  // A node of the map: the budget stays where it is while the user holds a connection.
  Held& held = held_.try_emplace(user, collectedBound_).first->second;
  if (held.connections < bound_) {
    ++held.connections;
    collected = &held.collected;
    return Answer::kTaken;
  }
  return std::exchange(held.refused, true) ? Answer::kRefusedAgain : Answer::kRefused;
}

void UserShares::Give(std::optional<std::uint32_t> user) {
  if (user == kSystem) return;
  std::lock_guard lock(mutex_);
  auto found = held_.find(user);
  if (found == held_.end()) return;
  Held& held = found->second;
  held.refused = false;
  if (--held.connections == 0) held_.erase(found);
}

}  // namespace netfilter
