#include "netfilter/linux/TransparentProxy.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "netfilter/linux/ConntrackLookup.h"
#include "netfilter/linux/NftTable.h"
#include "netfilter/linux/SockDiag.h"
#include "netfilter/linux/SocketProcess.h"
#include "netfilter/linux/UserShares.h"
#include "netfilter/protocolfilter/ObjectRouting.h"
#include "netfilter/streams/ConnectionCutter.h"
#include "netfilter/streams/DnsCutter.h"
#include "netfilter/tls/TlsStage.h"
#include "platform/ServiceTimer.h"

// The kernel's headers last: they leave out what the C library's defined already.
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

namespace netfilter {
namespace {

using asio::ip::tcp;
using talvolib::EndpointId;
using talvolib::Raise;
using talvolib::Status;

// A side is not read while either side has this much waiting to be written: what one read
// brings may go either way (an answer to the program, a block page, the TLS records of a reply).
constexpr std::size_t kQueueBound = 512 * 1024;
// Reads start small, so that a thousand quiet connections hold little, and grow while a side
// fills them.
constexpr std::size_t kFirstReadSize = 16 * 1024;
constexpr std::size_t kLargestReadSize = 256 * 1024;
// Queued pieces smaller than this are joined while they stay small; larger ones (a read's whole
// buffer handed on) stay pieces of their own, and one write gathers up to kGatheredPieces.
constexpr std::size_t kJoinedPieceSize = 16 * 1024;
constexpr std::size_t kGatheredPieces = 8;
// How long a closed connection may take to hand over what was queued for it.
constexpr auto kCloseLinger = std::chrono::seconds(5);
// How long accepting rests when the process is short of descriptors or memory; the kernel's
// backlog holds the connections that wait meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A connection whose cutter holds part of an object, and on which nothing arrived between
// sweeps this many times over, is closed: a body that stops arriving gives its budget back
// within one to one and a half minutes.
constexpr auto kIdleSweep = std::chrono::seconds(30);
constexpr int kIdleSweepsToClose = 2;

talvolib::SocketAddress ToSocketAddress(const tcp::endpoint& endpoint) {
  return talvolib::SocketAddress::FromText(endpoint.address().to_string(), endpoint.port())
      .value_or(talvolib::SocketAddress{});
}

SystemAddress ToSystemAddress(const tcp::endpoint& endpoint) {
  SystemAddress address;
  address.length = static_cast<socklen_t>(std::min(endpoint.size(), sizeof address.storage));
  std::memcpy(&address.storage, endpoint.data(), address.length);
  return address;
}

talvolib::SocketAddress ToSocketAddress(const SystemAddress& address) {
  return FromSystem(*address.get(), address.length).value_or(talvolib::SocketAddress{});
}

tcp::endpoint ToEndpoint(const talvolib::SocketAddress& address) {
  const SystemAddress system = ToSystem(address);
  tcp::endpoint endpoint;
  const std::size_t length = std::min<std::size_t>(system.length, endpoint.capacity());
  std::memcpy(endpoint.data(), system.get(), length);
  endpoint.resize(length);
  return endpoint;
}

// Failures of accept that the next connection would meet too.
bool ShortOfResources(const std::error_code& error) {
  // Asio's own category for the system's numbers.
  if (error.category() != asio::error::get_system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Where the program was going before the table redirected it; none for a connection that was
// not redirected.
std::optional<tcp::endpoint> OriginalDestination(tcp::socket& socket, bool v6) {
  if (!v6) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockopt(socket.native_handle(), SOL_IP, SO_ORIGINAL_DST, &address, &length) != 0) {
      return std::nullopt;
    }
    return tcp::endpoint(asio::ip::address_v4(ntohl(address.sin_addr.s_addr)),
                         ntohs(address.sin_port));
  }
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  if (getsockopt(socket.native_handle(), SOL_IPV6, IP6T_SO_ORIGINAL_DST, &address, &length) != 0) {
    return std::nullopt;
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy(std::begin(address.sin6_addr.s6_addr), std::end(address.sin6_addr.s6_addr),
            bytes.begin());
  return tcp::endpoint(asio::ip::address_v6(bytes, address.sin6_scope_id),
                       ntohs(address.sin6_port));
}

std::string_view AsText(talvolib::Bytes data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

talvolib::Bytes AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The netlink sockets that find who made a connection, kept open for the next one.
struct OwnerLookups {
  ConntrackLookup conntrack;
  SockDiag sockets;
};

// One loop and its thread. It accepts on listening sockets of its own, which share the port
// with the other loops' (the kernel hands each connection to one of them), and serves every
// connection it accepted there: no connection waits for another thread to wake.
struct Loop {
  asio::io_context io{1};
  // This loop's thread only, like the fields below, or while it runs not.
  OwnerLookups lookups;
  std::array<std::optional<tcp::acceptor>, 2> acceptors;  // by ipv6
  std::optional<platform::ServiceTimer> resume;           // runs while accepting rests
  std::array<bool, 2> resting{};                          // by ipv6
};

// Every loop's listening socket shares the one port.
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Listens on the loop's own socket at address and port; port 0 lets the system choose, and
// port is then the one it chose.
std::error_code Listen(Loop& loop, const asio::ip::address& address, std::uint16_t& port) {
  const bool ipv6 = address.is_v6();
  tcp::acceptor& acceptor = loop.acceptors[ipv6].emplace(loop.io);
  std::error_code error;
  acceptor.open(ipv6 ? tcp::v6() : tcp::v4(), error);
  if (!error && ipv6) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) acceptor.set_option(ReusePort(true), error);
  if (!error) acceptor.bind(tcp::endpoint(address, port), error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) port = acceptor.local_endpoint(error).port();
  if (error) loop.acceptors[ipv6].reset();
  return error;
}

}  // namespace

struct TransparentProxy::State {
  explicit State(ProxySetup s)
      : setup(std::move(s)), shares(setup.connectionsPerUser, setup.collectedPerUser) {}

