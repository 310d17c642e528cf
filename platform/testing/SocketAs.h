// Sockets of another user, for tests of what the kernel keeps with a socket: the user who made
// it, whichever process holds it afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/FileDescriptor.h"

namespace platform::testing {

// A socket made as the user. Only the calling thread's file-system user changes, and only
// while the socket is made; the test goes on as root.
FileDescriptor SocketAs(uid_t user, int family, int type);

// A datagram socket of the user bound to a free port of 127.0.0.1, that port in `port`; an
// invalid descriptor when it cannot be bound.
FileDescriptor LoopbackDatagramSocketAs(uid_t user, std::uint16_t& port);

}  // namespace platform::testing
