#include "foundation/StringList.h"

#include <algorithm>
#include <cstring>

namespace morvane {

void SetListText(TStringList& list, std::string_view text) {
  if (const void* zero = std::memchr(text.data(), '\0', text.size())) {
    text = text.substr(0, static_cast<const char*>(zero) - text.data());
  }
  list.clear();
  // One allocation for the list: a line ends at each LF and at each CR not followed by LF.
  list.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n') +
                                   std::count(text.begin(), text.end(), '\r')) +
               1);
  const char* position = text.data();
  const char* end = position + text.size();
  while (position < end) {
    const char* lineEnd =
        std::find_if(position, end, [](char c) { return c == '\r' || c == '\n'; });
    list.emplace_back(position, lineEnd);
    if (lineEnd == end) break;
    bool crlf = *lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n';
    position = lineEnd + (crlf ? 2 : 1);
  }
}

std::string ListText(const TStringList& list) {
  size_t size = 0;
  for (const std::string& line : list) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : list) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace morvane
