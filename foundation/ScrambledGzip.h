// The scramble of the system's data files: every byte of a gzip member is transformed with a
// running byte and a fixed 16-byte table, so each stored byte depends on all earlier ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane {

void ScrambleBytes(std::string& bytes);
void UnscrambleBytes(std::string& bytes);

// Unscrambles a stored file piece by piece, in order: the pieces may be cut anywhere.
class TUnscrambler {
 public:
  TUnscrambler();
  void Apply(char* bytes, size_t count);

 private:
  uint8_t previous_;     // the running value of the last byte, the start byte at first
  size_t position_ = 0;  // bytes unscrambled so far
};

}  // namespace morvane
