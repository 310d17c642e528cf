#include "netfilter/linux/DnsRelay.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netfilter/linux/ConntrackLookup.h"
#include "netfilter/linux/SockDiag.h"
#include "netfilter/linux/SocketProcess.h"
#include "netfilter/linux/SystemAddress.h"
#include "netfilter/packetfilter/WorkerPool.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"

namespace netfilter {
namespace {

using talvolib::EndpointId;
using talvolib::Raise;
using talvolib::Status;
namespace Clock = platform::Clock;

constexpr std::size_t kLanes = 4;
// An endpoint that neither asks nor is answered this long is closed.
constexpr std::chrono::seconds kIdleTime{30};
// Asking sockets followed at once; beyond this the one quiet longest is closed for a new one.
constexpr std::size_t kMaxEndpoints = 1024;
// Datagrams waiting for the handlers; more are dropped until they catch up.
constexpr std::size_t kMaxQueued = 4096;
// The largest UDP payload; a longer one cannot be a datagram of ours and is dropped.
constexpr std::size_t kMaxDatagramSize = 65535;
// Datagrams taken from one socket before the others get their turn.
constexpr int kReadsPerTurn = 64;
constexpr int kReceiveBufferBytes = 1 << 20;

enum Family : std::size_t { kIPv4 = 0, kIPv6 = 1 };

Family FamilyOf(int family) {
  return family == AF_INET ? kIPv4 : kIPv6;
}

// One of the relay's upstream sockets, by its family and port.
std::uint32_t PortKey(Family family, std::uint16_t networkPort) {
  return static_cast<std::uint32_t>(family) << 16 | networkPort;
}

std::string KeyOf(const SystemAddress& address) {
  std::span<const std::uint8_t> bytes = address.address();
  std::string key(1, static_cast<char>(address.family()));
  key.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::uint16_t port = address.networkPort();
  key.append(reinterpret_cast<const char*>(&port), sizeof port);
  return key;
}

}  // namespace

struct DnsRelay::State {
  // What an endpoint's tasks on the pool share with the relay's thread; it outlives the
  // endpoint while one of them waits.
  struct Tasks {
    // Queued or running. While none is, the relay's thread raises the endpoint's events itself:
    // they still come in order, and a query waits for no other thread to wake.
    std::atomic<std::size_t> pending{0};
    // Written where udpCreated is raised and read where udpClosed is, in the endpoint's order.
    std::uint32_t processId = 0;
  };

  struct Endpoint {
    EndpointId id = 0;
    SystemAddress program;                             // the asking socket
    std::uint64_t inode = 0;                           // its inode; 0: not known
    std::array<platform::FileDescriptor, 2> upstream;  // by family, made on the first send
    std::array<std::uint16_t, 2> upstreamPort{};       // theirs, in network order; 0: none yet
    Clock::SteadyTimePoint lastActive;
    std::list<EndpointId>::iterator quietPlace;  // its place in quietOrder
    bool suspended = false;
    std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
  };

  State(const talvolib::DriverEventTable& table, std::atomic<EndpointId>& counter,
        std::uint32_t socketMark)
      : events(table), ids(counter), mark(socketMark), pool(kLanes) {}

  void Run();
  void ReadQueries(Family family);
  // Sends on a query of one of the relay's upstream sockets that came back to the relay; false
  // when the flow is a program's.
  bool SendOnOwn(const OriginalFlow& flow, talvolib::Bytes data);
  void ReadAnswers(int fd);
  void CloseIdle();
  // Takes the endpoint out of the tables; mutex held.
  std::unique_ptr<Endpoint> Remove(EndpointId id);
  // Notes the endpoint active now; mutex held.
  void Touch(Endpoint& endpoint);
  // Here when called on the relay's thread and nothing of the endpoint waits in the pool.
  void RaiseClosed(std::unique_ptr<Endpoint> endpoint, bool onRelayThread);
  void Post(EndpointId id, std::shared_ptr<Tasks> tasks, std::function<void()> task);
  // A datagram's event, at once when nothing of the endpoint waits in the pool, else behind it.
  void RaiseDatagram(talvolib::UdpDatagramEvent event, EndpointId id,
                     const std::shared_ptr<Tasks>& tasks, const talvolib::SocketAddress& address,
                     talvolib::Bytes data);
  void Wake();
  void CloseListeners();
  Endpoint* Find(EndpointId id);  // mutex held
  void Watch(int fd, std::uint32_t events, int operation);

