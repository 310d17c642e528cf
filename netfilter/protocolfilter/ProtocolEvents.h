// The protocol event table that the protocol-filter library calls: the socket events it passes
// on from the driver, the protocol objects it cuts from filtered connections, and the posts it
// makes, which the handler hands to the packet-filter library. Called on the driver's threads,
// several at once; the events of one endpoint one at a time. An empty entry is skipped, and an
// empty post entry makes the library call the packet-filter library itself.
#pragma once

#include <functional>

#include "netfilter/packetfilter/DriverEvents.h"
#include "netfilter/protocolfilter/ProtocolObject.h"

namespace talvolibp {

using talvolib::Bytes;
using talvolib::EndpointId;
using talvolib::SocketAddress;
using talvolib::Status;
using talvolib::UdpOptions;

// What a handler of a partial object asks the library to do with the rest of it.
enum class PartResult : int {
  kDefault = 0,      // collect the object and hand it to dataAvailable; a response goes on as
                     // it arrives instead, since only what the handler reads whole is held
  kWholeObject = 1,  // the handler wants the complete object
  kAnswered = 4,     // the handler answered it: drop the object and what is left of it
};

// The object belongs to the library and lives until the handler returns; the handler posts it
// with pfc_postObject or leaves it unposted.
using ObjectEvent = std::function<void(EndpointId, PFObject*)>;
using PartialObjectEvent = std::function<PartResult(EndpointId, PFObject*)>;
using TcpPostEvent = std::function<Status(EndpointId, Bytes)>;
using ConnectionStateEvent = std::function<Status(EndpointId, bool suspended)>;
using UdpPostEvent =
    std::function<Status(EndpointId, const SocketAddress&, Bytes, const UdpOptions*)>;

// Sixteen entries, in this order.
struct ProtocolEventTable {
  talvolib::ThreadEvent threadStart;
  talvolib::ThreadEvent threadEnd;
  talvolib::TcpConnectRequestEvent tcpConnectRequest;
  talvolib::TcpConnectionEvent tcpConnected;
  talvolib::TcpConnectionEvent tcpClosed;
  talvolib::UdpSocketEvent udpCreated;
  talvolib::UdpConnectRequestEvent udpConnectRequest;
  talvolib::UdpSocketEvent udpClosed;
  ObjectEvent dataAvailable;
  PartialObjectEvent dataPartAvailable;
  TcpPostEvent tcpPostSend;     // for nf_tcpPostSend
  TcpPostEvent tcpPostReceive;  // for nf_tcpPostReceive
  ConnectionStateEvent tcpSetConnectionState;
  UdpPostEvent udpPostSend;     // an outgoing datagram; the handler sends it or withholds it
  UdpPostEvent udpPostReceive;  // for nf_udpPostReceive
  ConnectionStateEvent udpSetConnectionState;
};

}  // namespace talvolibp
