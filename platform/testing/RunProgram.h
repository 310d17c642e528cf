// Runs a built program as a separate process, without a shell, and collects what it wrote:
// for process-level tests. The child gets this process's environment (MORVANE_ROOT included)
// plus the extra variables given.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

struct ProgramResult {
  int exitCode = -1;      // the exit status; 128 + N when signal N ended it; -1 when not run
  bool timedOut = false;  // killed after the time limit
  std::string output;     // standard output
  std::string errors;     // standard error
  std::chrono::milliseconds elapsed{0};
};

// A program of the build (MORVANE_BIN_DIR) by its name, or a path holding "/".
std::string ProgramPath(const std::string& program);

ProgramResult RunProgram(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {},
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60));

}  // namespace platform::testing