  const talvolib::DriverEventTable events;
  std::atomic<EndpointId>& ids;
  const std::uint32_t mark;
  WorkerPool pool;
  std::atomic<std::size_t> queued{0};

  // Set by Start before the relay's thread begins and reset by Stop after it ended.
  std::array<platform::FileDescriptor, 2> listeners;
  std::array<SystemAddress, 2> listening;
  platform::FileDescriptor epoll;
  platform::FileDescriptor wake;
  ConntrackLookup conntrack;  // the relay's thread only
  SockDiag sockets;           // the relay's thread only
  std::thread thread;         // Start and Stop only
  Clock::WatchId clockWatch = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards the tables below and the endpoints in them
  std::map<EndpointId, std::unique_ptr<Endpoint>> endpoints;
  std::map<std::string, EndpointId> byProgram;
  std::map<int, EndpointId> byUpstream;
  std::map<std::uint32_t, EndpointId> byUpstreamPort;  // by PortKey
  // Every endpoint, in the order they were last active: the one quiet longest first.
  std::list<EndpointId> quietOrder;
};

void DnsRelay::State::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake.get(), &one, sizeof one);
}

void DnsRelay::State::CloseListeners() {
  for (platform::FileDescriptor& listener : listeners) listener = platform::FileDescriptor();
}

void DnsRelay::State::Watch(int fd, std::uint32_t wanted, int operation) {
  epoll_event event{};
  event.events = wanted;
  event.data.fd = fd;
  epoll_ctl(epoll.get(), operation, fd, &event);
}

DnsRelay::State::Endpoint* DnsRelay::State::Find(EndpointId id) {
  auto found = endpoints.find(id);
  return found == endpoints.end() ? nullptr : found->second.get();
}

void DnsRelay::State::Post(EndpointId id, std::shared_ptr<Tasks> tasks,
                           std::function<void()> task) {
  ++queued;
  ++tasks->pending;
  bool posted = pool.Post(id, [this, tasks, task = std::move(task)] {
    task();
    --queued;
    --tasks->pending;
  });
  if (!posted) {
    --queued;
    --tasks->pending;
  }
}

void DnsRelay::State::RaiseDatagram(talvolib::UdpDatagramEvent event, EndpointId id,
                                    const std::shared_ptr<Tasks>& tasks,
                                    const talvolib::SocketAddress& address, talvolib::Bytes data) {
  if (tasks->pending == 0) {
    talvolib::UdpOptions options;
    Raise(event, id, address, data, &options);
    return;
  }
  Post(id, tasks,
       [event, id, address, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
         talvolib::UdpOptions options;
         Raise(event, id, address, talvolib::Bytes(bytes), &options);
       });
}

void DnsRelay::State::Touch(Endpoint& endpoint) {
  endpoint.lastActive = Clock::SteadyNow();
  quietOrder.splice(quietOrder.end(), quietOrder, endpoint.quietPlace);
}

std::unique_ptr<DnsRelay::State::Endpoint> DnsRelay::State::Remove(EndpointId id) {
  auto found = endpoints.find(id);
  if (found == endpoints.end()) return nullptr;
  std::unique_ptr<Endpoint> endpoint = std::move(found->second);
  endpoints.erase(found);
  byProgram.erase(KeyOf(endpoint->program));
  quietOrder.erase(endpoint->quietPlace);
  for (const Family family : {kIPv4, kIPv6}) {
    if (endpoint->upstream[family].valid()) byUpstream.erase(endpoint->upstream[family].get());
    if (endpoint->upstreamPort[family] != 0) {
      byUpstreamPort.erase(PortKey(family, endpoint->upstreamPort[family]));
    }
  }
  return endpoint;
}

