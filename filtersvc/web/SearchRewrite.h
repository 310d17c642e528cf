// Safe-search rewriting of web search requests: the request line of a GET search is rewritten
// by the first search-rewrite entry (a search text, "=", its replacement) that it contains.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Every "+" replaced by "%20".
std::string EscapePlus(std::string_view Text);

// A request line that begins with "GET" and contains "?q=", letters folded.
bool IsSearchRequestLine(std::string_view RequestLine);

// Walks the entries in order. The first whose search text the line contains (letters folded,
// "?" matching any character) has every exact occurrence of it replaced by its replacement;
// else the first whose search text, "+" written "%20", the line contains has that replaced by
// the replacement written the same way. Either ends the walk, even when the exact text is not
// there to replace. An empty search text (an entry without "=") never matches.
std::string RewriteSearchLine(std::string_view RequestLine,
                              const std::vector<std::string>& Rewrites);

}  // namespace morvane
