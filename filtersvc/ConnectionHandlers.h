// The protocol event table's handlers of TCP connections and protocol objects, and its posts,
// called on the driver's threads, several at once.
//
// For now the connection and object handlers filter nothing: every connection goes ahead with
// no protocol filter attached and every object is posted unchanged, as while filtering is off.
// The connection decisions and the web, mail and news filters take their place.
#pragma once

#include "netfilter/ProtocolEvents.h"

namespace morvane {

// Nothing is done.
void threadStart();
void threadEnd();
void tcpClosed(talvolib::EndpointId id, const talvolib::TcpConnectionInfo& info);

// Sets the record's filtering flag to refuse a connection.
void tcpConnectRequest(talvolib::EndpointId id, talvolib::TcpConnectionInfo& info);
// Attaches the protocol filters, or closes the connection.
void tcpConnected(talvolib::EndpointId id, const talvolib::TcpConnectionInfo& info);
// Posts the object unless a filter consumed it; read-only objects are never posted.
void dataAvailable(talvolib::EndpointId id, talvolibp::PFObject* object);
talvolibp::PartResult dataPartAvailable(talvolib::EndpointId id, talvolibp::PFObject* object);

// The packet filter's calls with the same arguments, and their results.
talvolib::Status tcpPostSend(talvolib::EndpointId id, talvolib::Bytes data);
talvolib::Status tcpPostReceive(talvolib::EndpointId id, talvolib::Bytes data);
talvolib::Status tcpSetConnectionState(talvolib::EndpointId id, bool suspended);
talvolib::Status udpPostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                                talvolib::Bytes data, const talvolib::UdpOptions* options);
talvolib::Status udpSetConnectionState(talvolib::EndpointId id, bool suspended);

}  // namespace morvane
