// Locale and word-size facts in the form the programs know from Windows.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The user's locale name: the first set of LC_ALL, LC_MESSAGES and LANG; empty when none is.
std::string UserLocaleName();

// The Windows abbreviated language name of a locale name such as "en_GB.UTF-8": "ENG". Common
// locales come from a table; others give the language code upper-cased plus the first letter
// of the country. "C", "POSIX", an empty or unreadable name give "ENU".
std::string AbbreviatedLanguageName(std::string_view localeName);

// True when the kernel runs 64-bit programs.
bool Is64BitSystem();
// True for a 32-bit program on a 64-bit kernel (what Windows calls WOW64).
bool Is32BitProcessOn64BitSystem();

}  // namespace platform
