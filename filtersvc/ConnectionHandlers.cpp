/*
 * Handles the driver's connection and object events without filtering anything. Every connection
 * goes ahead with no protocol filter attached, and every writable object is posted as it came.
 * Each post forwards to the packet filter's matching call and returns that call's result.
 */
#include "filtersvc/ConnectionHandlers.h"

#include "netfilter/PacketFilter.h"
#include "netfilter/ProtocolFilter.h"

namespace morvane {

void threadStart() {}

void threadEnd() {}

void tcpClosed(talvolib::EndpointId, const talvolib::TcpConnectionInfo&) {}

void tcpConnectRequest(talvolib::EndpointId, talvolib::TcpConnectionInfo&) {
  // Stand-in: every connection goes ahead.
}

void tcpConnected(talvolib::EndpointId, const talvolib::TcpConnectionInfo&) {
  // Stand-in: no protocol filter is attached, so the connection's data passes as it is.
}

void dataAvailable(talvolib::EndpointId id, talvolibp::PFObject* object) {
  // A read-only object is never posted; it is left as the library handed it over.
  if (talvolibp::PFObject_isReadOnly(object)) return;
  // Stand-in: no filter consumes the object.
  talvolibp::pfc_postObject(id, object);
}

// Every part gets kDefault, since nothing here asks for the whole object or answers a request.
talvolibp::PartResult dataPartAvailable(talvolib::EndpointId, talvolibp::PFObject*) {
  return talvolibp::PartResult::kDefault;
}

// The packet filter's status comes back unchanged, failures included.
talvolib::Status tcpPostSend(talvolib::EndpointId id, talvolib::Bytes data) {
  return talvolib::nf_tcpPostSend(id, data);
}

talvolib::Status tcpPostReceive(talvolib::EndpointId id, talvolib::Bytes data) {
  return talvolib::nf_tcpPostReceive(id, data);
}

talvolib::Status tcpSetConnectionState(talvolib::EndpointId id, bool suspended) {
  return talvolib::nf_tcpSetConnectionState(id, suspended);
}

talvolib::Status udpPostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                                talvolib::Bytes data, const talvolib::UdpOptions* options) {
  return talvolib::nf_udpPostReceive(id, from, data, options);
}

talvolib::Status udpSetConnectionState(talvolib::EndpointId id, bool suspended) {
  return talvolib::nf_udpSetConnectionState(id, suspended);
}

}  // namespace morvane
