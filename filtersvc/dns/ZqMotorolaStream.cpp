/*
 * Every read checks Remaining first, so a position set past the end makes each later read fail
 * without touching the buffer.
 */
#include "filtersvc/dns/ZqMotorolaStream.h"

namespace morvane {

bool TZqMotorolaStream::ReadByte(uint8_t& value) {
  if (Remaining() < 1) return false;
  value = bytes_[position_++];
  return true;
}

bool TZqMotorolaStream::ReadWord(uint16_t& value) {
  if (Remaining() < 2) return false;
  // Big-endian order: the bytes 0x12 0x34 give 0x1234.
  value = static_cast<uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
  position_ += 2;
  return true;
}

bool TZqMotorolaStream::ReadLongWord(uint32_t& value) {
  if (Remaining() < 4) return false;
  // Remaining was already checked for four bytes, so both ReadWord calls succeed and their results
  // need no check.
  uint16_t high = 0, low = 0;
  ReadWord(high);
  ReadWord(low);
  value = uint32_t{high} << 16 | low;
  return true;
}

bool TZqMotorolaStream::ReadBytes(size_t count, std::string& out) {
  if (Remaining() < count) return false;
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
  out.append(first, first + static_cast<std::ptrdiff_t>(count));
  position_ += count;
  return true;
}

bool TZqMotorolaStream::ReadBytes(size_t count, std::vector<uint8_t>& out) {
  if (Remaining() < count) return false;
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
  out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(count));
  position_ += count;
  return true;
}

}  // namespace morvane
