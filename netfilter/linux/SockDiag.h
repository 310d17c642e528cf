// The kernel's socket diagnostics (sock_diag): which socket holds a local address and whose it
// is, and whose sockets could have sent a datagram.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "netfilter/packetfilter/SocketAddress.h"
#include "platform/FileDescriptor.h"

namespace netfilter {

// One netlink socket, kept for every question of its owner: a new connection's look-up then
// spares opening one. Used by one thread at a time.
// A socket as the kernel keeps it.
struct KernelSocket {
  std::uint64_t inode = 0;
  // The user who made it; what it is given to or who holds it does not change it.
  std::uint32_t uid = 0;
};

class SockDiag {
 public:
  // Opens the socket now; when the system refuses, each question tries again.
  SockDiag();

  // The TCP socket of local connected to remote (remote unset: listening on local), or the UDP
  // socket that would take a datagram from remote (unset: from anywhere) to local; none when
  // there is no such socket or the kernel cannot be asked.
  std::optional<KernelSocket> Socket(std::int32_t protocol, const talvolib::SocketAddress& local,
                                     const talvolib::SocketAddress& remote);

 private:
  platform::FileDescriptor socket_;
};

// The owners (uids) of this machine's UDP sockets that could have sent a datagram from source:
// those bound to its port and to its address or to any address (IPv4-mapped ones too),
// connected or not. Empty when there is none or the kernel cannot be asked.
std::vector<std::uint32_t> UdpSenderOwners(const talvolib::SocketAddress& source);

}  // namespace netfilter
