/*
 * Checks the string and number helpers: max and clamp, byte packing, overlapping moves, repeated
 * appends, overwriting at 1-based positions, searching from a position, counted replacement, and
 * trimming of bytes up to 32.
 */
#include "foundation/zyString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace morvane {
namespace {

TEST(zyString, NumberHelpers) {
  EXPECT_EQ(IntMax(3, 7), 7);
  EXPECT_EQ(IntMax(-3, -7), -3);
  // IntRange clamps to the closed range, so both ends are kept as they are.
  EXPECT_EQ(IntRange(-5, 0, 10), 0);
  EXPECT_EQ(IntRange(15, 0, 10), 10);
  EXPECT_EQ(IntRange(10, 0, 10), 10);
  // The first byte is the low one: 0x34, 0x12 gives 0x1234.
  EXPECT_EQ(BytesToWord(0x34, 0x12), 0x1234);
  EXPECT_EQ(BytesToWord(0xFF, 0xFF), 0xFFFF);
}

TEST(zyString, MoveBytesHandlesOverlapBothWays) {
  char forward[] = "abcdef";
  // Moving right over an overlap still lands "abcd" intact at offset 2. Moving left below lands
  // "cdef" at the start.
  MoveBytes(forward + 2, forward, 4);
  EXPECT_STREQ(forward, "ababcd");
  char backward[] = "abcdef";
  MoveBytes(backward, backward + 2, 4);
  EXPECT_STREQ(backward, "cdefef");
  char untouched[] = "abc";
  MoveBytes(untouched, "xyz", 0);
  // Counts of zero or below copy nothing.
  MoveBytes(untouched, "xyz", -1);
  EXPECT_STREQ(untouched, "abc");
}

TEST(zyString, RepeatStringAppends) {
  std::string schedule;
  // Appends to what the target already holds. Counts of zero or below add nothing.
  RepeatString("1", 168, schedule);
  EXPECT_EQ(schedule, std::string(168, '1'));
  std::string rule = "#";
  RepeatString("-", 30, rule);
  EXPECT_EQ(rule, "#" + std::string(30, '-'));
  RepeatString("ab", 0, rule);
  RepeatString("ab", -2, rule);
  EXPECT_EQ(rule.size(), 31u);
}

TEST(zyString, OverwriteStr) {
  struct Case {
    const char* destination;
    int position;
    const char* source;
    int count;
    int sourcePosition;
    const char* expected;
  };
  // Positions are 1-based. The first case copies 2 characters from position 1 of XYZ to position
  // 2, giving aXYdef. Writing past the end lengthens the text, and any gap is filled with blanks.
  const Case cases[] = {
      {"abcdef", 2, "XYZ", 2, 1, "aXYdef"},
      {"abcdef", 2, "XYZ", 9, 2, "aYZdef"},   // count cut to what source holds
      {"abcdef", -4, "XYZ", 1, 1, "Xbcdef"},  // position raised to 1
      {"abcdef", 1, "XYZ", 3, 0, "XYZdef"},   // source position raised to 1
      {"abcdef", 1, "XYZ", 3, 9, "abcdef"},   // source position past the end copies nothing
      {"abc", 3, "XYZ", 3, 1, "abXYZ"},       // lengthened
      {"ab", 5, "XY", 2, 1, "ab  XY"},        // the gap is filled with blanks
      {"ab", 5, "XY", 0, 1, "ab  "},
      {"abc", 1, "XYZ", -1, 1, "abc"},
      {"", 1, "", 5, 1, ""},
  };
  for (const Case& c : cases) {
    std::string destination = c.destination;
    OverwriteStr(destination, c.position, c.source, c.count, c.sourcePosition);
    EXPECT_EQ(destination, c.expected) << c.destination << " " << c.position << " " << c.source
                                       << " " << c.count << " " << c.sourcePosition;
  }
}

TEST(zyString, PosFrom) {
  // Results are 1-based, with 0 for not found. A start below 1 searches from 1, and a start of 3
  // skips the match at 2 and finds the one at 5.
  EXPECT_EQ(PosFrom("abcabc", "bc", 1), 2);
  EXPECT_EQ(PosFrom("abcabc", "bc", 2), 2);
  EXPECT_EQ(PosFrom("abcabc", "bc", 3), 5);
  EXPECT_EQ(PosFrom("abcabc", "bc", -7), 2);
  EXPECT_EQ(PosFrom("abcabc", "bc", 6), 0);
  EXPECT_EQ(PosFrom("abcabc", "bc", 100), 0);
  EXPECT_EQ(PosFrom("abcabc", "", 1), 0);
  EXPECT_EQ(PosFrom("", "a", 1), 0);
  EXPECT_EQ(PosFrom("abc", "abcd", 1), 0);
}

TEST(zyString, ReplaceAll) {
  EXPECT_EQ(ReplaceAll("first\r\nsecond\r\nthird", "\r\n", ",", 1), "first,second,third");
  EXPECT_EQ(ReplaceAll("a-b-c", "-", "--", 1), "a--b--c");  // inserted text not searched again
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa", 1), "aaaaaa");
  // The last argument is a 1-based start. From 3 only the second dash is replaced, 0 searches from
  // the beginning, and a start past the end replaces nothing.
  EXPECT_EQ(ReplaceAll("x-y-z", "-", "+", 3), "x-y+z");
  EXPECT_EQ(ReplaceAll("x-y-z", "-", "+", 0), "x+y+z");
  EXPECT_EQ(ReplaceAll("x-y-z", "-", "", 1), "xyz");
  // An empty pattern leaves the text as it is.
  EXPECT_EQ(ReplaceAll("x-y-z", "", "+", 1), "x-y-z");
  EXPECT_EQ(ReplaceAll("x-y-z", "-", "+", 50), "x-y-z");
  EXPECT_EQ(ReplaceAll("", "-", "+", 1), "");
}

TEST(zyString, TrimmingTakesBlanksAndControlCharactersAtBothEnds) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {" \t\r\n word \x01\x1F", "word"},
      {"inner \t blanks stay", "inner \t blanks stay"},
      {" \t \t", ""},  // blanks and tabs only: an empty text
      {"", ""},
      {"\x7F\xA0x\xFF", "\x7F\xA0x\xFF"},  // only bytes up to 32 are trimmed
  };
  for (const Case& c : cases) {
    // Both trim forms and both emptiness checks agree on the same trimmed text.
    EXPECT_EQ(TrimView(c.text), c.trimmed);
    EXPECT_EQ(TrimText(c.text), c.trimmed);
    EXPECT_EQ(IsEmptyStr(c.text), c.trimmed.empty());
    EXPECT_EQ(IsNotEmptyStr(c.text), !c.trimmed.empty());
  }
}

}  // namespace
}  // namespace morvane