void DnsRelay::State::RaiseClosed(std::unique_ptr<Endpoint> endpoint, bool onRelayThread) {
  EndpointId id = endpoint->id;
  std::shared_ptr<Tasks> tasks = endpoint->tasks;
  auto closed = [this, id, tasks] {
    Raise(events.udpClosed, id, talvolib::UdpSocketInfo{tasks->processId});
  };
  if (onRelayThread && tasks->pending == 0) {
    closed();
  } else {
    Post(id, tasks, closed);
  }
  // Its sockets close here; closing also takes them out of the wait set.
}

void DnsRelay::State::Run() {
  std::array<epoll_event, 64> ready;
  std::vector<std::uint8_t> spare;
  while (!stopping) {
    int count = epoll_wait(epoll.get(), ready.data(), static_cast<int>(ready.size()), 1000);
    if (count < 0 && errno != EINTR) return;
    if (stopping) return;
    for (int i = 0; i < count; ++i) {
      int fd = ready[i].data.fd;
      if (fd == wake.get()) {
        std::uint64_t drained;
        [[maybe_unused]] ssize_t read = ::read(wake.get(), &drained, sizeof drained);
      } else if (fd == listeners[kIPv4].get()) {
        ReadQueries(kIPv4);
      } else if (fd == listeners[kIPv6].get()) {
        ReadQueries(kIPv6);
      } else {
        ReadAnswers(fd);
      }
    }
    CloseIdle();
  }
}

void DnsRelay::State::ReadQueries(Family family) {
  static thread_local std::vector<std::uint8_t> buffer(kMaxDatagramSize + 1);
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    SystemAddress source;
    source.length = sizeof source.storage;
    // MSG_TRUNC: the datagram's own length, so one longer than the buffer is known as such.
    ssize_t size =
        recvfrom(listeners[family].get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                 reinterpret_cast<sockaddr*>(&source.storage), &source.length);
    if (size < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (static_cast<std::size_t>(size) > kMaxDatagramSize || queued >= kMaxQueued) continue;
    std::optional<OriginalFlow> flow = conntrack.Redirected(source, listening[family]);
    if (!flow) continue;  // not redirected here: sent to the relay's port itself
    const talvolib::Bytes data(buffer.data(), static_cast<std::size_t>(size));
    if (SendOnOwn(*flow, data)) continue;
    std::optional<talvolib::SocketAddress> to =
        FromSystem(*flow->destination.get(), flow->destination.length);
    // The program's own port: the translation may have given the flow another.
    std::optional<talvolib::SocketAddress> program =
        FromSystem(*flow->source.get(), flow->source.length);
    if (!to || !program) continue;
    // None when the socket closed already; its endpoint, if any, is still the one it had.
    std::optional<std::uint64_t> inode;
    if (std::optional<KernelSocket> socket =
            sockets.Socket(talvolib::kProtocolUdp, *program, *to)) {
      inode = socket->inode;
    }

    EndpointId id = 0;
    bool created = false;
    std::shared_ptr<Tasks> tasks;
    std::unique_ptr<Endpoint> evicted, replaced;
    {
      std::lock_guard lock(mutex);
      auto known = byProgram.find(KeyOf(source));
      // Another socket than the endpoint's, given its port after it closed: another endpoint,
      // whose owner is looked up anew.
      if (known != byProgram.end() && inode && *inode != endpoints.at(known->second)->inode) {
        replaced = Remove(known->second);
        known = byProgram.end();
      }
      if (known != byProgram.end()) {
        Endpoint& endpoint = *endpoints.at(known->second);
        // A suspended endpoint takes nothing; the program asks again.
        if (endpoint.suspended) continue;
        Touch(endpoint);
        id = endpoint.id;
        tasks = endpoint.tasks;
      } else {
        if (endpoints.size() >= kMaxEndpoints) evicted = Remove(quietOrder.front());
        auto endpoint = std::make_unique<Endpoint>();
        endpoint->id = id = ++ids;
        endpoint->program = source;
        endpoint->inode = inode.value_or(0);
        endpoint->lastActive = Clock::SteadyNow();
        endpoint->quietPlace = quietOrder.insert(quietOrder.end(), id);
        tasks = endpoint->tasks;
        byProgram[KeyOf(source)] = id;
        endpoints[id] = std::move(endpoint);
        created = true;
      }
    }
    if (evicted) RaiseClosed(std::move(evicted), true);
    if (replaced) RaiseClosed(std::move(replaced), true);
    if (created) {
      // Where the owner is not found at a glance, a lane searches for it.
      if (std::optional<std::uint32_t> owner =
              inode ? RecentSocketInodeProcess(*inode) : std::optional<std::uint32_t>(0)) {
        tasks->processId = *owner;
        Raise(events.udpCreated, id, talvolib::UdpSocketInfo{*owner});
      } else {
        Post(id, tasks, [this, id, tasks, inode = *inode] {
          tasks->processId = SocketInodeProcess(inode);
          Raise(events.udpCreated, id, talvolib::UdpSocketInfo{tasks->processId});
        });
      }
    }
    RaiseDatagram(events.udpSend, id, tasks, *to, data);
  }
}

