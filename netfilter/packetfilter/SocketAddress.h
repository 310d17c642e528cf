// A socket address in the 28-byte form the packet filter hands around: family (16 bits, host
// order) first, then the port in network order and the address. Family 2 is IPv4 and uses the
// first 16 bytes; any other family is read as IPv6 (port, flow info, 16-byte address, scope).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvolib {

inline constexpr std::uint16_t kFamilyIPv4 = 2;
inline constexpr std::uint16_t kFamilyIPv6 = 23;

struct SocketAddress {
  std::array<std::uint8_t, 28> bytes{};

  std::uint16_t family() const;
  bool isIPv4() const { return family() == kFamilyIPv4; }
  std::uint16_t port() const;  // host order
  // The address part: 4 bytes for IPv4, 16 for anything else.
  std::array<std::uint8_t, 16> address() const;

  // "1.2.3.4:80" or "[::1]:53", for records and test output.
  std::string ToText() const;

  // From a numeric IPv4 or IPv6 address text and a port; none when the text is no address.
  static std::optional<SocketAddress> FromText(std::string_view ip, std::uint16_t port);

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace talvolib
