// Pieces of the log lines: local time stamps in the system's patterns and one line per entry.
#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace morvane {

// The local time in a pattern of "yyyy", "yy", "mm" (month), "dd", "hh", "nn" (minutes), "ss"
// and "zzz" (milliseconds); every other character is copied.
std::string FormatLogStamp(std::string_view pattern, platform::Clock::TimePoint time);

// Every line break (CR LF, CR or LF) and every other control character but the tab as one
// blank, so one entry stays one line of its file, a text cannot forge entries of its own, and
// no byte such as a zero turns the text file into a binary one.
std::string JoinLines(std::string_view text);

}  // namespace morvane
