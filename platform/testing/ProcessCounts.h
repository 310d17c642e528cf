// What this process holds now, as the kernel lists it: for tests that nothing is left over.
#pragma once

#include <cstddef>

namespace platform::testing {

std::size_t OpenDescriptorCount();
std::size_t ThreadCount();

}  // namespace platform::testing