  std::shared_ptr<Connection> Find(EndpointId id) const;
  void Accept(Loop& loop, bool ipv6);
  void PauseAccepting(Loop& loop, bool ipv6, const std::error_code& error);
  void ResumeAccepting(Loop& loop);
  void SweepIdle();
  void Forget(EndpointId id);

  ProxySetup setup;
  UserShares shares;
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<platform::ServiceTimer> idleSweep;  // on the first loop, like the loops' timers
  // Logged once, until an accept succeeds; any loop's thread.
  std::atomic<bool> shortageLogged = false;
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;

  // Guards the fields below; nothing but the map is touched while it is held.
  mutable std::mutex mutex;
  std::condition_variable emptied;
  bool accepting = false;
  std::map<EndpointId, std::shared_ptr<Connection>> connections;
};

// One redirected connection: the relay of its two sides, their queues, the backpressure between
// them and the linger of its close, with the cutter and, for HTTPS, a TLS stage in between. Its
// work runs on its strand; the write queues and the TLS stage are also reached from posts on
// any thread, under mutex_.
class TransparentProxy::Connection : public std::enable_shared_from_this<Connection>,
                                     public CutterOutput,
                                     public DnsJudge {
 public:
  Connection(State& proxy, asio::io_context& loop, OwnerLookups& lookups, EndpointId id,
             tcp::socket program, tcp::endpoint destination)
      : proxy_(proxy),
        lookups_(lookups),
        id_(id),
        strand_(asio::make_strand(loop)),
        destination_(std::move(destination)),
        server_(destination_),
        closeTimer_(strand_) {
    sides_[kProgram].socket.emplace(std::move(program));
    sides_[kServer].socket.emplace(strand_);
  }

  EndpointId id() const { return id_; }

  void Begin() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->Decide(); });
  }

  void RequestClose() {
    {
      std::lock_guard lock(mutex_);
      closeRequested_ = true;
    }
    asio::post(strand_, [self = shared_from_this()] { self->BeginClose(); });
  }

  void End() {
    asio::post(strand_, [self = shared_from_this()] { self->Finish(); });
  }

  Status Post(bool toServer, std::string_view bytes) {
    const bool inRead = strand_.running_in_this_thread() && delivering_;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return Status::kInvalidEndpointId;
      const SideIndex side = toServer ? kServer : kProgram;
      if (tls_ && tls_->Seals(side)) {
        sides_[side].plain.append(bytes);
      } else {
        QueueLocked(side, inRead ? Piece(bytes) : std::string(bytes));
      }
    }
    // What the bytes of one read bring goes out at the read's end, in one write and, over TLS,
    // one record.
    if (!inRead) StartWrites();
    return Status::kSuccess;
  }

  // A message of the DNS handlers, framed: to the server the connection went to, or to the
  // program.
  Status PostDns(bool toServer, const talvolib::SocketAddress& to, std::string_view message) {
    if (!dns_) return Status::kInvalidEndpointId;
    // One server a connection: a query the handlers send elsewhere (redirection switched on or
    // off meanwhile) is not sent; the program asks again on a new connection.
    if (toServer && to.ToText() != ToSocketAddress(server_).ToText()) return Status::kFail;
    const std::string frame = FrameDnsMessage(message);
    if (frame.empty()) return Status::kFail;
    const Status status = Post(toServer, frame);
    if (status == Status::kSuccess) ++dnsPosted_;
    return status;
  }

  // One sweep for idle objects: on the strand.
  void SweepIdle() {
    asio::post(strand_, [self = shared_from_this()] { self->CheckIdle(); });
  }

  void SetSuspended(bool suspended) {
    asio::post(strand_, [self = shared_from_this(), suspended] {
      self->suspended_ = suspended;
      if (!suspended) self->ReadBoth();
    });
  }

  // ---- CutterOutput: bytes that go on unchanged travel through the handlers.
  void ToServer(std::string_view bytes) override {
    Raise(proxy_.setup.events.tcpSend, id_, AsBytes(bytes));
  }
  void ToProgram(std::string_view bytes) override {
    Raise(proxy_.setup.events.tcpReceive, id_, AsBytes(bytes));
  }
  // On the strand, from inside the cutter, which must outlive the call: the close comes after.
  void Reject(std::string_view reason) override {
    if (proxy_.setup.log) {
      proxy_.setup.log("Closing the connection to " + info_.remoteAddress.ToText() + ": " +
                       std::string(reason));
    }
    RequestClose();
  }
  std::string_view ServerName() const override { return serverName_; }
  CollectionBudget* UserBudget() const override { return userBudget_; }

  // ---- DnsJudge: each message goes through the DNS handlers as a datagram of the program's
  // socket would, on the strand, from inside the cutter.
  bool Query(std::string_view message) override {
    return RaiseDns(proxy_.setup.events.udpSend, info_.remoteAddress, message);
  }
  bool Answer(std::string_view message) override {
    return RaiseDns(proxy_.setup.events.udpReceive, ToSocketAddress(server_), message);
  }

 private:
  using SideIndex = TlsStage::Side;
  static constexpr SideIndex kProgram = TlsStage::kProgram;
  static constexpr SideIndex kServer = TlsStage::kServer;

  struct Side {
    std::optional<tcp::socket> socket;
    // Strand only, like the fields below: what a read fills, a written piece kept to take its
    // place when it is handed on whole, and the bytes of the read being handed on.
    std::string buffer = std::string(kFirstReadSize, '\0');
    std::string spare;
    std::size_t got = 0;
    bool reading = false;
    bool ended = false;  // the peer sent its last byte
    // The pieces of the write under way; they stay put while others are queued behind them.
    std::array<asio::const_buffer, kGatheredPieces> gathered;
    // Guarded by mutex_:
    std::string plain;  // posted for its TLS session, not yet sealed
    std::deque<std::string> queue;
    std::size_t queued = 0;
    std::size_t inFlight = 0;  // pieces at the queue's front being written
    bool writing = false;
    bool start = false;     // writing, but not begun yet
    bool shutDown = false;  // our last byte went out
  };

  static SideIndex Other(SideIndex side) { return side == kProgram ? kServer : kProgram; }

  // ---- Deciding and connecting.

  void Decide() {
    if (finished_) return;
    info_.direction = talvolib::kDirectionOut;
    info_.remoteAddress = ToSocketAddress(destination_);
    const std::uint32_t flag = proxy_.setup.decide(info_.remoteAddress);
    info_.filteringFlag = flag;
    if ((flag & talvolib::kFilterBlock) != 0) return Refuse();
    const std::optional<KernelSocket> socket = ProgramSocket();
    if (socket) info_.socketUserId = socket->uid;
    if (!TakeShare()) return Refuse();
    // The search of the process list is dear; only the handlers want the program.
    if (socket &&
        (flag & (talvolib::kFilterAnnounceConnectRequest | talvolib::kFilterFilter)) != 0) {
      info_.processId = SocketInodeProcess(socket->inode);
    }
    if ((flag & talvolib::kFilterAnnounceConnectRequest) != 0) {
      Raise(proxy_.setup.events.tcpConnectRequest, id_, info_);
      if ((info_.filteringFlag & talvolib::kFilterBlock) != 0 || CloseRequested()) {
        return Refuse();
      }
    }
    filtered_ = (info_.filteringFlag & talvolib::kFilterFilter) != 0;
    if (filtered_ && destination_.port() == kDnsPort) ChooseDnsServer();
    tcp::socket& server = *sides_[kServer].socket;
    std::error_code error;
    server.open(server_.protocol(), error);
    const int mark = static_cast<int>(kDriverMark);
    if (error || setsockopt(server.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
      return Refuse();
    }
    // Bound first, the server side takes its port where binding looks (odd numbers first)
    // rather than where connecting does (even first). Connecting to one server, the programs
    // and the proxy would otherwise share the even half, and once they have taken it every
    // connect tries each of its ports before the other half. Where binding finds no port,
    // connecting still picks one.
    server.bind(tcp::endpoint(server_.protocol(), 0), error);
    server.set_option(tcp::no_delay(true), error);
    sides_[kProgram].socket->set_option(tcp::no_delay(true), error);
    server.async_connect(
        server_, asio::bind_executor(strand_, [self = shared_from_this()](std::error_code failed) {
          self->Connected(failed);
        }));
  }

  // The connection is the program's DNS socket to the handlers: they note its program and, with
  // redirection on, choose the server its queries go to.
  void ChooseDnsServer() {
    Raise(proxy_.setup.events.udpCreated, id_, talvolib::UdpSocketInfo{info_.processId});
    talvolib::UdpConnectRequest request{info_.remoteAddress};
    Raise(proxy_.setup.events.udpConnectRequest, id_, request);
    if (request.remoteAddress.family() == info_.remoteAddress.family()) {
      server_ = ToEndpoint(request.remoteAddress);
    }
    dns_ = true;
  }

  // Whether the handlers passed the message on, as it came or another in its place.
  bool RaiseDns(const talvolib::UdpDatagramEvent& event, const talvolib::SocketAddress& address,
                std::string_view message) {
    const std::size_t posted = dnsPosted_;
    talvolib::UdpOptions options;
    Raise(event, id_, address, AsBytes(message), &options);
    return dnsPosted_ != posted;
  }

  // The program's socket of the connection; none when it is not found. It is looked up by the
  // addresses the program made it with: the table's translation gives the program's side
  // another port when the one it chose is taken in the translation's table (a port used again
  // soon, or one port to two destinations), and the peer's port then names no socket.
  std::optional<KernelSocket> ProgramSocket() {
    tcp::socket& program = *sides_[kProgram].socket;
    std::error_code error;
    const tcp::endpoint peer = program.remote_endpoint(error);
    if (error) return std::nullopt;
    const tcp::endpoint local = program.local_endpoint(error);
    if (error) return std::nullopt;
    talvolib::SocketAddress source = ToSocketAddress(peer);
    talvolib::SocketAddress destination = info_.remoteAddress;
    if (std::optional<OriginalFlow> flow = lookups_.conntrack.Original(
            IPPROTO_TCP, ToSystemAddress(peer), ToSystemAddress(local))) {
      source = ToSocketAddress(flow->source);
      destination = ToSocketAddress(flow->destination);
    }
    return lookups_.sockets.Socket(talvolib::kProtocolTcp, source, destination);
  }

  // Counts the connection as its socket user's; false when that user holds its share already.
  bool TakeShare() {
    const UserShares::Answer answer = proxy_.shares.Take(info_.socketUserId, userBudget_);
    sharing_ = answer == UserShares::Answer::kTaken;
    if (answer == UserShares::Answer::kRefused && proxy_.setup.log) {
      const std::optional<std::uint32_t>& user = info_.socketUserId;
      proxy_.setup.log("Refusing connections of " +
                       (user ? "user " + std::to_string(*user) : std::string("unknown users")) +
                       " beyond " + std::to_string(proxy_.shares.bound()) + " at once");
    }
    return sharing_;
  }

  void Connected(std::error_code error) {
    if (finished_) return;
    if (error) return Refuse();
    if (CloseRequested()) return Finish();
    relaying_ = true;
    if (filtered_) {
      Raise(proxy_.setup.events.tcpConnected, id_,
            static_cast<const talvolib::TcpConnectionInfo&>(info_));
      announcedConnected_ = true;
      if (CloseRequested()) return BeginClose();
      const std::vector<int> filters = proxy_.setup.filters
                                           ? proxy_.setup.filters(id_).value_or(std::vector<int>{})
                                           : std::vector<int>{};
      cutter_ = dns_ ? MakeDnsCutter(id_, filters, *this, *this)
                     : MakeConnectionCutter(id_, filters, *this);
      if (!dns_ &&
          std::find(filters.begin(), filters.end(), talvolibp::kFilterHttps) != filters.end()) {
        std::lock_guard lock(mutex_);
        tls_ = std::make_unique<TlsStage>(proxy_.setup.tls, info_.remoteAddress.ToText(),
                                          destination_.address().to_string());
      }
    }
    ReadBoth();
  }

  // The program's connection ends with a reset, as a refused connection does.
  void Refuse() {
    std::error_code ignored;
    sides_[kProgram].socket->set_option(asio::socket_base::linger(true, 0), ignored);
    Finish();
  }

  bool CloseRequested() {
    std::lock_guard lock(mutex_);
    return closeRequested_;
  }

  // ---- Reading.

  void ReadBoth() {
    Read(kProgram);
    Read(kServer);
  }

  bool MayRead(SideIndex side) {
    Side& s = sides_[side];
    if (!relaying_ || finished_ || closing_ || suspended_ || s.reading || s.ended) return false;
    std::lock_guard lock(mutex_);
    return WaitingLocked(kProgram) <= kQueueBound && WaitingLocked(kServer) <= kQueueBound;
  }

  // Bytes that wait to go out to a side: queued, posted for its TLS session, or held by that
  // session until the handshake is done.
  std::size_t WaitingLocked(SideIndex side) const {
    return sides_[side].queued + sides_[side].plain.size() + (tls_ ? tls_->Unsent(side) : 0);
  }

  void Read(SideIndex side) {
    if (!MayRead(side)) return;
    Side& s = sides_[side];
    s.reading = true;
    s.socket->async_read_some(
        asio::buffer(s.buffer.data(), s.buffer.size()),
        asio::bind_executor(
            strand_, [self = shared_from_this(), side](std::error_code error, std::size_t size) {
              self->sides_[side].reading = false;
              self->HandleRead(side, error, size);
            }));
  }

  void HandleRead(SideIndex side, std::error_code error, std::size_t size) {
    if (finished_ || closing_) return;
    ++reads_;
    if (error && error != asio::error::eof) return Finish();
    if (error == asio::error::eof && tls_) {
      std::string failure;
      {
        std::lock_guard lock(mutex_);
        failure = tls_->Ended(side);
      }
      if (!failure.empty()) return Fail(failure);
    }
    delivering_ = true;
    if (error == asio::error::eof) {
      sides_[side].ended = true;
      Ended(side);
    } else {
      Side& s = sides_[side];
      const std::size_t readSize = s.buffer.size();
      s.got = size;
      Arrived(side, std::string_view(s.buffer.data(), size));
      s.got = 0;
      s.buffer.resize(size == readSize ? std::min(readSize * 2, kLargestReadSize) : readSize);
    }
    delivering_ = false;
    StartWrites();
    if (tls_ && !finished_) {
      std::lock_guard lock(mutex_);
      tls_->AnswerAhead();
    }
    if (!finished_) Read(side);
  }

  void Arrived(SideIndex side, std::string_view bytes) {
    if (!cutter_) {
      std::lock_guard lock(mutex_);
      QueueLocked(Other(side), Piece(bytes));
      return;
    }
    if (!tls_) return Deliver(side, bytes);
    TlsStage::Step step;
    {
      std::lock_guard lock(mutex_);
      step = tls_->Read(side, bytes);
      QueueLocked(kProgram, std::move(step.cipher[kProgram]));
      QueueLocked(kServer, std::move(step.cipher[kServer]));
      if (serverName_.empty()) serverName_ = tls_->HelloServerName();
      if (tls_->Passing()) tls_.reset();
    }
    if (!step.plain.empty()) Deliver(side, step.plain);
    if (!step.failure.empty()) return Fail(step.failure);
    if (step.ended && !sides_[side].ended) {
      sides_[side].ended = true;
      Ended(side);
    }
  }

  void Deliver(SideIndex side, std::string_view bytes) {
    if (side == kProgram) {
      cutter_->FromProgram(bytes);
    } else {
      cutter_->FromServer(bytes);
    }
  }

  void Fail(const std::string& reason) {
    if (proxy_.setup.log) proxy_.setup.log(reason);
    Finish();
  }

  // ---- Ending.

  // Whatever keeps the side from sending (it waits, it was suspended, its reads wait for the
  // other side to take what was queued): the part held goes back.
  void CheckIdle() {
    if (finished_ || closing_ || !cutter_) return;
    if (!cutter_->Holding() || reads_ != sweptReads_) {
      sweptReads_ = reads_;
      idleSweeps_ = 0;
      return;
    }
    if (++idleSweeps_ < kIdleSweepsToClose) return;
    Reject("the rest of a message did not arrive within a minute");
  }

  void Ended(SideIndex side) {
    if (cutter_) {
      if (side == kProgram) {
        cutter_->ProgramEnded();
      } else {
        cutter_->ServerEnded();
      }
    }
    std::lock_guard lock(mutex_);
    if (tls_) {
      SealLocked(Other(side));
      QueueLocked(Other(side), tls_->Close(Other(side)));
    }
    // Once the other side has been given all, it hears the end too.
    ShutDownWhenDrainedLocked(Other(side));
  }

  void ShutDownWhenDrainedLocked(SideIndex side) {
    Side& s = sides_[side];
    if (s.writing || !s.queue.empty() || s.shutDown) return;
    if (!sides_[Other(side)].ended && !closing_) return;
    s.shutDown = true;
    std::error_code ignored;
    s.socket->shutdown(tcp::socket::shutdown_send, ignored);
    if (sides_[kProgram].shutDown && sides_[kServer].shutDown) {
      asio::post(strand_, [self = shared_from_this()] { self->Finish(); });
    }
  }

  void BeginClose() {
    if (finished_ || !relaying_) return;
    closing_ = true;
    closeTimer_.expires_after(kCloseLinger);
    closeTimer_.async_wait([self = shared_from_this()](std::error_code error) {
      if (!error) self->Finish();
    });
    std::lock_guard lock(mutex_);
    ShutDownWhenDrainedLocked(kProgram);
    ShutDownWhenDrainedLocked(kServer);
  }

  void Finish() {
    if (finished_) return;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    closeTimer_.cancel();
    for (Side& side : sides_) {
      std::error_code ignored;
      side.socket->close(ignored);
    }
    if (announcedConnected_) {
      Raise(proxy_.setup.events.tcpClosed, id_,
            static_cast<const talvolib::TcpConnectionInfo&>(info_));
    }
    if (dns_) Raise(proxy_.setup.events.udpClosed, id_, talvolib::UdpSocketInfo{info_.processId});
    cutter_.reset();
    if (std::exchange(sharing_, false)) proxy_.shares.Give(info_.socketUserId);
    proxy_.Forget(id_);
  }

  // ---- Writing.

  // On the strand, while a read is handed on: the bytes as a piece to queue. The read's whole
  // buffer goes as it is, and the side reads next into a buffer kept from an earlier write
  // (HandleRead sizes it).
  std::string Piece(std::string_view bytes) {
    for (Side& s : sides_) {
      if (s.got == 0 || bytes.data() != s.buffer.data() || bytes.size() != s.got) continue;
      std::string piece = std::move(s.buffer);
      piece.resize(s.got);
      s.buffer = std::move(s.spare);
      s.spare.clear();
      s.got = 0;
      return piece;
    }
    return std::string(bytes);
  }

  void QueueLocked(SideIndex side, std::string bytes) {
    if (bytes.empty() || finished_) return;
    Side& s = sides_[side];
    if (s.shutDown) return;
    s.queued += bytes.size();
    // A small piece is joined to a small last one unless that is being written.
    if (s.queue.size() > s.inFlight && bytes.size() < kJoinedPieceSize &&
        s.queue.back().size() < kJoinedPieceSize) {
      s.queue.back().append(bytes);
    } else {
      s.queue.push_back(std::move(bytes));
    }
    if (!s.writing) s.writing = s.start = true;
  }

  // What was posted for the side's TLS session goes into the queue as one record.
  void SealLocked(SideIndex side) {
    std::string& plain = sides_[side].plain;
    if (plain.empty() || !tls_ || !tls_->Seals(side)) return;
    QueueLocked(side, tls_->Seal(side, plain));
    plain.clear();
  }

  // Begins writing what QueueLocked queued on an idle side: at once on the strand, so that a
  // byte read goes out without passing to another thread.
  void StartWrites() {
    std::array<bool, 2> start{};
    {
      std::lock_guard lock(mutex_);
      for (SideIndex side : {kProgram, kServer}) {
        SealLocked(side);
        start[side] = std::exchange(sides_[side].start, false);
      }
    }
    for (SideIndex side : {kProgram, kServer}) {
      if (!start[side]) continue;
      asio::dispatch(strand_, [self = shared_from_this(), side] { self->WriteNext(side); });
    }
  }

  void WriteNext(SideIndex side) {
    Side& s = sides_[side];
    std::unique_lock lock(mutex_);
    if (finished_) return;
    if (s.queue.empty()) {
      s.writing = false;
      ShutDownWhenDrainedLocked(side);
      return;
    }
    s.inFlight = std::min(s.queue.size(), kGatheredPieces);
    for (std::size_t piece = 0; piece < s.inFlight; ++piece) {
      s.gathered[piece] = asio::buffer(s.queue[piece]);
    }
    const std::span<const asio::const_buffer> gathered(s.gathered.data(), s.inFlight);
    lock.unlock();
    auto written = asio::bind_executor(
        strand_, [self = shared_from_this(), side](std::error_code error, std::size_t) {
          self->Written(side, error);
        });
    // One piece goes with a plain send.
    if (gathered.size() == 1) {
      asio::async_write(*s.socket, gathered.front(), std::move(written));
    } else {
      asio::async_write(*s.socket, gathered, std::move(written));
    }
  }

  void Written(SideIndex side, std::error_code error) {
    if (finished_) return;
    if (error) return Finish();
    // What a side's reads handed on comes back to it as its next buffer, while the side
    // fills its reads.
    Side& reader = sides_[Other(side)];
    {
      std::lock_guard lock(mutex_);
      Side& s = sides_[side];
      for (; s.inFlight > 0; --s.inFlight) {
        std::string& front = s.queue.front();
        s.queued -= front.size();
        if (reader.buffer.size() > kFirstReadSize && front.capacity() >= reader.buffer.size() &&
            reader.spare.capacity() < reader.buffer.size()) {
          reader.spare = std::move(front);
        }
        s.queue.pop_front();
      }
    }
    ReadBoth();
    WriteNext(side);
  }

  State& proxy_;
  OwnerLookups& lookups_;  // the strand's loop's
  const EndpointId id_;
  asio::strand<asio::io_context::executor_type> strand_;
  const tcp::endpoint destination_;
  tcp::endpoint server_;  // where the connection goes: the destination, or the DNS handlers' choice
  asio::steady_timer closeTimer_;

  // Strand only.
  talvolib::TcpConnectionInfo info_;
  bool relaying_ = false;                   // decided and connected
  bool sharing_ = false;                    // counted in its user's share
  CollectionBudget* userBudget_ = nullptr;  // the user's part, while sharing_
  std::uint64_t reads_ = 0;                 // reads handled
  std::uint64_t sweptReads_ = 0;            // reads_ at the last sweep
  int idleSweeps_ = 0;                      // sweeps since then
  bool filtered_ = false;
  bool announcedConnected_ = false;
  bool suspended_ = false;
  bool closing_ = false;
  bool delivering_ = false;  // a read's bytes are being handed on: writes start at its end
  // A connection to the DNS port: set before it connects, read by posts from any thread after.
  std::atomic<bool> dns_ = false;
  std::atomic<std::size_t> dnsPosted_ = 0;
  std::unique_ptr<ConnectionCutter> cutter_;
  std::array<Side, 2> sides_;
  std::string serverName_;  // the TLS hello's, once read

  // Guards closeRequested_, finished_ (written on the strand), each side's queue and the TLS
  // stage's calls. Held only over work on bytes: queueing, sealing and opening records (a
  // leaf made for a new name at most); never while calling a handler, the cutter or the log,
  // which may post to this connection and take it again, and never around the proxy's lock.
  std::mutex mutex_;
  bool closeRequested_ = false;
  bool finished_ = false;
  // Set on the strand with the filters, reset there when the program's bytes are no TLS.
  std::unique_ptr<TlsStage> tls_;
};

