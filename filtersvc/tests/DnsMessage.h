// DNS messages in wire format, written field by field, so tests can also write what no encoder
// would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace morvane::testing {

class DnsMessage {
 public:
  DnsMessage& Header(uint16_t flags, uint16_t questions, uint16_t answers, uint16_t authority = 0,
                     uint16_t additional = 0, uint16_t id = 0x1234) {
    return Word(id).Word(flags).Word(questions).Word(answers).Word(authority).Word(additional);
  }
  DnsMessage& Byte(uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  DnsMessage& Bytes(std::initializer_list<uint8_t> values) {
    bytes.insert(bytes.end(), values);
    return *this;
  }
  DnsMessage& Word(uint16_t value) { return Byte(value >> 8).Byte(value & 0xFF); }
  DnsMessage& LongWord(uint32_t value) { return Word(value >> 16).Word(value & 0xFFFF); }
  // The labels of a dotted name, without the closing zero byte.
  DnsMessage& Labels(std::string_view dotted) {
    while (!dotted.empty()) {
      const auto label = dotted.substr(0, dotted.find('.'));
      Byte(static_cast<uint8_t>(label.size()));
      bytes.insert(bytes.end(), label.begin(), label.end());
      dotted.remove_prefix(std::min(dotted.size(), label.size() + 1));
    }
    return *this;
  }
  DnsMessage& Name(std::string_view dotted) { return Labels(dotted).Byte(0); }
  DnsMessage& Pointer(uint16_t offset) { return Word(0xC000 | offset); }
  // Type, class IN, TTL and data length, to follow an owner name.
  DnsMessage& RecordHead(uint16_t type, uint16_t dataLength, uint32_t ttl = 300) {
    return Word(type).Word(1).LongWord(ttl).Word(dataLength);
  }
  uint16_t Here() const { return static_cast<uint16_t>(bytes.size()); }

  std::vector<uint8_t> bytes;
};

}  // namespace morvane::testing
