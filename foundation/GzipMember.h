// One gzip member as the system writes it (no name, no time stamp, level 6, memory level 9)
// and a strict reader of any member: used by the data files and by every gzip datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

class EGzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string GzipCompress(std::string_view text);
// No bound on the text a member may inflate to: for members the system made itself.
inline constexpr uint64_t kUnboundedText = UINT64_MAX;

// Checks the header, skips the optional parts its flags announce, inflates, and checks the
// trailer's CRC-32 and length. The member is refused as soon as its text would pass `maxText`
// bytes. Raises EGzipError; never reads outside `member`.
std::string GzipDecompress(std::string_view member, uint64_t maxText = kUnboundedText);

// The most text a received datagram may inflate to: ample for any line the system sends.
inline constexpr size_t kMaxDatagramText = 64 * 1024;
// The reader for a gzip member received as a datagram: as GzipDecompress, but the inflating
// stops, and the datagram is refused, as soon as the text would pass kMaxDatagramText bytes,
// and a byte after the member's trailer makes it bad too. Raises EGzipError.
std::string GzipDecompressDatagram(std::string_view datagram);

// The same reader for a member handed over in pieces of any size: it holds no more than
// zlib's window and one piece of text, however long the member. Bytes after the trailer are
// not read. Raises EGzipError.
class GzipMemberReader {
 public:
  static constexpr size_t kTextPieceSize = 64 * 1024;

  // `textPieceSize` bounds the pieces of text Read returns; Read raises as soon as the text
  // would pass `maxText` bytes, so a small member that inflates without end is cut short.
  explicit GzipMemberReader(size_t textPieceSize = kTextPieceSize,
                            uint64_t maxText = kUnboundedText);
  ~GzipMemberReader();
  GzipMemberReader(const GzipMemberReader&) = delete;
  GzipMemberReader& operator=(const GzipMemberReader&) = delete;

  // Reads on from the front of `bytes`, dropping what it takes, and returns the next piece of
  // text (valid until the next call); empty once `bytes` is used up or the member complete.
  // Text that zlib still holds back comes with the next bytes, at the latest with the trailer.
  // Checks the trailer as soon as it is whole.
  std::string_view Read(std::string_view& bytes);
  // True once the trailer has been read and checked.
  bool Complete() const;
  // After the last bytes: raises unless the member was complete.
  void Finish() const;
  // The CRC-32 and the length of the text returned so far.
  uint32_t TextCrc() const;
  uint64_t TextLength() const;
  // Ready for the next member, at any step of the last one; zlib's state is kept.
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvane
