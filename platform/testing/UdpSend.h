// Datagrams that tests send to a listener, from a chosen local source address when they must
// show what a listener does with senders of other networks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::testing {

// One datagram to address:port. With `from`, the datagram leaves from that address, whether
// or not the machine holds it (a transparent socket, which needs the network rights that
// tools/isolated gives). Throws std::system_error when it cannot be sent.
void SendDatagram(const std::string& address, uint16_t port, std::string_view bytes,
                  const std::string& from = "");

}  // namespace platform::testing
