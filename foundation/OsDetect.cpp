/*
 * Answers system questions through the platform layer and compares dotted version texts part by
 * part, treating a missing or non-numeric part as -1.
 */
#include "foundation/OsDetect.h"

#include <charconv>

#include "foundation/zySystem.h"
#include "platform/Locale.h"

namespace morvane {

bool TOSInfo::IsWow64() {
  return platform::Is32BitProcessOn64BitSystem();
}

bool TOSInfo::Is64BitSystem() {
  return platform::Is64BitSystem();
}

std::string GetLocaleString(uint32_t localeItem) {
  if (localeItem != LOCALE_SABBREVLANGNAME) return {};
  return platform::AbbreviatedLanguageName(platform::UserLocaleName());
}

int NextVersionPart(std::string& Version) {
  const size_t dot = Version.find('.');
  const std::string part = Version.substr(0, dot);
  Version = dot == std::string::npos ? std::string() : Version.substr(dot + 1);
  int number = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) return -1;
  return number;
}

int CompareVersion(std::string A, std::string B) {
  do {
    const int a = NextVersionPart(A), b = NextVersionPart(B);
    // Example: "1.2" against "1.2.0" matches twice, then A is empty and gives -1 against 0, so 1
    // (A lower) is returned.
    if (a < b) return 1;
    if (b < a) return -1;
  } while (!A.empty() || !B.empty());
  return 0;
}

uint8_t GetWinVersion() {
  if (WinPlatform != VER_PLATFORM_WIN32_NT || WinVersion == 0) return 0;
  // WinVersion holds the major in its high byte and the minor in its low byte: 0x0501 gives major
  // 5, minor 1, hence 7.
  const int major = WinVersion >> 8, minor = WinVersion & 0xFF;
  if (major <= 4) return 4;
  if (major == 5) return minor == 0 ? 6 : minor == 1 ? 7 : 0;
  if (major == 6) return 8;
  if (major == 7) return 9;
  return 0;
}

}  // namespace morvane
