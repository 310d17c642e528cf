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

}  // namespace morvane
