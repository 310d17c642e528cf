/*
 * Checks the OS helpers against controlled input. The locale lookup reads LC_ALL, LC_MESSAGES and
 * LANG, so the fixture unsets those three before each locale test and restores whatever they held
 * afterwards. The other tests cover 64-bit detection and dotted version comparison.
 */
#include "foundation/OsDetect.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvane {
namespace {

class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // nullopt records an unset variable, so TearDown can tell unset apart from set to an empty
      // string; saved_ gets one entry per name, in kNames order.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, AbbreviatedLanguageNameOfTheUsersLocale) {
  EXPECT_EQ(GetLocaleString(LOCALE_SABBREVLANGNAME), "ENU");  // nothing set
  setenv("LANG", "en_GB.UTF-8", 1);
  EXPECT_EQ(GetLocaleString(LOCALE_SABBREVLANGNAME), "ENG");
  // LC_MESSAGES now outranks LANG, and next LC_ALL outranks both; its C locale gives the same ENU
  // as no setting at all.
  setenv("LC_MESSAGES", "pt_BR.UTF-8", 1);
  EXPECT_EQ(GetLocaleString(LOCALE_SABBREVLANGNAME), "PTB");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetLocaleString(LOCALE_SABBREVLANGNAME), "ENU");
  EXPECT_EQ(GetLocaleString(0x1001), "");  // an item this system does not give
}

TEST(OsDetect, NativeProgramIsNotWow64ButTheSystemIs64Bit) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "32-bit build";
  EXPECT_FALSE(TOSInfo::IsWow64());
  EXPECT_TRUE(TOSInfo::Is64BitSystem());
}

TEST(OsDetect, CompareVersionComparesPartsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  // A result of 1 means b is the later version and -1 means a is. For example, 11.0.3 against
  // 11.0.10 gives 1 because the parts compare as numbers, 3 < 10, whereas as text "3" sorts after
  // "10".
  for (const Case& c : {Case{"11.0.3", "11.0.10", 1}, Case{"2.0", "2.0", 0}, Case{"3", "2.9", -1},
                        Case{"1.2", "1.2.0", 1}, Case{"1.x", "1.0", 1}, Case{"", "", 0}}) {
    EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << c.a << " " << c.b;
  }
  // NextVersionPart returns the leading number and removes it with its dot: 14.20.10 yields 14 and
  // leaves 20.10, and a last part leaves the string empty.
  std::string version = "14.20.10";
  EXPECT_EQ(NextVersionPart(version), 14);
  EXPECT_EQ(version, "20.10");
  version = "7";
  EXPECT_EQ(NextVersionPart(version), 7);
  EXPECT_EQ(version, "");
}

}  // namespace
}  // namespace morvane
