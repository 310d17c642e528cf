#include "foundation/DataList.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "platform/FoldedText.h"
#include "platform/Files.h"

namespace morvane {
namespace {

bool HoldsMarker(std::string_view line) {
  return std::search(line.begin(), line.end(), kEmptyListMarker.begin(), kEmptyListMarker.end(),
                     [](char a, char b) {
                       return platform::FoldCase(a) == platform::FoldCase(b);
                     }) != line.end();
}

}  // namespace

void EncodeDataList(const std::string& FileName, const TStringList& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\r\n";
  const int error = platform::ReplaceFileContents(FileName, EncodeDataBytes(text));
  if (error != 0) {
    throw EDataFileError("Cannot write the file " + FileName + ": " + std::strerror(error));
  }
}

void DecodeDataList(const std::string& FileName, TStringList& Lines) {
  if (!platform::FileExists(FileName)) return;
  TStringList read;
  try {
    DecodeDataFile(FileName, read);
  } catch (const EDataFileError& error) {
    WriteDebugLog(std::string("A list that does not decode is deleted: ") + error.what());
    ::unlink(FileName.c_str());
    return;
  }
  for (const std::string& line : read) {
    if (HoldsMarker(line)) {
      Lines.clear();
      return;
    }
  }
  Lines = std::move(read);
}

}  // namespace morvane
