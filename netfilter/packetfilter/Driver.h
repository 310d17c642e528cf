// A packet-filter driver: the backend that nf_init binds by name. The simulated driver serves
// tests; a driver for this machine's own traffic is bound the same way.
#pragma once

#include <cstdint>
#include <string_view>

#include "netfilter/packetfilter/DriverEvents.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace talvolib {

// Every method may be called from any thread, also from inside an event handler, except Start
// and Stop, which the packet-filter library calls one at a time.
class Driver {
 public:
  virtual ~Driver() = default;

  // Begins filtering with an empty rule list and calls the events on the driver's threads.
  virtual Status Start(const DriverEventTable& events) = 0;
  // Ends filtering; returns when no event handler runs any more. Never called from a handler.
  virtual void Stop() = 0;

  virtual Status AddRule(const Rule& rule, bool atHead) = 0;
  // Told once the rules a start adds are all added: a driver that held other users' traffic
  // back from the program's first moment lets the rules alone decide from now on. Nothing by
  // default.
  virtual void RulesInPlace() {}
  virtual Status TcpClose(EndpointId id) = 0;
  virtual Status TcpPostSend(EndpointId id, Bytes data) = 0;
  virtual Status TcpPostReceive(EndpointId id, Bytes data) = 0;
  virtual Status TcpSetConnectionState(EndpointId id, bool suspended) = 0;
  virtual Status UdpPostSend(EndpointId id, const SocketAddress& to, Bytes data,
                             const UdpOptions* options) = 0;
  virtual Status UdpPostReceive(EndpointId id, const SocketAddress& from, Bytes data,
                                const UdpOptions* options) = 0;
  virtual Status UdpSetConnectionState(EndpointId id, bool suspended) = 0;

  // What the driver keeps on the machine between runs, put in place when the product is
  // installed and taken away when it is uninstalled; nothing by default.
  virtual Status Register(std::string_view name);
  virtual Status Unregister(std::string_view name);
};

}  // namespace talvolib
