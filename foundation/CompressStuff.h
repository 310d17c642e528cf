// The system's data files (category lists, settings files, user lists, oem.dat): a gzip
// member of the text, scrambled (see ScrambledGzip).
#pragma once

#include <stdexcept>
#include <string>

#include "foundation/StringList.h"

namespace morvane {

class EDataFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compresses and scrambles the file SourceName into DestName, replacing it. Raises
// EDataFileError.
void EncodeDataFile(const std::string& SourceName, const std::string& DestName);
// Loads the text of a scrambled file into List, replacing its lines; on an error List stays
// as it was and EDataFileError names the file and the fault.
void DecodeDataFile(const std::string& FileName, TStringList& List);
// The same text whole, for readers that walk a long file's lines in place: a million lines
// cost far more as separate strings. Raises as DecodeDataFile.
std::string DecodeDataFileText(const std::string& FileName);

// The same codec on bytes in memory.
std::string EncodeDataBytes(std::string_view text);
std::string DecodeDataBytes(std::string stored);

}  // namespace morvane
