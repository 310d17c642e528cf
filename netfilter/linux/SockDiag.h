// The kernel's socket diagnostics (sock_diag): which socket holds a local address and whose it
// is.
#pragma once

#include <cstdint>
#include <optional>

#include "netfilter/packetfilter/SocketAddress.h"
#include "platform/FileDescriptor.h"

namespace netfilter {

// A socket as the kernel keeps it.
struct KernelSocket {
  std::uint64_t inode = 0;
  // The user who made it; what it is given to or who holds it does not change it.
  std::uint32_t uid = 0;
};

// One netlink socket, kept for every question of its owner: a new connection's look-up then
// spares opening one. Used by one thread at a time.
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

}  // namespace netfilter