std::shared_ptr<TransparentProxy::Connection> TransparentProxy::State::Find(EndpointId id) const {
  std::lock_guard lock(mutex);
  auto found = connections.find(id);
  return found == connections.end() ? nullptr : found->second;
}

void TransparentProxy::State::SweepIdle() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.reserve(connections.size());
    for (auto& [id, connection] : connections) open.push_back(connection);
  }
  for (auto& connection : open) connection->SweepIdle();
}

void TransparentProxy::State::Forget(EndpointId id) {
  std::lock_guard lock(mutex);
  connections.erase(id);
  if (connections.empty()) emptied.notify_all();
}

void TransparentProxy::State::Accept(Loop& loop, bool ipv6) {
  loop.acceptors[ipv6]->async_accept([this, &loop, ipv6](std::error_code error,
                                                         tcp::socket program) {
    tcp::acceptor& acceptor = *loop.acceptors[ipv6];
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ShortOfResources(error)) return PauseAccepting(loop, ipv6, error);
    if (!error) {
      shortageLogged = false;
      std::optional<tcp::endpoint> destination = OriginalDestination(program, ipv6);
      bool taken = false;
      std::shared_ptr<Connection> connection;
      if (destination) {
        connection = std::make_shared<Connection>(*this, loop.io, loop.lookups, ++*setup.ids,
                                                  std::move(program), *destination);
        std::lock_guard lock(mutex);
        taken = accepting && connections.emplace(connection->id(), connection).second;
      }
      // One not taken closes as it goes.
      if (taken) connection->Begin();
    }
    Accept(loop, ipv6);
  });
}

