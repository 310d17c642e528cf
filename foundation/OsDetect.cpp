#include "foundation/OsDetect.h"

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

}  // namespace morvane
