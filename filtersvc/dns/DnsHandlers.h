// The handlers of DNS traffic: the socket events and outgoing datagrams of the protocol event
// table, and udpReceive, which takes the place of the protocol library's own entry for incoming
// datagrams in the driver event table. Called on the driver's threads, several at once.
//
// For now they neither redirect nor examine anything: queries go to the server asked and
// answers reach the program unchanged. Redirection and the ad blocker's answer filtering take
// their place.
#pragma once

#include "netfilter/protocolfilter/ProtocolEvents.h"

namespace morvane {

void udpCreated(talvolib::EndpointId id, const talvolib::UdpSocketInfo& info);
void udpConnectRequest(talvolib::EndpointId id, talvolib::UdpConnectRequest& request);
void udpClosed(talvolib::EndpointId id, const talvolib::UdpSocketInfo& info);
// Sends the datagram, or withholds it (result kSuccess).
talvolib::Status udpPostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                             talvolib::Bytes data, const talvolib::UdpOptions* options);
// Delivers the datagram to the program, changed or not.
void udpReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from, talvolib::Bytes data,
                const talvolib::UdpOptions* options);

}  // namespace morvane