// The connections held go on meanwhile, and those that end give their descriptors back.
void TransparentProxy::State::PauseAccepting(Loop& loop, bool ipv6, const std::error_code& error) {
  if (!shortageLogged.exchange(true) && setup.log) {
    setup.log("The transparent proxy rests from accepting: " + error.message());
  }
  loop.resting[ipv6] = true;
  if (!loop.resume->Enabled()) loop.resume->SetEnabled(true);
}

void TransparentProxy::State::ResumeAccepting(Loop& loop) {
  loop.resume->SetEnabled(false);
  for (bool ipv6 : {false, true}) {
    if (!std::exchange(loop.resting[ipv6], false)) continue;
    if (loop.acceptors[ipv6]->is_open()) Accept(loop, ipv6);
  }
}

TransparentProxy::TransparentProxy(ProxySetup setup)
    : state_(std::make_unique<State>(std::move(setup))) {}

TransparentProxy::~TransparentProxy() {
  Stop();
}

Status TransparentProxy::Start(std::uint16_t& port) {
  State& s = *state_;
  // Kept to the end: a connection found just before Stop may still be let go afterwards.
  while (s.loops.size() < std::max<std::size_t>(1, s.setup.threads)) {
    s.loops.push_back(std::make_unique<Loop>());
    // A socket makes the loop open its own descriptors now, not with its first connection.
    tcp::socket{s.loops.back()->io};
    // Without it, owners are looked up by the addresses as translated.
    s.loops.back()->lookups.conntrack.Open();
  }
  port = 0;
  bool listening = true;
  for (auto& loop : s.loops) {
    listening = listening && !Listen(*loop, asio::ip::address_v4::loopback(), port);
  }
  // Without IPv6 on loopback only IPv4 is redirected anywhere that matters.
  if (listening && !Listen(*s.loops.front(), asio::ip::address_v6::loopback(), port)) {
    for (std::size_t next = 1; next < s.loops.size(); ++next) {
      listening = listening && !Listen(*s.loops[next], asio::ip::address_v6::loopback(), port);
    }
  }
  if (!listening) {
    for (auto& loop : s.loops) {
      for (std::optional<tcp::acceptor>& acceptor : loop->acceptors) acceptor.reset();
    }
    return Status::kFail;
  }
  {
    std::lock_guard lock(s.mutex);
    s.accepting = true;
  }
  s.shortageLogged = false;
  for (auto& owned : s.loops) {
    Loop& loop = *owned;
    loop.resting = {};
    loop.resume.emplace(loop.io, kAcceptPause, [&s, &loop] { s.ResumeAccepting(loop); });
    loop.resume->SetEnabled(false);
    for (bool ipv6 : {false, true}) {
      if (loop.acceptors[ipv6]) s.Accept(loop, ipv6);
    }
    if (&loop == s.loops.front().get()) {
      s.idleSweep.emplace(loop.io, kIdleSweep, [&s] { s.SweepIdle(); });
    }
    s.work.push_back(asio::make_work_guard(loop.io));
    s.threads.emplace_back([&s, &loop] {
      Raise(s.setup.events.threadStart);
      loop.io.run();
      Raise(s.setup.events.threadEnd);
    });
  }
  return Status::kSuccess;
}

