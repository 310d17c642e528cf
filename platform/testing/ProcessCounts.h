// What this process holds now, as the kernel lists it: for tests that nothing is left over, and
// for benchmarks of how much memory a path takes.
#pragma once

#include <cstddef>

namespace platform::testing {

std::size_t OpenDescriptorCount();
std::size_t ThreadCount();

// Resident and peak resident set of this process, in bytes.
struct Resident {
  double now = 0;
  double peak = 0;
};
Resident ReadResident();
// Starts the peak over from what is resident now.
void ResetPeakResident();

}  // namespace platform::testing
