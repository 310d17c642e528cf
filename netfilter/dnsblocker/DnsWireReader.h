// Reads a DNS message in wire format with every read bounds checked: a read that would pass
// the end fails and leaves nothing half done that matters to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillet {

class DnsWireReader {
 public:
  explicit DnsWireReader(std::span<const std::uint8_t> message) : message_(message) {}

  std::size_t offset() const { return offset_; }
  bool ReadU16(std::uint16_t& value);
  bool ReadU32(std::uint32_t& value);
  bool Skip(std::size_t count);
  // The name at the cursor as uncompressed labels ending in the root label, at most 255 bytes.
  // Compression pointers are followed only backwards, which also ends any loop.
  bool ReadName(std::vector<std::uint8_t>& name);

 private:
  std::span<const std::uint8_t> message_;
  std::size_t offset_ = 0;
};

}  // namespace quillet
