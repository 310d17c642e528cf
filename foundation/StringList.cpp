#include "foundation/StringList.h"

#include <algorithm>

namespace morvane {

void SetListText(TStringList& list, std::string_view text) {
  if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  list.clear();
  // One allocation for the list: a line ends at each LF and at each CR not followed by LF.
  list.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n') +
                                   std::count(text.begin(), text.end(), '\r')) +
               1);
  const auto add = [&list](std::string_view line) { list.emplace_back(line); };
  LineSplitter lines;
  lines.Feed(text, add);
  lines.Finish(add);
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