void TransparentProxy::Stop() {
  State& s = *state_;
  if (s.threads.empty()) return;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(s.mutex);
    s.accepting = false;
    for (auto& [id, connection] : s.connections) open.push_back(connection);
  }
  for (auto& owned : s.loops) {
    asio::post(owned->io, [&s, &loop = *owned] {
      loop.resume->SetEnabled(false);
      if (&loop == s.loops.front().get()) s.idleSweep->SetEnabled(false);
      for (std::optional<tcp::acceptor>& acceptor : loop.acceptors) {
        std::error_code ignored;
        if (acceptor) acceptor->close(ignored);
      }
    });
  }
  for (auto& connection : open) connection->End();
  open.clear();
  {
    std::unique_lock lock(s.mutex);
    s.emptied.wait(lock, [&s] { return s.connections.empty(); });
  }
  s.work.clear();
  for (auto& loop : s.loops) loop->io.stop();
  for (std::thread& thread : s.threads) thread.join();
  s.threads.clear();
  // What is still queued only lets go of finished connections.
  for (auto& loop : s.loops) {
    loop->io.restart();
    loop->io.run();
    for (std::optional<tcp::acceptor>& acceptor : loop->acceptors) acceptor.reset();
  }
  s.idleSweep.reset();
}

Status TransparentProxy::Close(EndpointId id) {
  std::shared_ptr<Connection> connection = state_->Find(id);
  if (!connection) return Status::kInvalidEndpointId;
  connection->RequestClose();
  return Status::kSuccess;
}

