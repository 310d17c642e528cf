// Which process of this machine owns a local socket, asked of the kernel (sock_diag) and the
// process list.
#pragma once

#include <cstdint>

#include "netfilter/packetfilter/SocketAddress.h"

namespace netfilter {

// The process holding the TCP or UDP socket bound to local and, for TCP, connected to remote;
// 0 when none is found. protocol is talvolib::kProtocolTcp or kProtocolUdp.
std::uint32_t SocketProcess(std::int32_t protocol, const talvolib::SocketAddress& local,
                            const talvolib::SocketAddress& remote);

}  // namespace netfilter
