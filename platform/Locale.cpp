/*
 * Turns the environment and the kernel into Windows-style facts. UserLocaleName reads the locale
 * variables in POSIX precedence. AbbreviatedLanguageName splits a locale name into language and
 * country and checks both. It then looks up the normalized "ll_CC" key in kLanguageNames, or else
 * builds a name from the parts. The word-size queries combine the program's own pointer size with
 * the machine name uname reports.
 */
#include "platform/Locale.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

struct LanguageName {
  std::string_view locale;  // "ll_CC", or "ll" for the language's usual country
  std::string_view abbreviation;
};

// Searched linearly by exact match, so keys must be a lower-case language and an upper-case
// country, as AbbreviatedLanguageName builds them; an "ll" entry serves a locale given without a
// country.
constexpr LanguageName kLanguageNames[] = {
    {"en", "ENU"},    {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"},
    {"en_NZ", "ENZ"}, {"en_IE", "ENI"}, {"en_ZA", "ENS"}, {"de", "DEU"},    {"de_DE", "DEU"},
    {"de_AT", "DEA"}, {"de_CH", "DES"}, {"de_LU", "DEL"}, {"fr", "FRA"},    {"fr_FR", "FRA"},
    {"fr_BE", "FRB"}, {"fr_CA", "FRC"}, {"fr_CH", "FRS"}, {"fr_LU", "FRL"}, {"es", "ESN"},
    {"es_ES", "ESN"}, {"es_MX", "ESM"}, {"it", "ITA"},    {"it_IT", "ITA"}, {"it_CH", "ITS"},
    {"nl", "NLD"},    {"nl_NL", "NLD"}, {"nl_BE", "NLB"}, {"pt", "PTG"},    {"pt_PT", "PTG"},
    {"pt_BR", "PTB"}, {"sv", "SVE"},    {"sv_SE", "SVE"}, {"sv_FI", "SVF"}, {"nb", "NOR"},
    {"nb_NO", "NOR"}, {"no", "NOR"},    {"no_NO", "NOR"}, {"nn", "NON"},    {"nn_NO", "NON"},
    {"da", "DAN"},    {"da_DK", "DAN"}, {"fi", "FIN"},    {"fi_FI", "FIN"}, {"is", "ISL"},
    {"is_IS", "ISL"}, {"ja", "JPN"},    {"ja_JP", "JPN"}, {"ko", "KOR"},    {"ko_KR", "KOR"},
    {"zh_CN", "CHS"}, {"zh_SG", "ZHI"}, {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"ru", "RUS"},
    {"ru_RU", "RUS"}, {"pl", "PLK"},    {"pl_PL", "PLK"}, {"cs", "CSY"},    {"cs_CZ", "CSY"},
    {"sk", "SKY"},    {"sk_SK", "SKY"}, {"sl", "SLV"},    {"sl_SI", "SLV"}, {"hu", "HUN"},
    {"hu_HU", "HUN"}, {"el", "ELL"},    {"el_GR", "ELL"}, {"tr", "TRK"},    {"tr_TR", "TRK"},
    {"he", "HEB"},    {"he_IL", "HEB"}, {"ar", "ARA"},    {"ar_SA", "ARA"}, {"uk", "UKR"},
    {"uk_UA", "UKR"}, {"ro", "ROM"},    {"ro_RO", "ROM"}, {"hr", "HRV"},    {"hr_HR", "HRV"},
    {"bg", "BGR"},    {"bg_BG", "BGR"}, {"th", "THA"},    {"th_TH", "THA"}, {"ca", "CAT"},
    {"ca_ES", "CAT"},
};

constexpr std::string_view kDefaultAbbreviation = "ENU";

bool AllLetters(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view Lookup(std::string_view locale) {
  for (const LanguageName& entry : kLanguageNames) {
    if (entry.locale == locale) return entry.abbreviation;
  }
  return {};
}

bool MachineIs64Bit() {
  utsname name{};
  if (uname(&name) != 0) return false;
  std::string_view machine = name.machine;
  // Matches machine names such as x86_64, aarch64 and ppc64 by their "64"; s390x is the one name
  // here without it. A failed uname counts as 32-bit.
  return machine.find("64") != std::string_view::npos || machine == "s390x";
}

}  // namespace

std::string UserLocaleName() {
  // The first variable that is set and non-empty wins, so LC_ALL overrides the other two; an empty
  // value counts as unset.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string AbbreviatedLanguageName(std::string_view localeName) {
  // language[_territory][.codeset][@modifier]
  std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
  // Codeset and modifier are cut off first, so "de_CH.UTF-8@euro" gives language "de" and country
  // "CH"; without an underscore the country is empty.
  std::string_view language = name.substr(0, name.find('_'));
  std::string_view country = name.find('_') == std::string_view::npos
                                 ? std::string_view()
                                 : name.substr(name.find('_') + 1);
  // Only a language of two or three letters and a country of letters only pass; "C" and "POSIX"
  // are named here, though both already fail the length test. An empty name fails too and gives
  // "ENU".
  if (language.size() < 2 || language.size() > 3 || !AllLetters(language) || !AllLetters(country) ||
      name == "C" || name == "POSIX") {
    return std::string(kDefaultAbbreviation);
  }
  std::string key = Lower(language);
  if (!country.empty()) key += "_" + Upper(country);
  // Case is normalized before the lookup, so "EN_gb" finds "en_GB" and gives "ENG".
  if (std::string_view known = Lookup(key); !known.empty()) return std::string(known);
  if (std::string_view known = Lookup(Lower(language)); !known.empty() && country.empty()) {
    return std::string(known);
  }
  // For a locale outside the table, "de_BE" gives "DE" plus "B", that is "DEB"; "zh" alone, which
  // has no entry, gives "ZH".
  return Upper(language) + (country.empty() ? std::string() : Upper(country.substr(0, 1)));
}

bool Is64BitSystem() {
  // A 64-bit pointer proves a 64-bit kernel without asking it; only a 32-bit program asks uname.
  return sizeof(void*) == 8 || MachineIs64Bit();
}

// Only a 4-byte pointer together with a 64-bit machine name counts; a failed uname gives false.
bool Is32BitProcessOn64BitSystem() {
  return sizeof(void*) == 4 && MachineIs64Bit();
}

}  // namespace platform