Status TransparentProxy::PostToServer(EndpointId id, talvolib::Bytes data) {
  std::shared_ptr<Connection> connection = state_->Find(id);
  return connection ? connection->Post(true, AsText(data)) : Status::kInvalidEndpointId;
}

Status TransparentProxy::PostToProgram(EndpointId id, talvolib::Bytes data) {
  std::shared_ptr<Connection> connection = state_->Find(id);
  return connection ? connection->Post(false, AsText(data)) : Status::kInvalidEndpointId;
}

Status TransparentProxy::PostDnsToServer(EndpointId id, const talvolib::SocketAddress& to,
                                         talvolib::Bytes data) {
  std::shared_ptr<Connection> connection = state_->Find(id);
  return connection ? connection->PostDns(true, to, AsText(data)) : Status::kInvalidEndpointId;
}

Status TransparentProxy::PostDnsToProgram(EndpointId id, talvolib::Bytes data) {
  std::shared_ptr<Connection> connection = state_->Find(id);
  return connection ? connection->PostDns(false, {}, AsText(data)) : Status::kInvalidEndpointId;
}

Status TransparentProxy::SetSuspended(EndpointId id, bool suspended) {
  std::shared_ptr<Connection> connection = state_->Find(id);
  if (!connection) return Status::kInvalidEndpointId;
  connection->SetSuspended(suspended);
  return Status::kSuccess;
}

std::size_t TransparentProxy::OpenConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

}  // namespace netfilter
