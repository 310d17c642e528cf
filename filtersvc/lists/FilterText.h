// Text helpers of the filter lists and their matching: reversal and the case-blind searches
// and orders that every list uses (letters A to Z folded, other bytes as they are). The blank
// tests and trimming are zyString's, the folded comparisons the platform's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/zyString.h"
#include "platform/FoldedText.h"

namespace morvane {

using platform::EqualsFolded;
using platform::FoldCase;
using platform::StartsWithFolded;

// Reverses the text in place.
void ReverseString(std::string& Text);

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
