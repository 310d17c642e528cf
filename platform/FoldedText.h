// Texts compared as the system compares names ignoring case (programs, services, header
// fields, list entries): the letters A to Z folded, every other byte as it is, whatever the
// locale.
#pragma once

#include <string_view>

namespace platform {

inline char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
bool EqualsFolded(std::string_view a, std::string_view b);
bool StartsWithFolded(std::string_view text, std::string_view prefix);

}  // namespace platform
