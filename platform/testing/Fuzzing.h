// What the fuzzers share: a check whose failure libFuzzer keeps as a crashing input, the cuts
// of one input into the parts a fuzzer hands to the code under test, and a private machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/testing/TempRoot.h"

namespace platform::testing {

// Ends the run as a crash when a property of the code under test does not hold.
inline void FuzzRequire(bool condition, const char* property) {
  if (condition) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

// An input taken from the front, part by part; a part past the end is empty.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte; 0 past the end.
  uint8_t TakeByte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // The bytes up to the next zero byte, which is dropped; the whole rest when there is none.
  std::string_view TakeUntilZero() {
    const size_t zero = rest_.find('\0');
    const std::string_view part = rest_.substr(0, zero);
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return part;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The fuzzer's private machine (MORVANE_ROOT), made at the first call, which LLVMFuzzerInitialize
// makes, and removed when the run ends.
inline const TempRoot& FuzzMachine() {
  static const TempRoot root;
  return root;
}

}  // namespace platform::testing
