/*
 * Reads one typed setting from the scrambled INI file. DecodeDataFile unscrambles it into lines,
 * FindValue scans them for the section and key, and ParseNumber turns the text into the type the
 * default asks for. Every failure except an unreadable file falls back to Default.
 */
#include "foundation/OemFile.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "foundation/CompressStuff.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/zyString.h"
#include "platform/FoldedText.h"

namespace morvane {
namespace {

// Outcome of one scan; value stays empty when the key never appears inside a matching section.
struct IniValue {
  bool sectionFound = false;
  std::optional<std::string> value;
};

IniValue FindValue(const TStringList& lines, const std::string& section, const std::string& key) {
  IniValue found;
  bool inSection = false;
  for (const std::string& raw : lines) {
    const std::string_view line = TrimView(raw);
    if (line.starts_with('[') && line.ends_with(']')) {
      // Each header turns the scan on or off, so a key counts only between a matching header and
      // the next header; a section that appears twice is searched in both places.
      inSection = platform::EqualsFolded(TrimView(line.substr(1, line.size() - 2)), section);
      found.sectionFound |= inSection;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    // The first matching key wins; later duplicates, even in a repeat of the section, are ignored.
    if (platform::EqualsFolded(TrimView(line.substr(0, equals)), key) && !found.value) {
      found.value = std::string(TrimView(line.substr(equals + 1)));
    }
  }
  return found;
}

template <class Number>
std::optional<Number> ParseNumber(const std::string& text) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be the number: "12" gives 12, while "12abc", "+12" or an int32 overflow
  // such as "3000000000" give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return number;
}

}  // namespace

Variant ReadScrambledIniValue(const std::string& FileName, const std::string& Section,
                              const std::string& Key, const Variant& Default) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(FileName, error)) return Default;
  TStringList lines;
  DecodeDataFile(FileName, lines);
  const IniValue found = FindValue(lines, Section, Key);
  if (!found.sectionFound || !found.value) return Default;
  const std::string& text = *found.value;
  switch (Default.Type()) {
    case varNull:
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      if (auto number = ParseNumber<int32_t>(text)) return Variant(*number);
      return Default;
    case varSingle:
    case varDouble:
    case varCurrency:
      if (auto number = ParseNumber<double>(text)) return Variant(*number);
      return Default;
    case varDate:
      if (auto number = ParseNumber<double>(text)) return Variant::Date(*number);
      return Default;
    case varBoolean:
      // Any non-zero whole number is true; words such as "true" fall back to Default.
      if (auto number = ParseNumber<int32_t>(text)) return Variant(*number != 0);
      return Default;
    case varString:
      return Variant(text);
    default:
      return Default;
  }
}

std::string GetSupportURL() {
  return ReadScrambledIniValue(AppDir.Get() + "oem.dat", "OEM", "VendorSupportURLDisplay",
                               Variant(kMakerWebHost))
      .AsString();
}

}  // namespace morvane
