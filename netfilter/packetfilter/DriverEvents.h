// The driver event table: what a packet-filter driver announces, called on the driver's own
// threads, several at once. The events of one endpoint come one at a time and in order.
// An empty entry is skipped. A handler that throws ends its event; the driver goes on as if
// it had returned.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "netfilter/packetfilter/PacketFilterTypes.h"
#include "platform/IgnoredError.h"

namespace talvolib {

using Bytes = std::span<const std::uint8_t>;

using ThreadEvent = std::function<void()>;
using TcpConnectRequestEvent = std::function<void(EndpointId, TcpConnectionInfo&)>;
using TcpConnectionEvent = std::function<void(EndpointId, const TcpConnectionInfo&)>;
using TcpDataEvent = std::function<void(EndpointId, Bytes)>;
using EndpointEvent = std::function<void(EndpointId)>;
using UdpSocketEvent = std::function<void(EndpointId, const UdpSocketInfo&)>;
using UdpConnectRequestEvent = std::function<void(EndpointId, UdpConnectRequest&)>;
using UdpDatagramEvent =
    std::function<void(EndpointId, const SocketAddress&, Bytes, const UdpOptions*)>;

// Sixteen entries, in this order.
struct DriverEventTable {
  ThreadEvent threadStart;                   // 1: a driver thread begins
  ThreadEvent threadEnd;                     // 2: it ends
  TcpConnectRequestEvent tcpConnectRequest;  // 3: before a connection is made
  TcpConnectionEvent tcpConnected;           // 4: a filtered connection is made
  TcpConnectionEvent tcpClosed;              // 5: it ended
  TcpDataEvent tcpReceive;                   // 6: data from the remote side
  TcpDataEvent tcpSend;                      // 7: data from the local program
  EndpointEvent tcpCanReceive;               // 8: the program may be given data again
  EndpointEvent tcpCanSend;                  // 9: the remote side may be sent data again
  UdpSocketEvent udpCreated;                 // 10: a socket was made
  UdpConnectRequestEvent udpConnectRequest;  // 11: a filtered socket is being connected
  UdpSocketEvent udpClosed;                  // 12: a socket was closed
  UdpDatagramEvent udpReceive;               // 13: a datagram arrived, with its source
  UdpDatagramEvent udpSend;                  // 14: a datagram leaves, with its destination
  EndpointEvent udpCanReceive;               // 15
  EndpointEvent udpCanSend;                  // 16
};

// Calls an entry of an event table for a driver: an empty entry is skipped, and a handler that
// throws ends its event, nothing more than a line in the debug log.
template <class Handler, class... Args>
void Raise(const Handler& handler, Args&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (...) {
    platform::NoteIgnoredError("a driver event handler");
  }
}

}  // namespace talvolib
