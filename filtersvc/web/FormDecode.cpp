#include "filtersvc/web/FormDecode.h"

#include "platform/HexDigit.h"

namespace morvane {

std::string_view FormFieldText(std::string_view Body, std::string_view Key) {
  const size_t key = Body.find(Key);
  if (key == std::string_view::npos) return {};
  const size_t begin = key + Key.size();
  const size_t end = Body.find('&', begin);
  if (end == std::string_view::npos) return {};
  return Body.substr(begin, end - begin);
}

std::string URLDecode(std::string_view Text) {
  std::string decoded;
  decoded.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '%' && i + 2 < Text.size() && platform::HexDigitValue(Text[i + 1]) >= 0 &&
        platform::HexDigitValue(Text[i + 2]) >= 0) {
      decoded += static_cast<char>(platform::HexDigitValue(Text[i + 1]) * 16 +
                                   platform::HexDigitValue(Text[i + 2]));
      i += 2;
    } else if (c == '+') {
      decoded += ' ';
    } else if (c == '&') {
      decoded += "\r\n";
    } else {
      decoded += c;
    }
  }
  return decoded;
}

}  // namespace morvane
