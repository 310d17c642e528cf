// Whose UDP sockets this machine has at an address: those that could have sent a datagram
// from it, or would take one sent to it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

namespace platform {

// The owners (uids) of the UDP sockets bound to the address's port and to its address, to any
// address or to its IPv4-mapped form, connected or not. Empty when there is none or the
// system's socket tables cannot be read.
std::vector<std::uint32_t> UdpSocketOwners(const sockaddr_in& address);

}  // namespace platform
