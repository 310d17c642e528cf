// The bytes that the cutters of the whole service hold in objects they collect, against one
// bound: many connections together must not grow the service without end, though each object
// stays within kMaxCollected. Only bytes that have arrived count, never a length a head
// declares. A user's connections together hold no more than a user's part of it, so that one
// user cannot starve the others. An object whose share cannot grow closes its connection.
#pragma once

#include <atomic>
#include <cstddef>

namespace netfilter {

// Far above what the pages and mails being judged at one time hold.
inline constexpr std::size_t kCollectedBound = 512 * 1024 * 1024;
// A user's part: a quarter, as a user may hold a quarter of the proxy's connections.
inline constexpr std::size_t kCollectedPerUser = kCollectedBound / 4;

// Any thread: every cutter takes and gives back through its shares.
class CollectionBudget {
 public:
  explicit CollectionBudget(std::size_t bound) : bound_(bound) {}
  // False, with nothing taken, when the bytes would pass the bound.
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes);
  std::size_t used() const { return used_.load(); }
  std::size_t bound() const { return bound_; }

 private:
  const std::size_t bound_;
  std::atomic<std::size_t> used_{0};
};

// The service's budget, bound kCollectedBound. A user's part is a budget of its own, held by
// whoever counts the user's connections.
CollectionBudget& CollectedBytes();

// One object's part of the budget, held by the cutter that collects it and given back when
// the object is handed out or dropped.
class CollectedShare {
 public:
  CollectedShare() = default;
  CollectedShare(CollectedShare&& other) noexcept;
  CollectedShare& operator=(CollectedShare&& other) noexcept;
  ~CollectedShare() { Release(); }

  // Makes the share at least `bytes`, of the service's budget and of the user's part (null
  // for a user bound by the service's alone, the same on every call until Release); false,
  // with nothing more taken, when either cannot give that much.
  bool Cover(std::size_t bytes, CollectionBudget* user);
  void Release();

 private:
  std::size_t held_ = 0;
  CollectionBudget* user_ = nullptr;  // outlives the share
};

}  // namespace netfilter