// A flow of a program's socket that closed is tracked on for a while, and keeps its translation:
// an upstream socket given the same port and sending to the same server has its query brought
// here by it. Without that flow the query leaves as any of ours.
bool DnsRelay::State::SendOnOwn(const OriginalFlow& flow, talvolib::Bytes data) {
  const Family family = FamilyOf(flow.source.family());
  const std::uint32_t key = PortKey(family, flow.source.networkPort());
  {
    std::lock_guard lock(mutex);
    if (!byUpstreamPort.contains(key)) return false;
  }
  // Sent again with the flow still there, it would come straight back.
  if (!conntrack.Forget(flow)) return true;
  std::lock_guard lock(mutex);
  auto own = byUpstreamPort.find(key);
  // Closed meanwhile: its query goes with it.
  if (own == byUpstreamPort.end()) return true;
  const platform::FileDescriptor& socket = endpoints.at(own->second)->upstream[family];
  [[maybe_unused]] ssize_t sent = sendto(socket.get(), data.data(), data.size(), MSG_DONTWAIT,
                                         flow.destination.get(), flow.destination.length);
  return true;
}

void DnsRelay::State::ReadAnswers(int fd) {
  static thread_local std::vector<std::uint8_t> buffer(kMaxDatagramSize + 1);
  for (int reads = 0; reads < kReadsPerTurn; ++reads) {
    SystemAddress source;
    source.length = sizeof source.storage;
    ssize_t size = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                            reinterpret_cast<sockaddr*>(&source.storage), &source.length);
    if (size < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (static_cast<std::size_t>(size) > kMaxDatagramSize || queued >= kMaxQueued) continue;
    std::optional<talvolib::SocketAddress> from = FromSystem(*source.get(), source.length);
    if (!from) continue;
    EndpointId id = 0;
    std::shared_ptr<Tasks> tasks;
    {
      std::lock_guard lock(mutex);
      auto owner = byUpstream.find(fd);
      // Closed meanwhile, and the descriptor perhaps already another's: read it next turn.
      if (owner == byUpstream.end()) return;
      id = owner->second;
      Endpoint& endpoint = *endpoints.at(id);
      Touch(endpoint);
      tasks = endpoint.tasks;
    }
    const talvolib::Bytes data(buffer.data(), static_cast<std::size_t>(size));
    RaiseDatagram(events.udpReceive, id, tasks, *from, data);
  }
}

