/*
 * Simulates a packet-filter driver for tests. Test actions open, feed and close TCP connections
 * and UDP sockets, run the handlers of the started event table on a worker pool, and record what
 * passed, what handlers posted back and how each connection ended. Handler work goes through
 * RunOnLane, which posts the task under the endpoint's id and then waits for the pool to go idle,
 * so an action returns only after its handlers finished. Records, rules and the running flag are
 * guarded by mutex_, which is released before any handler runs, so handlers can call the driver's
 * post and state functions. Objects on filtered connections go to talvolibp::DeliverObject;
 * otherwise their wire bytes are recorded as plain data.
 */
#include "netfilter/simulated/SimulatedDriver.h"

#include <stdexcept>
#include <utility>

#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"

namespace talvolib {
namespace {

// A view of the text's bytes without a copy; it lives only as long as the text does.
Bytes AsBytes(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string AsText(Bytes data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Throws when the content has more streams than a protocol object can hold. Each stream is written
// from position 0 and left with its position at its end.
talvolibp::PFObjectPtr BuildObject(const ObjectContent& content) {
  talvolibp::PFObjectPtr object =
      talvolibp::PFObject_create(content.type, static_cast<int>(content.streams.size()));
  if (!object) throw std::invalid_argument("too many streams for a protocol object");
  for (std::size_t i = 0; i < content.streams.size(); ++i) {
    talvolibp::PFStream_write(talvolibp::PFObject_getStream(object.get(), static_cast<int>(i)),
                              content.streams[i]);
  }
  talvolibp::SetObjectReadOnly(object.get(), content.readOnly);
  talvolibp::SetObjectServerName(object.get(), content.serverName);
  return object;
}

// A connection the service asked to close carries nothing more, even before it has ended.
bool IsOpen(const TcpRecord& record) {
  return !record.closed && record.closeRequests == 0 &&
         (record.outcome == TcpOutcome::kFiltered || record.outcome == TcpOutcome::kUnfiltered);
}

}  // namespace

SimulatedDriver::SimulatedDriver(std::size_t threads) : pool_(threads) {}

SimulatedDriver::~SimulatedDriver() {
  StopIfRunning(*this);
  pool_.Stop();
}

// ---- Test actions.

bool SimulatedDriver::RunOnLane(EndpointId id, netfilter::WorkerPool::Task task) {
  // Actions must not start from inside a handler, where the wait for idle would include the task
  // making the call.
  if (netfilter::WorkerPool::OnPoolThread()) {
    throw std::logic_error("a simulated driver action was started from a handler");
  }
  {
    std::lock_guard lock(mutex_);
    // Checking running_ and posting under one lock means that once Stop has cleared running_, no
    // new task gets in.
    if (!running_ || !pool_.Post(id, std::move(task))) return false;
  }
  // Waits outside the lock, so the handlers can take mutex_ themselves.
  pool_.WaitIdle();
  return true;
}

std::uint32_t SimulatedDriver::Decide(const Traffic& traffic) const {
  std::lock_guard lock(mutex_);
  // Traffic that no rule matches is allowed.
  return rules_.Decide(traffic).value_or(kFilterAllow);
}

// Callers hold mutex_. Refused, closed or pending connections, and those with a close request,
// give null, so no data is taken on them.
TcpRecord* SimulatedDriver::OpenConnection(EndpointId id) {
  auto found = connections_.find(id);
  return found != connections_.end() && IsOpen(found->second) ? &found->second : nullptr;
}

UdpRecord* SimulatedDriver::OpenSocket(EndpointId id) {
  auto found = sockets_.find(id);
  return found != sockets_.end() && !found->second.closed ? &found->second : nullptr;
}

TcpRecord SimulatedDriver::OpenTcp(const TcpOpen& open) {
  EndpointId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    TcpRecord& record = connections_[id];
    record.id = id;
    record.info.processId = open.processId;
    record.info.socketUserId = open.socketUserId;
    record.info.direction = open.direction;
    record.info.remoteAddress = open.remote;
  }
  // With the driver stopped no event runs, and the connection counts as unfiltered.
  if (!RunOnLane(id, [this, id] { Connect(id); })) {
    std::lock_guard lock(mutex_);
    connections_[id].outcome = TcpOutcome::kUnfiltered;
  }
  return Tcp(id);
}

// Example outcomes: a flag with kFilterBlock refuses the connection, one without kFilterFilter
// leaves it unfiltered, and one with kFilterFilter makes it filtered and raises tcpConnected. The
// announce handler may change the flag or call TcpClose before the decision is taken.
void SimulatedDriver::Connect(EndpointId id) {
  TcpConnectionInfo info;
  {
    std::lock_guard lock(mutex_);
    info = connections_[id].info;
  }
  info.filteringFlag = Decide({kProtocolTcp, info.direction, info.remoteAddress});
  bool announce = (info.filteringFlag & kFilterBlock) == 0 &&
                  (info.filteringFlag & kFilterAnnounceConnectRequest) != 0;
  if (announce) {
    {
      std::lock_guard lock(mutex_);
      // Set before the event, so the record shows the announcement while the handler runs.
      connections_[id].announced = true;
    }
    Raise(events_.tcpConnectRequest, id, info);
  }
  {
    std::lock_guard lock(mutex_);
    TcpRecord& record = connections_[id];
    // Only the flag is read back from the handler.
    record.info.filteringFlag = info.filteringFlag;
    // A close request made during the announce counts as a refusal, just like a block flag.
    if ((info.filteringFlag & kFilterBlock) != 0 || record.closeRequests > 0) {
      record.outcome = TcpOutcome::kRefused;
      record.closed = true;
      return;
    }
    if ((info.filteringFlag & kFilterFilter) == 0) {
      record.outcome = TcpOutcome::kUnfiltered;
      return;
    }
    record.outcome = TcpOutcome::kFiltered;
    // Re-read so tcpConnected gets the record's info, including the flag the handler left.
    info = record.info;
  }
  Raise(events_.tcpConnected, id, info);
}

void SimulatedDriver::FinishClose(EndpointId id) {
  // Read before taking mutex_, because the library answers this under its own lock.
  std::optional<std::vector<int>> filters = talvolibp::AttachedFilters(id);
  TcpConnectionInfo info;
  {
    std::lock_guard lock(mutex_);
    TcpRecord& record = connections_[id];
    // Returns early when already closed, so tcpClosed is raised at most once per connection.
    if (record.closed) return;
    record.closed = true;
    // Saved because Tcp asks the library for filters only while the connection is open.
    if (filters) record.filters = *filters;
    info = record.info;
  }
  Raise(events_.tcpClosed, id, info);
}

// An unfiltered connection closes at once without an event. A filtered one closes on its lane
// through FinishClose, and silently when the pool will not run that task.
void SimulatedDriver::CloseTcp(EndpointId id) {
  bool filtered = false;
  {
    std::lock_guard lock(mutex_);
    TcpRecord* record = OpenConnection(id);
    if (!record) return;
    filtered = record->outcome == TcpOutcome::kFiltered;
    if (!filtered) record->closed = true;
  }
  if (filtered && !RunOnLane(id, [this, id] { FinishClose(id); })) {
    std::lock_guard lock(mutex_);
    connections_[id].closed = true;
  }
}

Verdict SimulatedDriver::TransferTcp(EndpointId id, std::string_view data, bool towardsProgram) {
  {
    std::lock_guard lock(mutex_);
    TcpRecord* record = OpenConnection(id);
    if (!record) return Verdict::kNoEndpoint;
    // With the connection unfiltered or the driver stopped, the data is recorded as passed through
    // without any handler.
    if (record->outcome == TcpOutcome::kUnfiltered || !running_) {
      (towardsProgram ? record->received : record->sent).emplace_back(data);
      return Verdict::kPassed;
    }
  }
  std::string copy(data);
  bool ran = RunOnLane(id, [this, id, copy, towardsProgram] {
    Raise(towardsProgram ? events_.tcpReceive : events_.tcpSend, id, AsBytes(copy));
  });
  // Filtered data counts only as what the handler posted back through TcpPostSend or
  // TcpPostReceive.
  if (ran) return Verdict::kFiltered;
  std::lock_guard lock(mutex_);
  (towardsProgram ? connections_[id].received : connections_[id].sent).emplace_back(data);
  return Verdict::kPassed;
}

Verdict SimulatedDriver::SendTcp(EndpointId id, std::string_view data) {
  return TransferTcp(id, data, false);
}

Verdict SimulatedDriver::ReceiveTcp(EndpointId id, std::string_view data) {
  return TransferTcp(id, data, true);
}

ObjectOutcome SimulatedDriver::Deliver(EndpointId id, const ObjectContent& content, bool partial) {
  talvolibp::ObjectDirection direction = talvolibp::DirectionOf(content.type);
  if (direction == talvolibp::ObjectDirection::kUnknown) {
    throw std::invalid_argument("a protocol object type without a direction");
  }
  // Inbound objects travel towards the program and are raised as received data.
  bool towardsProgram = direction == talvolibp::ObjectDirection::kInbound;
  bool filtered = false;
  {
    std::lock_guard lock(mutex_);
    TcpRecord* record = OpenConnection(id);
    if (!record) return {Verdict::kNoEndpoint};
    filtered = record->outcome == TcpOutcome::kFiltered && running_;
  }
  ObjectOutcome outcome{Verdict::kPassed};
  // The task captures content and outcome by reference, which relies on RunOnLane waiting for the
  // pool to go idle before it returns.
  if (filtered && RunOnLane(id, [&, id] {
        talvolibp::PFObjectPtr object = BuildObject(content);
        talvolibp::DeliveryResult result = talvolibp::DeliverObject(id, object.get(), partial);
        if (result.delivery == talvolibp::Delivery::kHandled) {
          outcome = {Verdict::kFiltered, result.part};
        } else if (!partial) {
          // Not cut out as an object: its bytes travel as plain data of the connection.
          std::string bytes = talvolibp::WireBytes(object.get());
          Raise(towardsProgram ? events_.tcpReceive : events_.tcpSend, id, AsBytes(bytes));
        }
      })) {
    return outcome;
  }
  // A complete object that was not filtered, or whose task could not run, is recorded as passed
  // through in its wire bytes. A partial one leaves no record.
  if (!partial) {
    talvolibp::PFObjectPtr object = BuildObject(content);
    std::lock_guard lock(mutex_);
    (towardsProgram ? connections_[id].received : connections_[id].sent)
        .push_back(talvolibp::WireBytes(object.get()));
  }
  return outcome;
}

ObjectOutcome SimulatedDriver::DeliverObject(EndpointId id, const ObjectContent& object) {
  return Deliver(id, object, false);
}

ObjectOutcome SimulatedDriver::DeliverPartialObject(EndpointId id, const ObjectContent& object) {
  return Deliver(id, object, true);
}

UdpRecord SimulatedDriver::CreateUdp(std::uint32_t processId) {
  EndpointId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    UdpRecord& socket = sockets_[id];
    socket.id = id;
    socket.processId = processId;
  }
  // The result is ignored: with the driver stopped the socket still exists, only without a
  // udpCreated event.
  RunOnLane(id, [this, id, processId] { Raise(events_.udpCreated, id, UdpSocketInfo{processId}); });
  return Udp(id);
}

UdpRecord SimulatedDriver::ConnectUdp(EndpointId id, const SocketAddress& remote) {
  {
    std::lock_guard lock(mutex_);
    UdpRecord* socket = OpenSocket(id);
    if (!socket) return Udp(id);
    // The address is stored before the event, so it stands even when no handler is asked.
    socket->connectedTo = remote;
  }
  std::uint32_t flag = Decide({kProtocolUdp, kDirectionOut, remote});
  if ((flag & kFilterBlock) == 0 && (flag & kFilterFilter) != 0) {
    RunOnLane(id, [this, id, remote] {
      UdpConnectRequest request{remote};
      Raise(events_.udpConnectRequest, id, request);
      std::lock_guard lock(mutex_);
      // The handler may rewrite the remote address; whatever it leaves becomes the socket's
      // address.
      sockets_[id].connectedTo = request.remoteAddress;
    });
  }
  return Udp(id);
}

Verdict SimulatedDriver::TransferUdp(EndpointId id, const SocketAddress& address,
                                     std::vector<std::uint8_t> data, DatagramWay way) {
  bool outgoing = way == DatagramWay::kSent;
  // Decide takes mutex_ itself, so it runs before the lock is taken here.
  std::uint32_t flag = Decide({kProtocolUdp, outgoing ? kDirectionOut : kDirectionIn, address});
  {
    std::lock_guard lock(mutex_);
    if (!OpenSocket(id)) return Verdict::kNoEndpoint;
    // Blocking applies only while the driver runs.
    if (running_ && (flag & kFilterBlock) != 0) return Verdict::kBlocked;
    if (!running_ || (flag & kFilterFilter) == 0) {
      // The last field is false for datagrams that passed unfiltered, and true for those that
      // handlers posted.
      datagrams_.push_back({id, way, address, std::move(data), false});
      return Verdict::kPassed;
    }
  }
  // The data is captured by reference; RunOnLane waits, so it is still alive when the handler
  // reads it.
  bool ran = RunOnLane(id, [this, id, address, &data, outgoing] {
    UdpOptions options;
    Raise(outgoing ? events_.udpSend : events_.udpReceive, id, address, Bytes(data), &options);
  });
  if (ran) return Verdict::kFiltered;
  std::lock_guard lock(mutex_);
  datagrams_.push_back({id, way, address, std::move(data), false});
  return Verdict::kPassed;
}

Verdict SimulatedDriver::SendUdp(EndpointId id, const SocketAddress& to,
                                 std::vector<std::uint8_t> data) {
  return TransferUdp(id, to, std::move(data), DatagramWay::kSent);
}

Verdict SimulatedDriver::ReceiveUdp(EndpointId id, const SocketAddress& from,
                                    std::vector<std::uint8_t> data) {
  return TransferUdp(id, from, std::move(data), DatagramWay::kDelivered);
}

void SimulatedDriver::CloseUdp(EndpointId id) {
  std::uint32_t processId = 0;
  {
    std::lock_guard lock(mutex_);
    UdpRecord* socket = OpenSocket(id);
    if (!socket) return;
    // Marked closed before the event, so sends and posts on the socket are refused from then on.
    socket->closed = true;
    processId = socket->processId;
  }
  RunOnLane(id, [this, id, processId] { Raise(events_.udpClosed, id, UdpSocketInfo{processId}); });
}

// ---- What happened.

bool SimulatedDriver::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<Rule> SimulatedDriver::Rules() const {
  std::lock_guard lock(mutex_);
  return rules_.rules();
}

// Returns a copy. While the connection is open its filters are read live from the library, outside
// mutex_; after the close, the list saved by FinishClose stands.
TcpRecord SimulatedDriver::Tcp(EndpointId id) const {
  TcpRecord record;
  {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return record;
    record = found->second;
  }
  if (!record.closed) {
    if (std::optional<std::vector<int>> filters = talvolibp::AttachedFilters(id)) {
      record.filters = *filters;
    }
  }
  return record;
}

UdpRecord SimulatedDriver::Udp(EndpointId id) const {
  std::lock_guard lock(mutex_);
  auto found = sockets_.find(id);
  return found == sockets_.end() ? UdpRecord{} : found->second;
}

void SimulatedDriver::WaitIdle() {
  pool_.WaitIdle();
}

std::vector<DatagramRecord> SimulatedDriver::Datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

// ---- Driver.

Status SimulatedDriver::Start(const DriverEventTable& events) {
  {
    std::lock_guard lock(mutex_);
    if (running_) return Status::kFail;
    // Each start begins with no rules.
    rules_.Clear();
  }
  events_ = events;
  pool_.Start([this] { Raise(events_.threadStart); }, [this] { Raise(events_.threadEnd); });
  std::lock_guard lock(mutex_);
  // Set only after the pool has started, so no task is posted to a pool that is not running yet.
  running_ = true;
  return Status::kSuccess;
}

void SimulatedDriver::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the pool stops, so RunOnLane and TcpClose post nothing new while it shuts
    // down.
    running_ = false;
  }
  pool_.Stop();
}

