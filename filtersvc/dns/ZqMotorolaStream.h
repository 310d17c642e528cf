// Big-endian (network order) reads over a byte buffer that the caller owns and keeps alive.
// Every read checks what remains and fails instead of reading past the buffer's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvane {

class TZqMotorolaStream {
 public:
  explicit TZqMotorolaStream(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Position() const { return position_; }
  size_t Size() const { return bytes_.size(); }
  // May lie past the end; the next read then fails.
  void SetPosition(size_t position) { position_ = position; }
  size_t Remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }

  // On failure the out value and the position are left as they were.
  bool ReadByte(uint8_t& value);
  bool ReadWord(uint16_t& value);
  bool ReadLongWord(uint32_t& value);
  // Appends `count` bytes.
  bool ReadBytes(size_t count, std::string& out);
  bool ReadBytes(size_t count, std::vector<uint8_t>& out);

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace morvane
