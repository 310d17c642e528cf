// A datagram as the log service receives it: the gzip member inflated as its listeners do, then
// made the line the log writer writes. Beyond the sanitizers' checks: the member read in pieces
// gives the text read whole (or both fail), the listeners' reader, kept from datagram to
// datagram, agrees with both and reads a sound member right after any spoiled one, and the line
// is one line of its file.
#include <optional>
#include <string>
#include <string_view>

#include "foundation/GzipMember.h"
#include "logsvc/Logger.h"
#include "platform/testing/Fuzzing.h"

namespace {

using namespace morvane;
using platform::testing::FuzzRequire;

std::optional<std::string> Whole(std::string_view datagram) {
  try {
    return GzipDecompress(datagram);
  } catch (const EGzipError&) {
    return std::nullopt;
  }
}

// The member handed over `pieceSize` bytes at a time, its text taken in pieces of 7 bytes.
std::optional<std::string> InPieces(std::string_view datagram, size_t pieceSize) {
  try {
    GzipMemberReader reader(7);
    std::string text;
    while (!datagram.empty()) {
      std::string_view piece = datagram.substr(0, pieceSize);
      datagram.remove_prefix(piece.size());
      for (std::string_view part; !(part = reader.Read(piece)).empty();) text.append(part);
    }
    reader.Finish();
    return text;
  } catch (const EGzipError&) {
    return std::nullopt;
  }
}

std::optional<std::string> AsDatagram(std::string_view datagram) {
  try {
    return GzipDecompressDatagram(datagram);
  } catch (const EGzipError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> text = Whole(datagram);
  FuzzRequire(InPieces(datagram, 1 + size % 13) == text, "a member read in pieces reads whole");
  const std::optional<std::string> received = AsDatagram(datagram);
  FuzzRequire(!received || received == text, "a datagram reads as the member read whole");
  const std::string sound(datagram.substr(0, 64));
  FuzzRequire(AsDatagram(GzipCompress(sound)) == sound,
              "the reader starts afresh for each datagram");
  if (!text) return 0;
  const std::string line = logsvc::FormatLogLine(*text);
  FuzzRequire(line.find_first_of("\r\n") == std::string::npos, "a log line is one line");
  return 0;
}
