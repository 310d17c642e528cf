// Operating-system facts: word size and the user's locale.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Locale items, numbered as Windows numbers them.
constexpr uint32_t LOCALE_SABBREVLANGNAME = 0x00000003;

class TOSInfo {
 public:
  // True for a 32-bit program on a 64-bit system, as WOW64 means on Windows; false for a
  // native 64-bit program.
  static bool IsWow64();
  // True on a 64-bit system, whatever the program's own word size. The question to ask when
  // choosing 64-bit drivers or naming the system "x64".
  static bool Is64BitSystem();
};

// The item of the user's locale (LC_ALL, LC_MESSAGES, LANG): for LOCALE_SABBREVLANGNAME the
// abbreviated language name, such as "ENU". Empty for items this system does not provide.
std::string GetLocaleString(uint32_t localeItem);

// Cuts the first "."-separated part off Version and returns it as a number; -1 for an empty
// part or one that is no whole number.
int NextVersionPart(std::string& Version);
// 1 when version A is lower than B, -1 when higher, 0 when equal; parts compare as numbers and a
// text that has run out gives -1 for its further parts (1.2 is lower than 1.2.0).
int CompareVersion(std::string A, std::string B);
// The system's version as a code of the Windows version table: 4 for major version 4 or
// lower, 6 for 5.0, 7 for 5.1, 8 for major 6, 9 for major 7, 0 for anything else.
uint8_t GetWinVersion();

}  // namespace morvane
