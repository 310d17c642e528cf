#include "foundation/ScrambledGzip.h"

#include <cstdint>

namespace morvane {
namespace {

// One fixed choice for the whole system: every program and every file uses these.
constexpr uint8_t kTable[16] = {0x5A, 0xC3, 0x17, 0x8E, 0x2B, 0xF4, 0x61, 0x9D,
                                0x3C, 0xE7, 0x08, 0xB5, 0x72, 0x4F, 0xD9, 0x26};
constexpr uint8_t kStartByte = 0x6B;

}  // namespace

void ScrambleBytes(std::string& bytes) {
  uint8_t s = kStartByte;
  for (size_t i = 0; i < bytes.size(); ++i) {
    s = static_cast<uint8_t>(s + static_cast<uint8_t>(bytes[i]));
    bytes[i] = static_cast<char>(s ^ kTable[i & 15]);
  }
}

TUnscrambler::TUnscrambler() : previous_(kStartByte) {}

void TUnscrambler::Apply(char* bytes, size_t count) {
  // Each output byte needs only its stored byte and the one before, so the loop has no long
  // dependency chain.
  for (size_t i = 0; i < count; ++i, ++position_) {
    uint8_t s = static_cast<uint8_t>(bytes[i]) ^ kTable[position_ & 15];
    bytes[i] = static_cast<char>(static_cast<uint8_t>(s - previous_));
    previous_ = s;
  }
}

void UnscrambleBytes(std::string& bytes) {
  TUnscrambler().Apply(bytes.data(), bytes.size());
}

}  // namespace morvane
