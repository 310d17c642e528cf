#include "filtersvc/web/SearchRewrite.h"

#include "filtersvc/lists/FilterText.h"
#include "foundation/zyString.h"

namespace morvane {
std::string EscapePlus(std::string_view Text) {
  return ReplaceAll(std::string(Text), "+", "%20", 1);
}

bool IsSearchRequestLine(std::string_view RequestLine) {
  if (!StartsWithFolded(RequestLine, "GET")) return false;
  // The key can only start at a "?", so the line is searched for that byte alone.
  for (size_t at = RequestLine.find('?'); at != std::string_view::npos;
       at = RequestLine.find('?', at + 1)) {
    if (StartsWithFolded(RequestLine.substr(at), "?q=")) return true;
  }
  return false;
}

std::string RewriteSearchLine(std::string_view RequestLine,
                              const std::vector<std::string>& Rewrites) {
  for (const std::string& entry : Rewrites) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string_view search = std::string_view(entry).substr(0, equals);
    const std::string_view replacement = std::string_view(entry).substr(equals + 1);
    if (ContainsWildText(RequestLine, search)) {
      return ReplaceAll(std::string(RequestLine), std::string(search), std::string(replacement), 1);
    }
    const std::string escaped = EscapePlus(search);
    if (ContainsWildText(RequestLine, escaped)) {
      return ReplaceAll(std::string(RequestLine), escaped, EscapePlus(replacement), 1);
    }
  }
  return std::string(RequestLine);
}

}  // namespace morvane
