// The system's data files (category lists, settings files, user lists, oem.dat): a gzip
// member of the text, scrambled (see ScrambledGzip).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/StringList.h"
#include "platform/FileDescriptor.h"

namespace morvane {

class EDataFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most text a data file may decode to: far above any real list (the largest the
// benchmarks use is 10 MB), far below what a small member of zeros inflates to. Every reader
// below refuses a file whose text would pass it, before holding or filing more of it.
inline constexpr uint64_t kMaxDataFileText = uint64_t{256} << 20;

// Compresses and scrambles the file SourceName into DestName, replacing it. Raises
// EDataFileError.
void EncodeDataFile(const std::string& SourceName, const std::string& DestName);
// Loads the text of a scrambled file into List, replacing its lines; on an error List stays
// as it was and EDataFileError names the file and the fault.
void DecodeDataFile(const std::string& FileName, TStringList& List);

// The same codec on bytes in memory.
std::string EncodeDataBytes(std::string_view text);
std::string DecodeDataBytes(std::string stored);
// Raises EDataFileError naming `Name` unless the stored bytes decode, a piece at a time, so
// that checking a long list never holds its text; hands each piece of text to Text as it comes.
void CheckDataBytes(std::string_view stored, const std::string& Name,
                    const std::function<void(std::string_view)>& Text);

// The lines of a scrambled file, read a chunk at a time so that a long list never stands
// whole in memory, neither its stored bytes nor its text. Opening reads the whole file once to
// check it and count its lines, so a file that cannot be decoded fails before any of its lines
// is seen; ForEachLine then reads it again through the same descriptor.
class DataFileLines {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;

  // Raises EDataFileError naming the file and the fault. `ChunkSize` bounds both the stored
  // bytes read at once and the pieces of text inflated at once.
  explicit DataFileLines(const std::string& FileName, size_t ChunkSize = kChunkSize);
  // The same, handing each line to Check as the check reads it: a first pass over the lines
  // at no further read of the file.
  DataFileLines(const std::string& FileName, const std::function<void(std::string_view)>& Check,
                size_t ChunkSize = kChunkSize);

  // The number of lines of the text, as SetListText splits it.
  size_t Count() const { return checked_.lines; }
  // Hands each line to Visit in file order, as a view that lasts for the call. Raises
  // EDataFileError when the file cannot be read again or is no longer the text checked on
  // opening (changed in place since); the lines handed over before the fault stay handed over.
  void ForEachLine(const std::function<void(std::string_view)>& Visit) const;

 private:
  // What a whole read of the file found.
  struct TextCheck {
    uint32_t crc = 0;
    uint64_t length = 0;
    size_t lines = 0;
    bool operator==(const TextCheck&) const = default;
  };
  TextCheck Read(const std::function<void(std::string_view)>& Visit) const;
  struct stat Stat() const;

  std::string name_;
  platform::FileDescriptor fd_;
  size_t chunkSize_;
  struct stat opened_ {};  // the file as it was before the check read it
  TextCheck checked_;
};

}  // namespace morvane
