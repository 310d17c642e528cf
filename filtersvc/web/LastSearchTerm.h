// The last search term met on any connection, so that a term searched again is logged once.
// Shared by the response filter's calls on every thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace morvane {

class TLastSearchTerm {
 public:
  // Makes the term the last one; true when it differs from the one before, letters folded.
  // One step, so the same term met on two connections at once counts as new only once.
  bool Replace(std::string_view Term);
  std::string Get() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::string term_;  // guarded by mutex_
};

// Empty at start.
extern TLastSearchTerm LastSearchTerm;

}  // namespace morvane
