// A packet-filter driver that filters no real traffic: a test opens connections and sockets,
// sends data, protocol objects and datagrams through it, and reads back what the handlers did.
// While it runs (between nf_init and nf_free) it applies the rule list to what the test opens
// and calls the event handlers on threads of its own; while it does not, everything passes.
// Every test action returns once the driver has finished all the work it caused. Actions may
// come from several test threads at once, but never from inside a handler.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netfilter/packetfilter/Driver.h"
#include "netfilter/packetfilter/RuleList.h"
#include "netfilter/packetfilter/WorkerPool.h"
#include "netfilter/protocolfilter/ProtocolEvents.h"

namespace talvolib {

enum class TcpOutcome {
  kPending,     // deciding
  kUnfiltered,  // made; its traffic passes unseen
  kFiltered,    // made; its traffic goes through the handlers
  kRefused,     // not made: blocked by a rule or by the handler, or closed while announced
};

// What became of one piece of traffic a test sent.
enum class Verdict {
  kNoEndpoint,  // no such open connection or socket
  kBlocked,     // dropped by a rule
  kPassed,      // went on without the handlers seeing it (as an object)
  kFiltered,    // handed to the handlers, which decided
};

struct TcpOpen {
  std::uint32_t processId = 0;
  SocketAddress remote;
  // The socket's user; none: it cannot be found.
  std::optional<std::uint32_t> socketUserId = std::nullopt;
  std::int32_t direction = kDirectionOut;
};

struct TcpRecord {
  EndpointId id = 0;
  TcpConnectionInfo info;  // its filtering flag as the rule, and then the handler, left it
  TcpOutcome outcome = TcpOutcome::kPending;
  bool announced = false;  // tcpConnectRequest was raised
  int closeRequests = 0;   // nf_tcpClose calls
  bool closed = false;
  bool suspended = false;
  std::vector<int> filters;           // protocol filters attached, in order
  std::vector<std::string> sent;      // what went to the remote side, a post at a time
  std::vector<std::string> received;  // what reached the local program, a post at a time
};

struct UdpRecord {
  EndpointId id = 0;
  std::uint32_t processId = 0;
  std::optional<SocketAddress> connectedTo;  // as the connect request handler left it
  bool closed = false;
  bool suspended = false;
};

enum class DatagramWay {
  kSent,       // went out to the address
  kDelivered,  // reached the local program as coming from the address
};

struct DatagramRecord {
  EndpointId socket = 0;
  DatagramWay way = DatagramWay::kSent;
  SocketAddress address;
  std::vector<std::uint8_t> data;
  bool posted = false;  // by nf_udpPostSend or nf_udpPostReceive, not passed by a rule
};

struct ObjectContent {
  int type = 0;  // a type with a direction: 200, 201, 300, 400, 900, 901
  std::vector<std::string> streams;
  bool readOnly = false;
  std::string serverName = {};  // the TLS server name a request carries (SetObjectServerName)
};

struct ObjectOutcome {
  Verdict verdict = Verdict::kNoEndpoint;
  talvolibp::PartResult part = talvolibp::PartResult::kDefault;
};

class SimulatedDriver : public Driver {
 public:
  explicit SimulatedDriver(std::size_t threads = 4);
  ~SimulatedDriver() override;

  // ---- Test actions.
  TcpRecord OpenTcp(const TcpOpen& open);
  Verdict SendTcp(EndpointId id, std::string_view data);
  Verdict ReceiveTcp(EndpointId id, std::string_view data);
  // A protocol object cut from the connection, in the direction of its type. One whose filter
  // is not attached goes on as plain data; a partial one then passes nothing yet.
  ObjectOutcome DeliverObject(EndpointId id, const ObjectContent& object);
  ObjectOutcome DeliverPartialObject(EndpointId id, const ObjectContent& object);
  void CloseTcp(EndpointId id);

  UdpRecord CreateUdp(std::uint32_t processId);
  UdpRecord ConnectUdp(EndpointId id, const SocketAddress& remote);
  Verdict SendUdp(EndpointId id, const SocketAddress& to, std::vector<std::uint8_t> data);
  Verdict ReceiveUdp(EndpointId id, const SocketAddress& from, std::vector<std::uint8_t> data);
  void CloseUdp(EndpointId id);

  // ---- What happened.
  bool running() const;
  std::vector<Rule> Rules() const;
  TcpRecord Tcp(EndpointId id) const;
  UdpRecord Udp(EndpointId id) const;
  std::vector<DatagramRecord> Datagrams() const;
  // For work started outside a test action, such as nf_tcpClose from another thread.
  void WaitIdle();

  // ---- Driver.
  Status Start(const DriverEventTable& events) override;
  void Stop() override;
  Status AddRule(const Rule& rule, bool atHead) override;
  Status TcpClose(EndpointId id) override;
  Status TcpPostSend(EndpointId id, Bytes data) override;
  Status TcpPostReceive(EndpointId id, Bytes data) override;
  Status TcpSetConnectionState(EndpointId id, bool suspended) override;
  Status UdpPostSend(EndpointId id, const SocketAddress& to, Bytes data,
                     const UdpOptions* options) override;
  Status UdpPostReceive(EndpointId id, const SocketAddress& from, Bytes data,
                        const UdpOptions* options) override;
  Status UdpSetConnectionState(EndpointId id, bool suspended) override;

 private:
  // Runs the task on the endpoint's lane and waits until the driver is idle. False when the
  // driver does not run.
  bool RunOnLane(EndpointId id, netfilter::WorkerPool::Task task);
  void Connect(EndpointId id);
  void FinishClose(EndpointId id);
  Verdict TransferTcp(EndpointId id, std::string_view data, bool towardsProgram);
  ObjectOutcome Deliver(EndpointId id, const ObjectContent& object, bool partial);
  Verdict TransferUdp(EndpointId id, const SocketAddress& address, std::vector<std::uint8_t> data,
                      DatagramWay way);
  TcpRecord* OpenConnection(EndpointId id);  // mutex_ held
  UdpRecord* OpenSocket(EndpointId id);      // mutex_ held
  std::uint32_t Decide(const Traffic& traffic) const;

  // Written by Start while no task runs; read by tasks.
  DriverEventTable events_;
  netfilter::WorkerPool pool_;

  mutable std::mutex mutex_;  // guards every field below
  bool running_ = false;
  RuleList rules_;
  EndpointId nextId_ = 1;
  std::map<EndpointId, TcpRecord> connections_;
  std::map<EndpointId, UdpRecord> sockets_;
  std::vector<DatagramRecord> datagrams_;
};

}  // namespace talvolib
