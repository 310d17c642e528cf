// What this process holds now, as the kernel lists it: for tests that nothing is left over, and
// for benchmarks of how much memory a path takes.
#pragma once

#include <cstddef>

namespace platform::testing {

std::size_t OpenDescriptorCount();
std::size_t ThreadCount();

// Resident and peak resident set of this process (or of the process pid), in bytes.
struct Resident {
  double now = 0;
  double peak = 0;
};
Resident ReadResident(int pid = 0);
// Starts the peak over from what is resident now.
void ResetPeakResident(int pid = 0);
// The CPU time, user and system, of this process's threads (or of the process pid), ended ones
// included, in seconds; 0 for a process that is gone.
double CpuSeconds(int pid = 0);

}  // namespace platform::testing
