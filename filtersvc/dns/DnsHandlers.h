// The handlers of DNS traffic: the socket events and outgoing datagrams of the protocol event
// table, and udpReceive, which takes the place of the protocol library's own entry for incoming
// datagrams in the driver event table. Called on the driver's threads, several at once. A
// driver's DNS connection over TCP comes as such a socket, each of its messages as a datagram.
//
// With redirection on, a query for a dotted name goes to the redirect server instead of the
// server asked, and the answer reaches the program as coming from the server it asked. Unless
// the parental product is present (its filtering is on TCP), every answer is tested against the
// country rule and the host lists while filtering is on, and a blocked one is replaced by the
// DNS-blocking library's blocking answer. Every datagram is untrusted: an answer that cannot be
// read while answers are filtered reaches the program no more than a blocked one does.
#pragma once

#include "netfilter/protocolfilter/ProtocolEvents.h"

namespace morvane {

// Notes the program of the socket, for the ad blocker's lines.
void udpCreated(talvolib::EndpointId id, const talvolib::UdpSocketInfo& info);
// Notes where the socket connects and, with redirection on, connects it to the redirect server
// instead when that has the same address family.
void udpConnectRequest(talvolib::EndpointId id, talvolib::UdpConnectRequest& request);
// Forgets the socket.
void udpClosed(talvolib::EndpointId id, const talvolib::UdpSocketInfo& info);
// Passes a datagram of another address family than the redirect server's unchanged. Of the
// rest, a standard query with one question for a dotted name goes to the redirect server (or,
// with redirection off, where it was sent); everything else is withheld (result kSuccess).
talvolib::Status udpPostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                             talvolib::Bytes data, const talvolib::UdpOptions* options);
// Delivers the answer, its blocking answer or nothing, as coming from the socket's first
// destination when it has one.
void udpReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from, talvolib::Bytes data,
                const talvolib::UdpOptions* options);

}  // namespace morvane
