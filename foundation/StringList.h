// The string list the programs load texts into: lines of single-byte text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

using TStringList = std::vector<std::string>;

// Splits a text into lines: CR LF, LF or CR ends a line, a zero byte ends the text, and a
// last line without an ending still counts.
void SetListText(TStringList& list, std::string_view text);
// The lines, each followed by CR LF.
std::string ListText(const TStringList& list);

}  // namespace morvane
