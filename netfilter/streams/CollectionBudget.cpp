#include "netfilter/streams/CollectionBudget.h"

#include <utility>

namespace netfilter {

bool CollectionBudget::Take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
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
    : held_(std::exchange(other.held_, 0)) {}

CollectedShare& CollectedShare::operator=(CollectedShare&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool CollectedShare::Cover(std::size_t bytes) {
  if (bytes <= held_) return true;
  if (!CollectedBytes().Take(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

void CollectedShare::Release() {
  if (held_ != 0) CollectedBytes().Give(std::exchange(held_, 0));
}

}  // namespace netfilter
