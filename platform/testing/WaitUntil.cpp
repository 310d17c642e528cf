/*
 * Polls the condition every 20 ms until it holds or the limit passes.
 */
#include "platform/testing/WaitUntil.h"

#include <thread>

namespace platform::testing {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (done()) return true;
  }
  // A last check covers the final sleep and a zero limit, where the loop body never runs.
  return done();
}

}  // namespace platform::testing
