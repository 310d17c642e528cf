#include "filtersvc/dns/ZqMotorolaStream.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ZqMotorolaStream, ReadsBigEndianAndNeverPastTheEnd) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  TZqMotorolaStream reader(bytes);
  uint32_t longWord = 0;
  uint16_t word = 0;
  uint8_t byte = 0;
  ASSERT_TRUE(reader.ReadLongWord(longWord));
  EXPECT_EQ(longWord, 0x12345678u);
  ASSERT_TRUE(reader.ReadWord(word));
  EXPECT_EQ(word, 0x9ABC);

  // One byte left: wider reads fail and leave value and position alone.
  EXPECT_FALSE(reader.ReadLongWord(longWord));
  EXPECT_FALSE(reader.ReadWord(word));
  EXPECT_EQ(word, 0x9ABC);
  EXPECT_EQ(reader.Position(), 6u);
  std::string text;
  EXPECT_FALSE(reader.ReadBytes(2, text));
  ASSERT_TRUE(reader.ReadByte(byte));
  EXPECT_EQ(byte, 0xDE);
  EXPECT_FALSE(reader.ReadByte(byte));

  reader.SetPosition(100);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_FALSE(reader.ReadByte(byte));
  EXPECT_TRUE(reader.ReadBytes(0, text));
}

}  // namespace
}  // namespace morvane
