// Datagrams that tests send to a listener, from a chosen local source address when they must
// show what a listener does with senders of other networks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace platform::testing {

// A sending socket, open for the object's life: a listener that asks the kernel whose socket
// sent a datagram finds it until then. With `from`, datagrams leave from that address, whether
// or not the machine holds it (a transparent socket, which needs the network rights that
// tools/isolated gives). Throws std::system_error when the socket cannot be made or a datagram
// cannot be sent.
class DatagramSocket {
 public:
  explicit DatagramSocket(const std::string& from = "");
  void Send(const std::string& address, uint16_t port, std::string_view bytes);

 private:
  FileDescriptor socket_;
};

// One datagram to address:port from a socket closed at once.
void SendDatagram(const std::string& address, uint16_t port, std::string_view bytes,
                  const std::string& from = "");

}  // namespace platform::testing
