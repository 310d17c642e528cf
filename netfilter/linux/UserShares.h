// The transparent proxy's connections counted by the user who made each program's socket: one
// user may hold only a share of what the proxy can hold, so that a user who opens connections
// without end cannot take every descriptor of the service from the others. Likewise the bytes
// the cutters collect on a user's connections come from the user's part of the collection
// budget (CollectionBudget.h), kept here while the user holds any connection. Root's connections
// are the system's and not counted: the bound keeps the users from one another, and the
// machine's own programs worked unbounded before it. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "netfilter/streams/CollectionBudget.h"

namespace netfilter {

class UserShares {
 public:
  // bound: the connections one user may hold; 0: a quarter of those the process's limit of
  // open descriptors allows, at two descriptors each. collected: the bytes a user's cutters
  // may hold together; 0: kCollectedPerUser.
  UserShares(std::size_t bound, std::size_t collected);

  enum class Answer {
    kTaken,
    kRefused,       // the user holds the bound: the first refusal since it last held fewer
    kRefusedAgain,  // another since then
  };
  // Counts a connection of the user; the users whose sockets cannot be found count as one.
  // Root's are always taken. Once taken, `collected` is the user's part of the collection
  // budget until Give (null for root's, which the service's budget alone bounds).
  Answer Take(std::optional<std::uint32_t> user, CollectionBudget*& collected);
  // A connection Take counted has ended.
  void Give(std::optional<std::uint32_t> user);

  std::size_t bound() const { return bound_; }

 private:
  static constexpr std::uint32_t kSystem = 0;

  struct Held {
    explicit Held(std::size_t collectedBound) : collected(collectedBound) {}
    std::size_t connections = 0;
    bool refused = false;  // since it last held fewer than the bound
    CollectionBudget collected;
  };

  const std::size_t bound_;
  const std::size_t collectedBound_;
  std::mutex mutex_;
  std::map<std::optional<std::uint32_t>, Held> held_;  // guarded by mutex_; users holding any
};

}  // namespace netfilter
