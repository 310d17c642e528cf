#include "netfilter/dnsblocker/DnsWireReader.h"

namespace quillet {
namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::uint8_t kPointerBits = 0xC0;
// A name has at most 127 labels; more jumps than that only serve to waste time.
constexpr int kMaxJumps = 127;

}  // namespace

bool DnsWireReader::ReadU16(std::uint16_t& value) {
  if (message_.size() - offset_ < 2) return false;
  value = static_cast<std::uint16_t>((message_[offset_] << 8) | message_[offset_ + 1]);
  offset_ += 2;
  return true;
}

bool DnsWireReader::ReadU32(std::uint32_t& value) {
  std::uint16_t high = 0, low = 0;
  if (message_.size() - offset_ < 4) return false;
  ReadU16(high);
  ReadU16(low);
  value = (std::uint32_t{high} << 16) | low;
  return true;
}

bool DnsWireReader::Skip(std::size_t count) {
  if (message_.size() - offset_ < count) return false;
  offset_ += count;
  return true;
}

bool DnsWireReader::ReadName(std::vector<std::uint8_t>& name) {
  name.clear();
  std::size_t position = offset_;
  std::size_t resumeAt = 0;  // after the first pointer, once one was followed
  int jumps = 0;
  for (;;) {
    if (position >= message_.size()) return false;
    std::uint8_t length = message_[position];
    if ((length & kPointerBits) == kPointerBits) {
      if (position + 1 >= message_.size()) return false;
      std::size_t target = (std::size_t{length & 0x3Fu} << 8) | message_[position + 1];
      if (target >= position || ++jumps > kMaxJumps) return false;
      if (resumeAt == 0) resumeAt = position + 2;
      position = target;
      continue;
    }
    if ((length & kPointerBits) != 0) return false;  // reserved label types
    if (message_.size() - position - 1 < length) return false;
    // Room is kept for the root label that must still follow.
    if (name.size() + 1 + length + (length == 0 ? 0 : 1) > kMaxNameLength) return false;
    name.insert(name.end(), message_.begin() + position, message_.begin() + position + 1 + length);
    position += 1 + length;
    if (length == 0) break;
  }
  offset_ = resumeAt != 0 ? resumeAt : position;
  return true;
}

}  // namespace quillet
