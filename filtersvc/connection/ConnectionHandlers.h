// The protocol event table's handlers of TCP connections and the protocol objects carried on
// them, and its posts. The driver calls them on its own threads, several at once.
//
// A connection to a filtered port is first announced: while filtering is on, the master
// schedule, the bypassed addresses, the remote country and the blocked addresses may refuse it.
// Once made, system and bypassed programs go unfiltered, blocked programs are closed, and the
// rest get the protocol filters whose objects come back here for the web, mail and news
// filters.
#pragma once

#include <string>

#include "netfilter/protocolfilter/ProtocolEvents.h"
#include "platform/Guarded.h"

namespace morvane {

// The upper-case base name of the program of the last connection given protocol filters, for
// the response filter's visit lines. Written by tcpConnected on any driver thread; whichever
// connection came last wins.
extern platform::Guarded<std::string> LastProcessName;

// Nothing is done.
void threadStart();
void threadEnd();
void tcpClosed(talvolib::EndpointId id, const talvolib::TcpConnectionInfo& info);

// Recomputes FilterOn; while it holds, refuses the connection (filtering flag kFilterBlock)
// outside the master schedule's hours, to a blocked country or to a blocked address, unless
// the address is a bypassed one.
void tcpConnectRequest(talvolib::EndpointId id, talvolib::TcpConnectionInfo& info);
// Attaches the protocol filters unless the program or address is bypassed or filtering is off;
// closes the connections of blocked programs.
void tcpConnected(talvolib::EndpointId id, const talvolib::TcpConnectionInfo& info);
// Hands the object to its filter while filtering is on, and posts it unless the filter
// consumed it; read-only objects are never posted.
void dataAvailable(talvolib::EndpointId id, talvolibp::PFObject* object);
// kWholeObject for an HTML response, kAnswered for a request the request filter answered,
// else kDefault; kDefault for everything while filtering is off.
talvolibp::PartResult dataPartAvailable(talvolib::EndpointId id, talvolibp::PFObject* object);

// The packet filter's calls with the same arguments, and their results.
talvolib::Status tcpPostSend(talvolib::EndpointId id, talvolib::Bytes data);
talvolib::Status tcpPostReceive(talvolib::EndpointId id, talvolib::Bytes data);
talvolib::Status tcpSetConnectionState(talvolib::EndpointId id, bool suspended);
talvolib::Status udpPostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                                talvolib::Bytes data, const talvolib::UdpOptions* options);
talvolib::Status udpSetConnectionState(talvolib::EndpointId id, bool suspended);

}  // namespace morvane
