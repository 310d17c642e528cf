#include "filtersvc/web/SearchRewrite.h"

#include "filtersvc/lists/FilterText.h"
#include "foundation/zyString.h"

namespace morvane {
std::string EscapePlus(std::string_view Text) {
  return ReplaceAll(std::string(Text), "+", "%20", 1);
}

bool IsSearchRequestLine(std::string_view RequestLine) {
  return StartsWithFolded(RequestLine, "GET") &&
         FindFolded(RequestLine, "?q=") != std::string::npos;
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
