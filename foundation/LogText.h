// Pieces of the log lines: local time stamps in the system's patterns, trimming, one line per
// entry, and the case-blind comparison of the repeated-text rule.
#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace morvane {

// The local time in a pattern of "yyyy", "yy", "mm" (month), "dd", "hh", "nn" (minutes), "ss"
// and "zzz" (milliseconds); every other character is copied.
std::string FormatLogStamp(std::string_view pattern, platform::Clock::TimePoint time);

// Without the blanks and control characters at both ends.
std::string TrimText(std::string_view text);

// Every line break (CR LF, CR or LF) as one blank, so one entry stays one line of its file and
// a text cannot forge entries of its own.
std::string JoinLines(std::string_view text);

// Equal when letters A to Z are folded.
bool SameText(std::string_view a, std::string_view b);

}  // namespace morvane
