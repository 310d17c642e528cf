// Which process of this machine owns a local socket, asked of the kernel (sock_diag) and the
// process list.
#pragma once

#include <cstdint>
#include <optional>

#include "netfilter/packetfilter/SocketAddress.h"

namespace netfilter {

class SockDiag;

// The process holding the TCP or UDP socket bound to local and, for TCP, connected to remote;
// 0 when none is found. protocol is talvolib::kProtocolTcp or kProtocolUdp. The socket is
// asked of the kernel through diag.
std::uint32_t SocketProcess(SockDiag& diag, std::int32_t protocol,
                            const talvolib::SocketAddress& local,
                            const talvolib::SocketAddress& remote);

// The process holding the socket of this inode (as sock_diag gives it); 0 when none is found.
std::uint32_t SocketInodeProcess(std::uint64_t inode);

// The same, looking only where the owners found last were seen keeping their sockets: a few
// reads of /proc, cheap enough for a thread that others wait on. None when that does not
// settle it; SocketInodeProcess then searches further.
std::optional<std::uint32_t> RecentSocketInodeProcess(std::uint64_t inode);

}  // namespace netfilter
