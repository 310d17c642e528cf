// GUIDs: new random ones and their 38-character registry text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace morvane {

using TGuid = std::array<uint8_t, 16>;

class TGuidEx {
 public:
  static TGuid NewGuid();                      // random, version 4
  static std::string GuidToStr(const TGuid&);  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
};

}  // namespace morvane
