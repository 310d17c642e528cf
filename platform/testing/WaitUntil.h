// Waiting in process-level tests for what another process does: polls until the condition
// holds or the limit has passed, and says which.
#pragma once

#include <chrono>
#include <functional>

namespace platform::testing {

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace platform::testing
