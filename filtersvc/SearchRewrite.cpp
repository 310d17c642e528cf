/*
 * Rewrites a search request line with the first entry of the form search=replacement that matches,
 * trying the search as written, then with plus signs as %20.
 */
#include "filtersvc/SearchRewrite.h"

#include "filtersvc/FilterText.h"

namespace morvane {
namespace {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  // Scans left to right without rescanning inserted text: "a+b+c" with "+" to "%20" gives
  // "a%20b%20c".
  for (size_t at = 0;;) {
    const size_t found = text.find(from, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(to);
    at = found + from.size();
  }
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string EscapePlus(std::string_view Text) {
  return ReplaceAll(Text, "+", "%20");
}

bool IsSearchRequestLine(std::string_view RequestLine) {
  return StartsWithFolded(RequestLine, "GET") &&
         FindFolded(RequestLine, "?q=") != std::string::npos;
}

std::string RewriteSearchLine(std::string_view RequestLine,
                              const std::vector<std::string>& Rewrites) {
  for (const std::string& entry : Rewrites) {
    const size_t equals = entry.find('=');
    // An entry with no '=' or an empty search part is skipped; "x=" replaces x with nothing.
    if (equals == std::string::npos || equals == 0) continue;
    const std::string_view search = std::string_view(entry).substr(0, equals);
    const std::string_view replacement = std::string_view(entry).substr(equals + 1);
    if (ContainsWildText(RequestLine, search)) {
      return ReplaceAll(RequestLine, search, replacement);
    }
    // For the entry "red+car=blue+car", a line carrying "red%20car" becomes "blue%20car".
    const std::string escaped = EscapePlus(search);
    if (ContainsWildText(RequestLine, escaped)) {
      return ReplaceAll(RequestLine, escaped, EscapePlus(replacement));
    }
  }
  return std::string(RequestLine);
}

}  // namespace morvane
