#include "platform/FoldedText.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FoldedText, FoldsTheLettersAToZAndNothingElse) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"QVAdult.DAT", "qvadult.dat", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"[", "{", false},        // 0x5B and 0x7B differ by the case bit but are no letters
      {"\xC4", "\xE4", false},  // no locale: bytes above 127 stay as they are
      {"a b", "A\tB", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsFolded(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsFolded(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(StartsWithFolded("X-ExHdr-Request: GET", "X-EXHDR-"));
  EXPECT_TRUE(StartsWithFolded("post", ""));
  EXPECT_FALSE(StartsWithFolded("PO", "POST"));
}

}  // namespace
}  // namespace platform
