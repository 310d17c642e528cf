/*
 * Case-blind text helpers on the platform's FoldCase: in-place reversal, lowering, folded search,
 * a search with '?' as wildcard, and a folded byte order.
 */
#include "filtersvc/lists/FilterText.h"

#include <algorithm>

namespace morvane {
namespace {

bool SameFolded(char a, char b) {
  return FoldCase(a) == FoldCase(b);
}

}  // namespace

void ReverseString(std::string& Text) {
  std::reverse(Text.begin(), Text.end());
}

std::string Lowered(std::string text) {
  for (char& c : text) c = FoldCase(c);
  return text;
}

size_t FindFolded(std::string_view text, std::string_view part) {
  auto found = std::search(text.begin(), text.end(), part.begin(), part.end(), SameFolded);
  // An empty part is found at 0, where std::search returns text.begin(); only a non-empty part can
  // miss.
  if (found == text.end() && !part.empty()) return std::string_view::npos;
  return static_cast<size_t>(found - text.begin());
}

bool ContainsWildText(std::string_view text, std::string_view part) {
  // Only a '?' in part is a wildcard: a '?' in text matches just a '?' in part.
  auto fits = [](char t, char p) { return p == '?' || SameFolded(t, p); };
  return part.empty() ||
         std::search(text.begin(), text.end(), part.begin(), part.end(), fits) != text.end();
}

bool LessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared unsigned, so bytes from 0x80 up sort after ASCII whatever the signedness of char.
    return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
  });
}

}  // namespace morvane
