// Text helpers of the filter lists and their matching: blank tests, trimming, reversal and the
// case-blind comparisons that every list uses (letters A to Z folded, other bytes as they are).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// Whether the text is empty, or not, once blanks and control characters are trimmed off both
// ends.
bool IsEmptyStr(std::string_view Text);
bool IsNotEmptyStr(std::string_view Text);
// Reverses the text in place.
void ReverseString(std::string& Text);

// The text without the blanks and control characters at both ends.
std::string_view TrimView(std::string_view text);

inline char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
bool EqualsFolded(std::string_view a, std::string_view b);
bool StartsWithFolded(std::string_view text, std::string_view prefix);
// The text with letters A to Z folded to lower case.
std::string Lowered(std::string text);
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
// Position of the first occurrence of part in text, letters folded; npos when there is none.
size_t FindFolded(std::string_view text, std::string_view part);
// Whether text contains part, letters folded, a "?" in part matching any one character. An
// empty part is contained in every text.
bool ContainsWildText(std::string_view text, std::string_view part);
// Strict weak order of texts with letters folded, bytes compared unsigned.
bool LessFolded(std::string_view a, std::string_view b);

}  // namespace morvane
