/*
 * Tests the short language names built from locale names, the order of environment variables that
 * gives the user's locale, and the word-size queries. ScopedEnv lets a test change variables and
 * puts back what the process had once the test ends.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace platform {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // The value is saved before every change, so a name set twice is saved twice.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    // Restoring from last to first lets the first saved value, the one from before the test, win.
    // For example, LC_ALL saved first as unset and then as de_DE.UTF-8 ends up unset.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Locale, AbbreviatedLanguageNames) {
  // Listed locales get their fixed abbreviation. Others give the language in upper case plus the
  // first letter of the country, so xx_YY gives XXY and ast_ES gives ASTE. C, POSIX, empty or
  // too-short names, a country with a digit, and path-like text give ENU.
  const std::pair<const char*, const char*> cases[] = {
      {"en_US.UTF-8", "ENU"},
      {"en_GB.UTF-8", "ENG"},
      {"de_DE.UTF-8@euro", "DEU"},
      {"de_AT", "DEA"},
      {"fr_FR", "FRA"},
      {"fr_CA.UTF-8", "FRC"},
      {"es_ES.UTF-8", "ESN"},
      {"it_IT", "ITA"},
      {"nl_NL", "NLD"},
      {"pt_BR", "PTB"},
      {"pt_PT", "PTG"},
      {"sv_SE", "SVE"},
      {"nb_NO", "NOR"},
      {"da_DK", "DAN"},
      {"fi_FI", "FIN"},
      {"ja_JP.eucJP", "JPN"},
      {"de", "DEU"},
      {"EN_gb", "ENG"},
      {"xx_YY.UTF-8", "XXY"},
      {"en_IN", "ENI"},
      {"ast_ES", "ASTE"},
      {"C", "ENU"},
      {"C.UTF-8", "ENU"},
      {"POSIX", "ENU"},
      {"", "ENU"},
      {"e", "ENU"},
      {"en_U5", "ENU"},
      {"../../etc", "ENU"},
  };
  for (const auto& [locale, expected] : cases) {
    EXPECT_EQ(AbbreviatedLanguageName(locale), expected) << locale;
  }
}

TEST(Locale, UserLocaleFollowsLcAllThenLcMessagesThenLang) {
  ScopedEnv env;
  env.Set("LC_ALL", "de_DE.UTF-8");
  env.Set("LC_MESSAGES", "fr_FR.UTF-8");
  env.Set("LANG", "en_GB.UTF-8");
  EXPECT_EQ(UserLocaleName(), "de_DE.UTF-8");
  // An empty LC_ALL counts as unset.
  env.Set("LC_ALL", "");
  EXPECT_EQ(UserLocaleName(), "fr_FR.UTF-8");
  env.Set("LC_MESSAGES", nullptr);
  EXPECT_EQ(UserLocaleName(), "en_GB.UTF-8");
  env.Set("LANG", nullptr);
  EXPECT_EQ(UserLocaleName(), "");
}

TEST(Locale, WordSize) {
  if (sizeof(void*) == 8) {
    EXPECT_TRUE(Is64BitSystem());
    EXPECT_FALSE(Is32BitProcessOn64BitSystem());
  } else {
    // On a 32-bit process, the two answers agree: it runs on a 64-bit system exactly when the
    // system is 64-bit.
    EXPECT_EQ(Is64BitSystem(), Is32BitProcessOn64BitSystem());
  }
}

}  // namespace
}  // namespace platform
