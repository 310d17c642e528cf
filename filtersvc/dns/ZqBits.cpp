/*
 * Bounds-checked bit-field reads, used by the DNS parser on header flags and on name length bytes.
 */
#include "filtersvc/dns/ZqBits.h"

namespace morvane {

uint32_t ExtractBits(uint32_t value, unsigned highestBit, unsigned count) {
  if (count == 0 || highestBit > 31 || count > highestBit + 1) return 0;
  // With highestBit 14 and count 4, shift is 11, so bits 14 down to 11 are returned, as the parser
  // does for the opcode.
  const unsigned shift = highestBit + 1 - count;
  // A count of 32 needs its own mask, because shifting 1 left by 32 is undefined.
  const uint32_t mask = count == 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1;
  return (value >> shift) & mask;
}

bool IsBitSet(uint32_t value, unsigned bit) {
  return bit <= 31 && ((value >> bit) & 1) != 0;
}

}  // namespace morvane
