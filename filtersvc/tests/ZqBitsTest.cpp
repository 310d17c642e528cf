#include "filtersvc/dns/ZqBits.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ZqBits, ExtractBitsAndIsBitSet) {
  struct Case {
    uint32_t value;
    unsigned highestBit, count;
    uint32_t bits;
  };
  const Case cases[] = {
      {0x8180, 14, 4, 0}, {0xFFFF, 14, 4, 0xF},
      {0x2800, 14, 4, 5}, {0x0070, 6, 3, 7},
      {0x0183, 3, 4, 3},  {0xC0, 7, 2, 3},
      {0x40, 7, 2, 1},    {0xFFFFFFFF, 31, 32, 0xFFFFFFFF},
      {0xFFFF, 3, 5, 0},  {0xFFFF, 32, 1, 0},
      {0xFFFF, 3, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractBits(c.value, c.highestBit, c.count), c.bits)
        << std::hex << c.value << " " << std::dec << c.highestBit << " " << c.count;
  }
  EXPECT_TRUE(IsBitSet(0x8000, 15));
  EXPECT_FALSE(IsBitSet(0x8000, 14));
  EXPECT_TRUE(IsBitSet(1, 0));
  EXPECT_FALSE(IsBitSet(0xFFFFFFFF, 32));
}

}  // namespace
}  // namespace morvane
