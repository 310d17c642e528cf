// A country database for tests, in the format of GeoIP.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The country tree: the lower half of all addresses is the United States, the next quarter
// Canada, the rest unknown.
inline std::string CountryDatabase() {
  constexpr std::uint32_t kLeaf = 0xFFFF00, kUS = 225, kCanada = 38, kUnknown = 0;
  std::string bytes;
  for (std::uint32_t link : {kLeaf + kUS, 1u, kLeaf + kCanada, kLeaf + kUnknown}) {
    for (int shift = 0; shift < 24; shift += 8) bytes += static_cast<char>((link >> shift) & 0xFF);
  }
  return bytes;
}

}  // namespace morvane
