// Texts from the network (addresses, posted text, page titles) put into activity, search,
// console and report lines: each stays one line, so no request or page can forge lines.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The text with every control character (bytes 0 to 31 and 127) written as a blank.
std::string OneLine(std::string_view Text);

// The text as one line to the activity channel, the console channel (while it is on) and the
// report server.
void LogOneLine(std::string_view Text);
void ConsoleOneLine(std::string_view Text);
void ReportOneLine(std::string_view Text);

}  // namespace morvane
