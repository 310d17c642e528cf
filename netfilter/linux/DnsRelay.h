// The Linux driver's DNS relay: the rules send every locally made UDP datagram to port 53 here.
// Each asking socket (a program's address and port) is one UDP endpoint of the driver: its
// queries go through the udpSend event and its answers through udpReceive; what the handlers
// post goes out from a socket of the relay (carrying the driver's mark) to the address the
// program asked, and back to the program from that same address.
// The relay's thread raises an endpoint's events itself, as a proxy loop does its connections'.
// A pool of threads takes them over, in order, while a search of every process for the
// endpoint's owner runs there, and raises those of Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "netfilter/packetfilter/DriverEvents.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace netfilter {

class DnsRelay {
 public:
  // ids: the driver's endpoint counter, shared with its TCP connections. mark: the socket mark
  // that the driver's rules let through.
  DnsRelay(const talvolib::DriverEventTable& events, std::atomic<talvolib::EndpointId>& ids,
           std::uint32_t mark);
  ~DnsRelay();
  DnsRelay(const DnsRelay&) = delete;
  DnsRelay& operator=(const DnsRelay&) = delete;

  // Listens on 127.0.0.1 and ::1 on one port, chosen by the system; kSuccess and the port in
  // port, else kFail.
  talvolib::Status Start(std::uint16_t& port);
  // Returns when no event handler of the relay runs any more; raises udpClosed for every
  // endpoint still open.
  void Stop();

  bool Owns(talvolib::EndpointId id) const;
  talvolib::Status PostSend(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                            talvolib::Bytes data, const talvolib::UdpOptions* options);
  talvolib::Status PostReceive(talvolib::EndpointId id, const talvolib::SocketAddress& from,
                               talvolib::Bytes data, const talvolib::UdpOptions* options);
  talvolib::Status SetConnectionState(talvolib::EndpointId id, bool suspended);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace netfilter
