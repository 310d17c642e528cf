#include "filtersvc/service/LogLineText.h"

namespace morvane {

std::string OneLine(std::string_view Text) {
  std::string line(Text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return line;
}

}  // namespace morvane
