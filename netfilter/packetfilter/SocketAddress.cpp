/*
 * Reads and writes the fields of the 28-byte address record. family decodes bytes 0 and 1 low byte
 * first, and port decodes bytes 2 and 3 high byte first. address copies 4 bytes from offset 4 for
 * IPv4, or 16 bytes from offset 8 for any other family. ToText and FromText convert through
 * inet_ntop and inet_pton at these same offsets.
 */
#include "netfilter/packetfilter/SocketAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace talvolib {
namespace {

constexpr std::size_t kPortOffset = 2;
constexpr std::size_t kIPv4Offset = 4;
constexpr std::size_t kIPv6Offset = 8;  // after port and flow info

}  // namespace

std::uint16_t SocketAddress::family() const {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint16_t SocketAddress::port() const {
  return static_cast<std::uint16_t>((bytes[kPortOffset] << 8) | bytes[kPortOffset + 1]);
}

std::array<std::uint8_t, 16> SocketAddress::address() const {
  std::array<std::uint8_t, 16> result{};
  if (isIPv4()) {
    std::memcpy(result.data(), bytes.data() + kIPv4Offset, 4);
  } else {
    std::memcpy(result.data(), bytes.data() + kIPv6Offset, 16);
  }
  return result;
}

std::string SocketAddress::ToText() const {
  std::array<std::uint8_t, 16> raw = address();
  char text[INET6_ADDRSTRLEN] = {};
  if (isIPv4()) {
    inet_ntop(AF_INET, raw.data(), text, sizeof text);
    return std::string(text) + ":" + std::to_string(port());
  }
  inet_ntop(AF_INET6, raw.data(), text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port());
}

std::optional<SocketAddress> SocketAddress::FromText(std::string_view ip, std::uint16_t port) {
  std::string text(ip);
  SocketAddress result;
  // Port 443 (0x01BB) is stored as byte 2 = 0x01 and byte 3 = 0xBB, the order port() reads back.
  result.bytes[kPortOffset] = static_cast<std::uint8_t>(port >> 8);
  result.bytes[kPortOffset + 1] = static_cast<std::uint8_t>(port);
  std::uint8_t raw[16] = {};
  if (inet_pton(AF_INET, text.c_str(), raw) == 1) {
    result.bytes[0] = kFamilyIPv4;
    std::memcpy(result.bytes.data() + kIPv4Offset, raw, 4);
    return result;
  }
  if (inet_pton(AF_INET6, text.c_str(), raw) == 1) {
    result.bytes[0] = kFamilyIPv6;
    std::memcpy(result.bytes.data() + kIPv6Offset, raw, 16);
    return result;
  }
  return std::nullopt;
}

}  // namespace talvolib