Status SimulatedDriver::AddRule(const Rule& rule, bool atHead) {
  std::lock_guard lock(mutex_);
  // Rules are taken only while the driver runs.
  if (!running_) return Status::kNotInitialized;
  rules_.Add(rule, atHead);
  return Status::kSuccess;
}

Status SimulatedDriver::TcpClose(EndpointId id) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(id);
  // Closing an unknown or already closed connection fails.
  if (found == connections_.end() || found->second.closed) return Status::kInvalidEndpointId;
  TcpRecord& record = found->second;
  // While announced the connect step sees the request and refuses; a filtered connection is
  // closed after the event that asked for it, so that its handler still finishes its work.
  if (++record.closeRequests > 1 || record.outcome == TcpOutcome::kPending) {
    return Status::kSuccess;
  }
  // An unfiltered connection, a stopped driver or a refused post closes the connection at once.
  // Otherwise FinishClose is queued without waiting, since this may be called from a handler.
  if (record.outcome != TcpOutcome::kFiltered ||
      !(running_ && pool_.Post(id, [this, id] { FinishClose(id); }))) {
    record.closed = true;
  }
  return Status::kSuccess;
}

Status SimulatedDriver::TcpPostSend(EndpointId id, Bytes data) {
  std::lock_guard lock(mutex_);
  TcpRecord* record = OpenConnection(id);
  // A close request makes OpenConnection fail, so posts after TcpClose are refused.
  if (!record) return Status::kInvalidEndpointId;
  record->sent.push_back(AsText(data));
  return Status::kSuccess;
}

