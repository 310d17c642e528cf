/*
 * Case-insensitive equality and prefix tests built on FoldCase, where only A to Z fold; folding
 * keeps length, so unequal sizes fail before any byte is compared.
 */
#include "platform/FoldedText.h"

#include <algorithm>

namespace platform {

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldCase(x) == FoldCase(y);
         });
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

}  // namespace platform
