// Bit fields of protocol words, numbered from 0 (least significant bit).
#pragma once

#include <cstdint>

namespace morvane {

// The `count` bits of `value` that end at `highestBit`, shifted down to bit 0. A field that does
// not fit in 32 bits (count 0, count above highestBit + 1, highestBit above 31) gives 0.
uint32_t ExtractBits(uint32_t value, unsigned highestBit, unsigned count);

// False for a bit above 31.
bool IsBitSet(uint32_t value, unsigned bit);

}  // namespace morvane
