// The kernel's socket diagnostics (sock_diag): which socket inode holds a local address.
#pragma once

#include <cstdint>
#include <optional>

#include "netfilter/packetfilter/SocketAddress.h"
#include "platform/FileDescriptor.h"

namespace netfilter {

// One netlink socket, kept for every question of its owner: a new connection's look-up then
// spares opening one. Used by one thread at a time.
class SockDiag {
 public:
  // Opens the socket now; when the system refuses, each question tries again.
  SockDiag();

  // The inode of the TCP socket of local connected to remote (remote unset: listening on
  // local), or of the UDP socket that would take a datagram from remote (unset: from anywhere)
  // to local; none when there is no such socket or the kernel cannot be asked.
  std::optional<std::uint64_t> SocketInode(std::int32_t protocol,
                                           const talvolib::SocketAddress& local,
                                           const talvolib::SocketAddress& remote);

 private:
  platform::FileDescriptor socket_;
};

}  // namespace netfilter
