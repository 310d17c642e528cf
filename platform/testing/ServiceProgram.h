// A service program of the build, driven as the control panel and an administrator drive it:
// through its command line, under the test's private machine root (MORVANE_ROOT).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/RunProgram.h"

namespace platform::testing {

// Exit codes of a service program's "/query /silent": the service's state + 1.
inline constexpr int kQueryNotInstalled = 2;
inline constexpr int kQueryStopped = 3;
inline constexpr int kQueryStarting = 4;
inline constexpr int kQueryStopping = 5;
inline constexpr int kQueryRunning = 6;

class ServiceProgram {
 public:
  // `program` as RunProgram takes it, `serviceName` as the service manager records it; every
  // run gets the extra environment.
  ServiceProgram(std::string program, std::string serviceName,
                 std::vector<std::pair<std::string, std::string>> environment = {});

  ProgramResult Run(const std::vector<std::string>& args) const;
  // The exit code of "/query /silent": one of the kQuery codes.
  int Query() const;
  // Polls Query until it gives `expected` or the limit has passed; whether it did.
  bool WaitForQuery(int expected, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The service process the manager records; 0 when there is none.
  pid_t ServicePid() const;
  // The event log whole, each note of a stop signal that some process sent to this service
  // replaced by "stop\n", so that a test compares it without knowing the senders.
  std::string EventLogWithStopsMarked() const;

 private:
  std::string program_;
  std::string serviceName_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

}  // namespace platform::testing
