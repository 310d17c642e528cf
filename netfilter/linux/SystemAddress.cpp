/*
 * Converts between the packet filter's 28-byte address form and the sockaddr_in or sockaddr_in6
 * held in a sockaddr_storage, and reads the address bytes and port back out of that storage by its
 * family. Ports and addresses are copied as raw bytes, so both stay in network order in either
 * direction. ToSystem treats every form that is not IPv4 as IPv6, while FromSystem refuses what it
 * cannot fill.
 */
#include "netfilter/linux/SystemAddress.h"

#include <netinet/in.h>

#include <cstring>

namespace netfilter {
namespace {

// Offsets of the packet filter's 28-byte form.
constexpr std::size_t kPortOffset = 2;
constexpr std::size_t kIPv4Offset = 4;
constexpr std::size_t kIPv6Offset = 8;  // after port and flow info (left zero)
constexpr std::size_t kScopeOffset = 24;

}  // namespace

// The const overload calls the other one, which only computes a span, so casting away const
// changes nothing.
std::span<const std::uint8_t> SystemAddress::address() const {
  return const_cast<SystemAddress*>(this)->address();
}

std::span<std::uint8_t> SystemAddress::address() {
  if (family() == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    return {reinterpret_cast<std::uint8_t*>(&v4->sin_addr), 4};
  }
  // Any family but AF_INET lands here, so a zeroed storage (family 0) yields 16 bytes of IPv6
  // layout.
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  return {reinterpret_cast<std::uint8_t*>(&v6->sin6_addr), 16};
}

std::uint16_t SystemAddress::networkPort() const {
  if (family() == AF_INET) return reinterpret_cast<const sockaddr_in*>(&storage)->sin_port;
  return reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port;
}

void SystemAddress::setNetworkPort(std::uint16_t port) {
  if (family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = port;
  } else {
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = port;
  }
}

bool SystemAddress::SameEndpoint(const SystemAddress& other) const {
  // Families are equal past this check, so both spans have the same size and the memcmp below
  // compares all of the address.
  if (family() != other.family() || networkPort() != other.networkPort()) return false;
  std::span<const std::uint8_t> mine = address();
  std::span<const std::uint8_t> theirs = other.address();
  return std::memcmp(mine.data(), theirs.data(), mine.size()) == 0;
}

SystemAddress ToSystem(const talvolib::SocketAddress& address) {
  SystemAddress result;
  if (address.isIPv4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_port, address.bytes.data() + kPortOffset, 2);
    std::memcpy(&v4->sin_addr, address.bytes.data() + kIPv4Offset, 4);
    result.length = sizeof(sockaddr_in);
    return result;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  v6->sin6_family = AF_INET6;
  std::memcpy(&v6->sin6_port, address.bytes.data() + kPortOffset, 2);
  std::memcpy(&v6->sin6_addr, address.bytes.data() + kIPv6Offset, 16);
  // Only IPv6 carries a scope id; the IPv4 branch leaves the form's bytes from offset 8 untouched.
  std::memcpy(&v6->sin6_scope_id, address.bytes.data() + kScopeOffset, 4);
  result.length = sizeof(sockaddr_in6);
  return result;
}

std::optional<talvolib::SocketAddress> FromSystem(const sockaddr& address, socklen_t length) {
  talvolib::SocketAddress result;
  // The length check comes before copying the whole struct, so a shorter buffer gives none instead
  // of reading past its end.
  if (address.sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    // Copying into a local keeps the reads aligned and typed as sockaddr_in rather than through a
    // sockaddr reference.
    std::memcpy(&v4, &address, sizeof v4);
    result.bytes[0] = talvolib::kFamilyIPv4;
    std::memcpy(result.bytes.data() + kPortOffset, &v4.sin_port, 2);
    std::memcpy(result.bytes.data() + kIPv4Offset, &v4.sin_addr, 4);
    return result;
  }
  if (address.sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, &address, sizeof v6);
    result.bytes[0] = talvolib::kFamilyIPv6;
    std::memcpy(result.bytes.data() + kPortOffset, &v6.sin6_port, 2);
    std::memcpy(result.bytes.data() + kIPv6Offset, &v6.sin6_addr, 16);
    std::memcpy(result.bytes.data() + kScopeOffset, &v6.sin6_scope_id, 4);
    return result;
  }
  return std::nullopt;
}

}  // namespace netfilter
