/*
 * Counts collected bytes against a bound with a lock-free compare-and-swap. It also ties each
 * collected object's count to the service's budget and to an optional per-user budget. A
 * CollectedShare grows only through Cover, and gives everything back at once in Release, on move
 * assignment and on destruction.
 */
#include "netfilter/streams/CollectionBudget.h"

#include <utility>

namespace netfilter {

bool CollectionBudget::Take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    // Comparing against bound_ minus used keeps the sum from wrapping. When the exchange fails,
    // used is reloaded and the test runs again.
    if (bytes > bound_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void CollectionBudget::Give(std::size_t bytes) {
  used_.fetch_sub(bytes);
}

CollectionBudget& CollectedBytes() {
  static CollectionBudget budget(kCollectedBound);
  return budget;
}

CollectedShare::CollectedShare(CollectedShare&& other) noexcept
    : held_(std::exchange(other.held_, 0)), user_(std::exchange(other.user_, nullptr)) {}

CollectedShare& CollectedShare::operator=(CollectedShare&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = std::exchange(other.held_, 0);
    user_ = std::exchange(other.user_, nullptr);
  }
  return *this;
}

bool CollectedShare::Cover(std::size_t bytes, CollectionBudget* user) {
  if (bytes <= held_) return true;
  const std::size_t more = bytes - held_;
  // Only the growth past held_ is taken: a share of 100 covering 150 takes 50 from each budget. If
  // the service refuses, the user's 50 goes back.
  if (user && !user->Take(more)) return false;
  if (!CollectedBytes().Take(more)) {
    if (user) user->Give(more);
    return false;
  }
  held_ = bytes;
  user_ = user;
  return true;
}

void CollectedShare::Release() {
  if (held_ == 0) return;
  CollectedBytes().Give(held_);
  if (user_) user_->Give(held_);
  held_ = 0;
  user_ = nullptr;
}

}  // namespace netfilter