Status SimulatedDriver::TcpPostReceive(EndpointId id, Bytes data) {
  std::lock_guard lock(mutex_);
  TcpRecord* record = OpenConnection(id);
  if (!record) return Status::kInvalidEndpointId;
  record->received.push_back(AsText(data));
  return Status::kSuccess;
}

Status SimulatedDriver::TcpSetConnectionState(EndpointId id, bool suspended) {
  std::lock_guard lock(mutex_);
  TcpRecord* record = OpenConnection(id);
  if (!record) return Status::kInvalidEndpointId;
  // Only recorded; nothing here holds back data on a suspended connection.
  record->suspended = suspended;
  return Status::kSuccess;
}

Status SimulatedDriver::UdpPostSend(EndpointId id, const SocketAddress& to, Bytes data,
                                    const UdpOptions*) {
  std::lock_guard lock(mutex_);
  if (!OpenSocket(id)) return Status::kInvalidEndpointId;
  // The options are ignored; the datagram is recorded as posted.
  datagrams_.push_back({id, DatagramWay::kSent, to, {data.begin(), data.end()}, true});
  return Status::kSuccess;
}

Status SimulatedDriver::UdpPostReceive(EndpointId id, const SocketAddress& from, Bytes data,
                                       const UdpOptions*) {
  std::lock_guard lock(mutex_);
  if (!OpenSocket(id)) return Status::kInvalidEndpointId;
  datagrams_.push_back({id, DatagramWay::kDelivered, from, {data.begin(), data.end()}, true});
  return Status::kSuccess;
}

Status SimulatedDriver::UdpSetConnectionState(EndpointId id, bool suspended) {
  std::lock_guard lock(mutex_);
  UdpRecord* socket = OpenSocket(id);
  if (!socket) return Status::kInvalidEndpointId;
  socket->suspended = suspended;
  return Status::kSuccess;
}

}  // namespace talvolib
