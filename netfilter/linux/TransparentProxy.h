// The Linux driver's transparent TCP proxy: the table redirects locally made connections here.
// For each one it finds where the program was going (SO_ORIGINAL_DST), asks the rule list and
// the handlers whether it may go there, connects from a socket carrying the driver's mark,
// and carries the bytes both ways: through the connection cutter and the tcpSend / tcpReceive
// events when it is filtered, straight across when it is not. A filtered connection to the DNS
// port is the program's DNS socket to the handlers instead: its messages go through the UDP
// events as the relay's datagrams do (DnsCutter.h). The events of one connection come one at a
// time and in order, on a small pool of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netfilter/packetfilter/DriverEvents.h"
#include "netfilter/packetfilter/PacketFilterTypes.h"

namespace netfilter {

class TlsInterception;

struct ProxySetup {
  talvolib::DriverEventTable events;
  // The driver's endpoint counter, shared with its UDP endpoints.
  std::atomic<talvolib::EndpointId>* ids = nullptr;
  // The filtering flag the rule list gives a connection to the address; any thread.
  std::function<std::uint32_t(const talvolib::SocketAddress&)> decide;
  // The filters attached to a filtered connection once tcpConnected was raised; may be empty.
  std::function<std::optional<std::vector<int>>(talvolib::EndpointId)> filters;
  // HTTPS interception for connections with filter type 100; null when it is not available.
  TlsInterception* tls = nullptr;
  // Why a connection was ended against the program's will; any thread.
  std::function<void(const std::string&)> log;
  std::size_t threads = 4;
  // The connections one socket user may hold at once; 0: a quarter of what the limit of open
  // descriptors at the proxy's making allows.
  std::size_t connectionsPerUser = 0;
  // The bytes the cutters of one socket user's connections may hold together; 0:
  // kCollectedPerUser.
  std::size_t collectedPerUser = 0;
};

class TransparentProxy {
 public:
  explicit TransparentProxy(ProxySetup setup);
  ~TransparentProxy();
  TransparentProxy(const TransparentProxy&) = delete;
  TransparentProxy& operator=(const TransparentProxy&) = delete;

  // Listens on 127.0.0.1 and ::1 on one port the system chooses; kSuccess and the port, else
  // kFail.
  talvolib::Status Start(std::uint16_t& port);
  // Closes every connection (tcpClosed for the filtered ones) and returns when no event
  // handler runs any more.
  void Stop();

  // kInvalidEndpointId when the proxy holds no such open connection.
  talvolib::Status Close(talvolib::EndpointId id);
  // Queues bytes towards the server or the program, in call order.
  talvolib::Status PostToServer(talvolib::EndpointId id, talvolib::Bytes data);
  talvolib::Status PostToProgram(talvolib::EndpointId id, talvolib::Bytes data);
  // A DNS message the handlers post on a connection to the DNS port, framed on its way: to the
  // server the connection went to (which `to` must name), or to the program.
  talvolib::Status PostDnsToServer(talvolib::EndpointId id, const talvolib::SocketAddress& to,
                                   talvolib::Bytes data);
  talvolib::Status PostDnsToProgram(talvolib::EndpointId id, talvolib::Bytes data);
  // A suspended connection is not read on either side.
  talvolib::Status SetSuspended(talvolib::EndpointId id, bool suspended);

  std::size_t OpenConnections() const;

  class Connection;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace netfilter
