/*
 * Checks the category tables. GetCategorySuffix maps a code, in any letter case, to its suffix
 * text, and GetCategoryName maps a number text to a name.
 */
#include "filtersvc/lists/Categories.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Categories, SuffixesIgnoreTheCodesCase) {
  EXPECT_EQ(GetCategorySuffix("qvadult"),
            "\x97"
            "32");
  EXPECT_EQ(GetCategorySuffix("QVADULT"), GetCategorySuffix("qvadult"));
  EXPECT_EQ(GetCategorySuffix("QVBlock"),
            "\x97"
            "16");
  EXPECT_EQ(GetCategorySuffix("qvads"),
            "\x97"
            "81920");
  // Near misses all get the empty suffix: an unknown code, a code with a file extension, and one a
  // letter short.
  for (const char* code : {"", "ogo", "QVCfgs", "qvadult.dat", "qvadul"}) {
    EXPECT_EQ(GetCategorySuffix(code), "") << code;
  }
}

TEST(Categories, NamesOfNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"73728", "Inappropriate Texting"},
      {"16", "Immediate"},
      {"032", "Adults Only"},
      {"81920", "Ads/Tracking"},
      {"", ""},
      {"33", ""},
      {"x32", ""},
      {"32 ", ""},
      {"0", ""},
  };
  // "032" is named like "32", but a letter before the number, a trailing blank, "0" and unlisted
  // numbers all give the empty name.
  for (const auto& [number, name] : cases) EXPECT_EQ(GetCategoryName(number), name) << number;
}

}  // namespace
}  // namespace morvane
