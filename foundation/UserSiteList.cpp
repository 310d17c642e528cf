/*
 * Loads the machine-wide allow or block lists. DecodeDataFile decodes into a temporary list, which
 * replaces the caller's list only when decoding succeeds. A list that holds kEmptyListMarker ends
 * up empty.
 */
#include "foundation/UserSiteList.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "platform/Files.h"
#include "platform/FoldedText.h"

namespace morvane {
namespace {

bool HoldsMarker(const TStringList& lines) {
  const std::string_view marker = kEmptyListMarker;
  return std::any_of(lines.begin(), lines.end(), [marker](const std::string& line) {
    // Compares the marker, folded to one letter case, at every offset of each line, so it is found
    // anywhere within a line.
    for (size_t at = 0; at + marker.size() <= line.size(); ++at) {
      if (platform::EqualsFolded(std::string_view(line).substr(at, marker.size()), marker)) {
        return true;
      }
    }
    return false;
  });
}

}  // namespace

void DecodeDataList(const std::string& FileName, TStringList& Lines) {
  if (!platform::FileExists(FileName)) return;
  TStringList read;
  try {
    DecodeDataFile(FileName, read);
  } catch (const EDataFileError& error) {
    WriteDebugLog(std::string("DecodeDataList: ") + error.what() + "; file deleted");
    // The undecodable file is removed, so the next read finds no file.
    unlink(FileName.c_str());
    return;
  }
  if (HoldsMarker(read)) read.clear();
  Lines = std::move(read);
}

}  // namespace morvane
