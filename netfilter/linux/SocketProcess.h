// Which process of this machine holds a local socket (as sock_diag names it), asked of the
// process list. It names the program only: whose the socket is, the kernel tells (KernelSocket).
#pragma once

#include <cstdint>
#include <optional>

namespace netfilter {

// The process holding the socket of this inode (as sock_diag gives it); 0 when none is found.
std::uint32_t SocketInodeProcess(std::uint64_t inode);

// The same, looking only where the owners found last were seen keeping their sockets: a few
// reads of /proc, cheap enough for a thread that others wait on. None when that does not
// settle it; SocketInodeProcess then searches further.
std::optional<std::uint32_t> RecentSocketInodeProcess(std::uint64_t inode);

}  // namespace netfilter
