#include "filtersvc/lists/FilterText.h"

#include <algorithm>

namespace morvane {
namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

bool SameFolded(char a, char b) {
  return FoldCase(a) == FoldCase(b);
}

}  // namespace

bool IsEmptyStr(std::string_view Text) {
  return TrimView(Text).empty();
}

bool IsNotEmptyStr(std::string_view Text) {
  return !IsEmptyStr(Text);
}

void ReverseString(std::string& Text) {
  std::reverse(Text.begin(), Text.end());
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

std::string Lowered(std::string text) {
  for (char& c : text) c = FoldCase(c);
  return text;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameFolded);
}

size_t FindFolded(std::string_view text, std::string_view part) {
  auto found = std::search(text.begin(), text.end(), part.begin(), part.end(), SameFolded);
  if (found == text.end() && !part.empty()) return std::string_view::npos;
  return static_cast<size_t>(found - text.begin());
}

bool ContainsWildText(std::string_view text, std::string_view part) {
  auto fits = [](char t, char p) { return p == '?' || SameFolded(t, p); };
  return part.empty() ||
         std::search(text.begin(), text.end(), part.begin(), part.end(), fits) != text.end();
}

bool LessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
  });
}

}  // namespace morvane
