/*
 * Creates sockets with the file-system user id switched to another user for the call, so the
 * kernel records that user as the socket's owner. One helper also binds such a socket to a
 * loopback port.
 */
#include "platform/testing/SocketAs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>

namespace platform::testing {

FileDescriptor SocketAs(uid_t user, int family, int type) {
  setfsuid(user);
  FileDescriptor socket(::socket(family, type | SOCK_CLOEXEC, 0));
  // Switching back to 0 presumes the thread was root before the call.
  setfsuid(0);
  return socket;
}

FileDescriptor LoopbackDatagramSocketAs(uid_t user, std::uint16_t& port) {
  FileDescriptor socket = SocketAs(user, AF_INET, SOCK_DGRAM);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return FileDescriptor();
  }
  port = ntohs(address.sin_port);
  return socket;
}

}  // namespace platform::testing
