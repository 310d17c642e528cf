// The scrambled data files, both ways. The input as a stored file: DecodeDataFile, the
// streaming DataFileLines (in whole chunks and in tiny ones) and DecodeDataBytes give the same
// lines, or all fail, and a failed DecodeDataFile leaves its list as it was. The input as a
// text: encoded by EncodeDataFile and EncodeDataBytes alike, it decodes to its own lines.
#include <optional>
#include <string>
#include <string_view>

#include "foundation/CompressStuff.h"
#include "foundation/GzipMember.h"
#include "foundation/StringList.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace morvane;
using platform::testing::FuzzRequire;
using Lines = std::optional<TStringList>;  // nothing when the reader failed

using platform::testing::FuzzMachine;

std::string PathOf(const char* name) {
  return FuzzMachine().Path() + name;
}

Lines ByDecodeDataFile(const std::string& file) {
  const TStringList before = {"line before"};
  TStringList lines = before;
  try {
    DecodeDataFile(file, lines);
    return lines;
  } catch (const EDataFileError&) {
    FuzzRequire(lines == before, "a failed DecodeDataFile leaves the list as it was");
    return std::nullopt;
  }
}

Lines ByDataFileLines(const std::string& file, size_t chunkSize) {
  try {
    const DataFileLines reader(file, chunkSize);
    TStringList lines;
    reader.ForEachLine([&lines](std::string_view line) { lines.emplace_back(line); });
    FuzzRequire(reader.Count() == lines.size(), "DataFileLines counts the lines it reads");
    return lines;
  } catch (const EDataFileError&) {
    return std::nullopt;
  }
}

Lines ByDecodeDataBytes(const std::string& stored) {
  try {
    TStringList lines;
    SetListText(lines, DecodeDataBytes(stored));
    return lines;
  } catch (const EGzipError&) {
    return std::nullopt;
  }
}

// Every reader of the file, which holds `stored`, gives `expected`.
void CheckReaders(const std::string& file, const std::string& stored, const Lines& expected,
                  size_t smallChunk) {
  FuzzRequire(ByDecodeDataFile(file) == expected, "DecodeDataFile agrees");
  FuzzRequire(ByDataFileLines(file, DataFileLines::kChunkSize) == expected, "DataFileLines agrees");
  FuzzRequire(ByDataFileLines(file, smallChunk) == expected,
              "DataFileLines in small chunks agrees");
  FuzzRequire(ByDecodeDataBytes(stored) == expected, "DecodeDataBytes agrees");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzMachine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t smallChunk = 1 + size % 16;

  // The input as a stored file: the readers agree with the in-memory decoder.
  FuzzMachine().WriteFile("stored.dat", input);
  CheckReaders(PathOf("stored.dat"), input, ByDecodeDataBytes(input), smallChunk);

  // The input as a text: it survives the round trip, through files and in memory alike.
  const std::string encoded = EncodeDataBytes(input);
  FuzzRequire(DecodeDataBytes(encoded) == input, "encoded bytes decode to the text");
  FuzzMachine().WriteFile("text.txt", input);
  EncodeDataFile(PathOf("text.txt"), PathOf("encoded.dat"));
  FuzzRequire(platform::testing::ReadFile(PathOf("encoded.dat")) == encoded,
              "EncodeDataFile writes what EncodeDataBytes gives");
  TStringList lines;
  SetListText(lines, input);
  CheckReaders(PathOf("encoded.dat"), encoded, lines, smallChunk);
  return 0;
}
