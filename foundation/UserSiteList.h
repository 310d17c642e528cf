// The reader of the machine-wide allow and block lists ("QVAllow.dat", "QVBlock.dat" in UserDir),
// scrambled data files, as every program that shows them reads them.
#pragma once

#include <string>

#include "foundation/StringList.h"

namespace morvane {

// A list whose text holds this anywhere, in any letter case, reads as empty.
inline constexpr const char* kEmptyListMarker = "1B895CD4-52E8-4DAF-A584-0B1047C0F2C6";

// Replaces Lines by the file's lines. A missing file leaves Lines as it is; a file that cannot
// be decoded is deleted and leaves Lines as it is. Raises nothing.
void DecodeDataList(const std::string& FileName, TStringList& Lines);

}  // namespace morvane
