// Texts from the network (addresses, posted text, page titles) put into activity, search,
// console and report lines: each stays one line, so no request or page can forge lines.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The text with every control character (bytes 0 to 31 and 127) written as a blank.
std::string OneLine(std::string_view Text);

}  // namespace morvane
