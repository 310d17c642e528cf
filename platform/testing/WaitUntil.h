// Waiting in process-level tests for what another process does: polls until the condition
// holds or the limit has passed, and says which.
#pragma once

#include <chrono>
#include <functional>

namespace platform::testing {

bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Exit codes of a service program's "/query /silent": the service's state + 1.
inline constexpr int kQueryNotInstalled = 2;
inline constexpr int kQueryStopped = 3;
inline constexpr int kQueryStarting = 4;
inline constexpr int kQueryStopping = 5;
inline constexpr int kQueryRunning = 6;

}  // namespace platform::testing
