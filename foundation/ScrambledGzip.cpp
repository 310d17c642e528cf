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
  const auto one = [this](char& byte) {
    const uint8_t s = static_cast<uint8_t>(byte) ^ kTable[position_++ & 15];
    byte = static_cast<char>(static_cast<uint8_t>(s - previous_));
    previous_ = s;
  };
  size_t i = 0;
  for (; i < count && (position_ & 15) != 0; ++i) one(bytes[i]);
  // Each output byte needs only its stored byte and the one before, so a whole turn of the
  // table goes at once, with no dependency from byte to byte.
  for (; count - i >= 16; i += 16, position_ += 16) {
    uint8_t s[16];
    for (size_t j = 0; j < 16; ++j) s[j] = static_cast<uint8_t>(bytes[i + j]) ^ kTable[j];
    bytes[i] = static_cast<char>(static_cast<uint8_t>(s[0] - previous_));
    for (size_t j = 1; j < 16; ++j) {
      bytes[i + j] = static_cast<char>(static_cast<uint8_t>(s[j] - s[j - 1]));
    }
    previous_ = s[15];
  }
  for (; i < count; ++i) one(bytes[i]);
}

void UnscrambleBytes(std::string& bytes) {
  TUnscrambler().Apply(bytes.data(), bytes.size());
}

}  // namespace morvane
