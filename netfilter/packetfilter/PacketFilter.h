// talvolib: the packet-filter library. nf_init binds the driver of the given name and hands it
// the event table; from then on the driver calls the table on its own threads. The calls below
// may be made from any thread, event handlers included; nf_init and nf_free one at a time,
// never from a handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netfilter/packetfilter/Driver.h"
#include "netfilter/packetfilter/DriverEvents.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace talvolib {

// Makes a driver available under a name for as long as the binding lives. Destroying the
// binding of the driver that is running stops it first (nf_free).
class DriverBinding {
 public:
  // Throws std::logic_error when the name is bound already.
  DriverBinding(std::string name, Driver& driver);
  ~DriverBinding();
  DriverBinding(const DriverBinding&) = delete;
  DriverBinding& operator=(const DriverBinding&) = delete;

 private:
  std::string name_;
  Driver& driver_;
};

// The driver bound under the name; null when none is.
Driver* FindBoundDriver(std::string_view name);

// kSuccess when filtering has started. kFail when no driver of that name can be bound or one
// runs already; otherwise the driver's own failure.
Status nf_init(std::string_view driverName, const DriverEventTable& events);
// Stops the driver; returns when no event handler runs any more.
void nf_free();

// Rules are tried from the head; the first match decides. Traffic no rule matches passes.
Status nf_addRule(const Rule& rule, bool toHead);

// The bound driver's installation step and its undoing; kFail when no driver of the name is
// bound.
Status nf_registerDriver(std::string_view driverName);
Status nf_unRegisterDriver(std::string_view driverName);

Status nf_tcpClose(EndpointId id);
// Data towards the remote side, and towards the local program.
Status nf_tcpPostSend(EndpointId id, Bytes data);
Status nf_tcpPostReceive(EndpointId id, Bytes data);
Status nf_tcpSetConnectionState(EndpointId id, bool suspended);
// A datagram sent to an address, and one delivered to the local program as coming from one.
Status nf_udpPostSend(EndpointId id, const SocketAddress& to, Bytes data,
                      const UdpOptions* options);
Status nf_udpPostReceive(EndpointId id, const SocketAddress& from, Bytes data,
                         const UdpOptions* options);
Status nf_udpSetConnectionState(EndpointId id, bool suspended);

// nf_free, when this driver is the one running.
void StopIfRunning(Driver& driver);

}  // namespace talvolib