void DnsRelay::State::CloseIdle() {
  std::vector<std::unique_ptr<Endpoint>> idle;
  {
    std::lock_guard lock(mutex);
    Clock::SteadyTimePoint now = Clock::SteadyNow();
    while (!quietOrder.empty() && now - endpoints.at(quietOrder.front())->lastActive >= kIdleTime)
      idle.push_back(Remove(quietOrder.front()));
  }
  for (std::unique_ptr<Endpoint>& endpoint : idle) RaiseClosed(std::move(endpoint), true);
}

DnsRelay::DnsRelay(const talvolib::DriverEventTable& events, std::atomic<EndpointId>& ids,
                   std::uint32_t mark)
    : state_(std::make_unique<State>(events, ids, mark)) {}

DnsRelay::~DnsRelay() {
  Stop();
}

namespace {

// A socket bound to the loopback address of the family on the port (0: any free one).
platform::FileDescriptor Listen(Family family, std::uint16_t port, SystemAddress& bound) {
  std::optional<talvolib::SocketAddress> address =
      talvolib::SocketAddress::FromText(family == kIPv4 ? "127.0.0.1" : "::1", port);
  bound = ToSystem(*address);
  platform::FileDescriptor socket(
      ::socket(bound.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return socket;
  int one = 1;
  if (family == kIPv6) setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  int bytes = kReceiveBufferBytes;
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  if (bind(socket.get(), bound.get(), bound.length) != 0 ||
      getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0) {
    return platform::FileDescriptor();
  }
  return socket;
}

}  // namespace

Status DnsRelay::Start(std::uint16_t& port) {
  State& state = *state_;
  if (state.thread.joinable()) return Status::kFail;
  // The IPv6 port must be the IPv4 one; a few tries find a port free in both.
  for (int attempt = 0; attempt < 8 && !state.listeners[kIPv6].valid(); ++attempt) {
    state.listeners[kIPv4] = Listen(kIPv4, 0, state.listening[kIPv4]);
    if (!state.listeners[kIPv4].valid()) return Status::kFail;
    std::uint16_t chosen = ntohs(state.listening[kIPv4].networkPort());
    state.listeners[kIPv6] = Listen(kIPv6, chosen, state.listening[kIPv6]);
    // A machine without IPv6 is served on IPv4 alone.
    if (!state.listeners[kIPv6].valid() && errno != EADDRINUSE) break;
  }
  if (!state.listeners[kIPv4].valid() || !state.conntrack.Open()) {
    state.CloseListeners();
    return Status::kFail;
  }
  state.epoll = platform::FileDescriptor(epoll_create1(EPOLL_CLOEXEC));
  state.wake = platform::FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state.epoll.valid() || !state.wake.valid()) {
    state.CloseListeners();
    return Status::kFail;
  }
  state.Watch(state.wake.get(), EPOLLIN, EPOLL_CTL_ADD);
  for (const platform::FileDescriptor& listener : state.listeners) {
    if (listener.valid()) state.Watch(listener.get(), EPOLLIN, EPOLL_CTL_ADD);
  }
  state.stopping = false;
  state.pool.Start([&state] { Raise(state.events.threadStart); },
                   [&state] { Raise(state.events.threadEnd); });
  state.thread = std::thread([&state] {
    Raise(state.events.threadStart);
    state.Run();
    Raise(state.events.threadEnd);
  });
  // A test that moves the clock has the idle endpoints looked at at once.
  state.clockWatch = Clock::Watch([&state] { state.Wake(); });
  port = ntohs(state.listening[kIPv4].networkPort());
  return Status::kSuccess;
}

void DnsRelay::Stop() {
  State& state = *state_;
  if (!state.thread.joinable()) return;
  Clock::Unwatch(state.clockWatch);
  state.stopping = true;
  state.Wake();
  state.thread.join();
  std::vector<std::unique_ptr<State::Endpoint>> open;
  {
    std::lock_guard lock(state.mutex);
    while (!state.endpoints.empty()) open.push_back(state.Remove(state.endpoints.begin()->first));
  }
  for (std::unique_ptr<State::Endpoint>& endpoint : open) {
    state.RaiseClosed(std::move(endpoint), false);
  }
  state.pool.Stop();
  state.CloseListeners();
  state.epoll = platform::FileDescriptor();
  state.wake = platform::FileDescriptor();
}

bool DnsRelay::Owns(EndpointId id) const {
  std::lock_guard lock(state_->mutex);
  return state_->endpoints.contains(id);
}

Status DnsRelay::PostSend(EndpointId id, const talvolib::SocketAddress& to, talvolib::Bytes data,
                          const talvolib::UdpOptions*) {
  State& state = *state_;
  SystemAddress destination = ToSystem(to);
  std::lock_guard lock(state.mutex);
  State::Endpoint* endpoint = state.Find(id);
  if (!endpoint) return Status::kInvalidEndpointId;
  const Family family = FamilyOf(destination.family());
  platform::FileDescriptor& socket = endpoint->upstream[family];
  if (!socket.valid()) {
    platform::FileDescriptor made(
        ::socket(destination.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Without the mark the rules would bring the datagram straight back here.
    if (!made.valid() ||
        setsockopt(made.get(), SOL_SOCKET, SO_MARK, &state.mark, sizeof state.mark) != 0) {
      return Status::kIoError;
    }
    socket = std::move(made);
    state.byUpstream[socket.get()] = id;
    state.Watch(socket.get(), endpoint->suspended ? 0U : std::uint32_t{EPOLLIN}, EPOLL_CTL_ADD);
  }
  state.Touch(*endpoint);
  const bool first = endpoint->upstreamPort[family] == 0;
  ssize_t sent = sendto(socket.get(), data.data(), data.size(), MSG_DONTWAIT, destination.get(),
                        destination.length);
  // The port the first datagram gave the socket, known before that datagram can come back here
  // (see SendOnOwn), since the mutex is held.
  SystemAddress bound;
  bound.length = sizeof bound.storage;
  if (first &&
      getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) == 0 &&
      bound.networkPort() != 0) {
    endpoint->upstreamPort[family] = bound.networkPort();
    state.byUpstreamPort[PortKey(family, bound.networkPort())] = id;
  }
  return sent == static_cast<ssize_t>(data.size()) ? Status::kSuccess : Status::kIoError;
}

// The program gets the datagram from our listening socket; the redirect's translation gives it
// the source the program asked. That is the address the handlers name as from: a relay cannot
// make it come from any other.
Status DnsRelay::PostReceive(EndpointId id, const talvolib::SocketAddress&, talvolib::Bytes data,
                             const talvolib::UdpOptions*) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  State::Endpoint* endpoint = state.Find(id);
  if (!endpoint) return Status::kInvalidEndpointId;
  const platform::FileDescriptor& listener = state.listeners[FamilyOf(endpoint->program.family())];
  state.Touch(*endpoint);
  ssize_t sent = sendto(listener.get(), data.data(), data.size(), MSG_DONTWAIT,
                        endpoint->program.get(), endpoint->program.length);
  return sent == static_cast<ssize_t>(data.size()) ? Status::kSuccess : Status::kIoError;
}

Status DnsRelay::SetConnectionState(EndpointId id, bool suspended) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  State::Endpoint* endpoint = state.Find(id);
  if (!endpoint) return Status::kInvalidEndpointId;
  endpoint->suspended = suspended;
  // Answers of a suspended endpoint wait in its sockets.
  for (const platform::FileDescriptor& socket : endpoint->upstream) {
    if (socket.valid())
      state.Watch(socket.get(), suspended ? 0U : std::uint32_t{EPOLLIN}, EPOLL_CTL_MOD);
  }
  return Status::kSuccess;
}

}  // namespace netfilter
