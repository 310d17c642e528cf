// The user site lists and settings files as the control panel writes them and the support
// helper reads them: lines in a scrambled data file (CompressStuff), each ended by CR LF.
#pragma once

#include <string>
#include <string_view>

#include "foundation/StringList.h"

namespace morvane {

// A list whose text holds this, in any case, is read as an empty list.
inline constexpr std::string_view kEmptyListMarker = "1B895CD4-52E8-4DAF-A584-0B1047C0F2C6";

// Replaces the file, at once and whole, by the lines. Raises EDataFileError when it cannot be
// written; the file then stays as it was.
void EncodeDataList(const std::string& FileName, const TStringList& Lines);
// Replaces Lines by the lines of the file. A missing file leaves Lines as they are; a file that
// does not decode is deleted and leaves them too; a text holding the empty-list marker empties
// them.
void DecodeDataList(const std::string& FileName, TStringList& Lines);

}  // namespace morvane
