#include "filtersvc/dns/DnsHandlers.h"

#include "netfilter/packetfilter/PacketFilter.h"

namespace morvane {

void udpCreated(talvolib::EndpointId, const talvolib::UdpSocketInfo&) {}

void udpConnectRequest(talvolib::EndpointId, talvolib::UdpConnectRequest&) {
  // Stand-in: the socket connects where the program asked.
}

void udpClosed(talvolib::EndpointId, const talvolib::UdpSocketInfo&) {}

talvolib::Status udpPostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                             talvolib::Bytes data, const talvolib::UdpOptions* options) {
  // Stand-in: sent where the program sent it.
  return talvolib::nf_udpPostSend(id, to, data, options);
}

void udpReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from, talvolib::Bytes data,
                const talvolib::UdpOptions* options) {
  // Stand-in: delivered unchanged.
  talvolib::nf_udpPostReceive(id, from, data, options);
}

}  // namespace morvane
