// The outcome of a query of the machine: the value, or an errno-style code with the system's
// text for it. Queries report failures this way instead of throwing, so that the modules above
// decide whether a failure is an error.
#pragma once

#include <string>
#include <utility>

namespace platform {

template <typename T>
struct SystemResult {
  T value{};
  int error = 0;  // 0 on success
  std::string message;

  bool ok() const { return error == 0; }

  static SystemResult Success(T value) { return SystemResult{std::move(value), 0, {}}; }
  static SystemResult Failure(int error, std::string message) {
    return SystemResult{T{}, error, std::move(message)};
  }
};

// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace platform
