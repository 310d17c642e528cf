// A packet-filter socket address as the system's socket calls take it, and back.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>

#include "netfilter/packetfilter/SocketAddress.h"

namespace netfilter {

struct SystemAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // The address part, 4 or 16 bytes, and the port, both in network order. For AF_INET and
  // AF_INET6 only.
  std::span<const std::uint8_t> address() const;
  std::span<std::uint8_t> address();
  std::uint16_t networkPort() const;
  void setNetworkPort(std::uint16_t port);

  // Same family, address and port.
  bool SameEndpoint(const SystemAddress& other) const;
};

// IPv4 for family 2, IPv6 for any other, as the packet filter reads them.
SystemAddress ToSystem(const talvolib::SocketAddress& address);
// None for a family other than AF_INET and AF_INET6.
std::optional<talvolib::SocketAddress> FromSystem(const sockaddr& address, socklen_t length);

}  // namespace netfilter
