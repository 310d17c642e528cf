#include "netfilter/linux/DnsRelay.h"

namespace netfilter {

struct DnsRelay::State {};

DnsRelay::DnsRelay(const talvolib::DriverEventTable&, std::atomic<talvolib::EndpointId>&,
                   std::uint32_t) {}
DnsRelay::~DnsRelay() = default;

talvolib::Status DnsRelay::Start(std::uint16_t&) {
  return talvolib::Status::kFail;
}
void DnsRelay::Stop() {}
bool DnsRelay::Owns(talvolib::EndpointId) const {
  return false;
}

talvolib::Status DnsRelay::PostSend(talvolib::EndpointId, const talvolib::SocketAddress&,
                                    talvolib::Bytes, const talvolib::UdpOptions*) {
  return talvolib::Status::kInvalidEndpointId;
}

talvolib::Status DnsRelay::PostReceive(talvolib::EndpointId, const talvolib::SocketAddress&,
                                       talvolib::Bytes, const talvolib::UdpOptions*) {
  return talvolib::Status::kInvalidEndpointId;
}

talvolib::Status DnsRelay::SetConnectionState(talvolib::EndpointId, bool) {
  return talvolib::Status::kInvalidEndpointId;
}

}  // namespace netfilter
