#include "netfilter/linux/DnsRelay.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <nftables/libnftables.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netfilter/linux/ConntrackLookup.h"
#include "netfilter/linux/SystemAddress.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/testing/ProcessCounts.h"

namespace netfilter {
namespace {

using namespace std::chrono_literals;
using platform::FileDescriptor;
using talvolib::SocketAddress;

constexpr std::uint32_t kMark = 0x4d52;
constexpr auto kPatience = 10s;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string Text(talvolib::Bytes data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool RunNft(const std::string& commands) {
  nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
  nft_ctx_buffer_error(context);
  int result = nft_run_cmd_from_buffer(context, commands.c_str());
  nft_ctx_free(context);
  return result == 0;
}

std::optional<SocketAddress> Received(int fd, std::string& data, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
  SystemAddress from;
  from.length = sizeof from.storage;
  data.assign(2048, '\0');
  ssize_t size = recvfrom(fd, data.data(), data.size(), 0,
                          reinterpret_cast<sockaddr*>(&from.storage), &from.length);
  if (size < 0) return std::nullopt;
  data.resize(static_cast<std::size_t>(size));
  return FromSystem(*from.get(), from.length);
}

FileDescriptor Socket(const SocketAddress& bound) {
  SystemAddress local = ToSystem(bound);
  FileDescriptor fd(socket(local.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (bind(fd.get(), local.get(), local.length) != 0) return FileDescriptor();
  return fd;
}

// A name server that answers each query with "answer to " and the query.
class TinyServer {
 public:
  explicit TinyServer(const SocketAddress& address) : socket_(Socket(address)) {
    if (socket_.valid()) thread_ = std::thread([this] { Serve(); });
  }
  ~TinyServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool valid() const { return socket_.valid(); }
  int queries() const { return queries_; }
  SocketAddress lastAsker() {
    std::lock_guard lock(mutex_);
    return lastAsker_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      std::string query;
      std::optional<SocketAddress> from = Received(socket_.get(), query, 100ms);
      if (!from) continue;
      {
        std::lock_guard lock(mutex_);
        lastAsker_ = *from;
      }
      ++queries_;
      std::string answer = "answer to " + query;
      SystemAddress to = ToSystem(*from);
      sendto(socket_.get(), answer.data(), answer.size(), 0, to.get(), to.length);
    }
  }

  FileDescriptor socket_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  SocketAddress lastAsker_;  // guarded by mutex_
  std::thread thread_;
};

// A datagram from the port given, made by hand on a raw socket: no socket of the sender's holds
// that port, and the packet carries no mark.
bool SendFromPort(std::uint16_t port, const SocketAddress& to, const std::string& text) {
  SystemAddress destination = ToSystem(to);
  FileDescriptor raw(socket(destination.family(), SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!raw.valid()) return false;
  if (destination.family() == AF_INET6) {
    const int offset = offsetof(udphdr, check);  // the kernel sums IPv6's mandatory checksum
    setsockopt(raw.get(), IPPROTO_IPV6, IPV6_CHECKSUM, &offset, sizeof offset);
  }
  udphdr header{};
  header.source = htons(port);
  header.dest = destination.networkPort();
  header.len = htons(static_cast<std::uint16_t>(sizeof header + text.size()));
  std::string packet(reinterpret_cast<const char*>(&header), sizeof header);
  packet += text;
  destination.setNetworkPort(0);
  return sendto(raw.get(), packet.data(), packet.size(), 0, destination.get(),
                destination.length) == static_cast<ssize_t>(packet.size());
}

struct Event {
  std::string kind;
  talvolib::EndpointId id = 0;
  SocketAddress address;
  std::string data;
  std::uint32_t processId = 0;
  bool onDriverThread = false;  // raised on a thread the relay announced with threadStart
};

// Handlers that pass every query and answer on, as the service's do when they let them through;
// a test can have them withhold queries or replace answers.
class Handlers {
 public:
  talvolib::DriverEventTable Table() {
    talvolib::DriverEventTable table;
    table.threadStart = [this] {
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    };
    table.threadEnd = [this] {
      std::lock_guard lock(mutex_);
      threads_.erase(std::this_thread::get_id());
    };
    table.udpCreated = [this](auto id, const auto& info) {
      Record({"created", id, {}, {}, info.processId});
    };
    table.udpClosed = [this](auto id, const auto& info) {
      Record({"closed", id, {}, {}, info.processId});
    };
    table.udpSend = [this](auto id, const auto& to, auto data, auto options) {
      Record({"send", id, to, Text(data)});
      if (!withhold) relay->PostSend(id, to, data, options);
    };
    table.udpReceive = [this](auto id, const auto& from, auto data, auto options) {
      Record({"receive", id, from, Text(data)});
      std::vector<std::uint8_t> replaced = Bytes(replacement);
      relay->PostReceive(id, from, replacement.empty() ? data : talvolib::Bytes(replaced), options);
    };
    return table;
  }

  // The first event of the kind, once it came.
  std::optional<Event> Await(const std::string& kind) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const Event& event : events_) {
        if (event.kind == kind) found = event;
      }
      return found.has_value();
    });
    return found;
  }

  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  netfilter::DnsRelay* relay = nullptr;
  std::atomic<bool> withhold{false};
  std::string replacement;  // set before any answer

 private:
  void Record(Event event) {
    std::lock_guard lock(mutex_);
    event.onDriverThread = threads_.contains(std::this_thread::get_id());
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::set<std::thread::id> threads_;  // begun and not ended
};

struct Family {
  const char* name;
  std::string client;  // the address the client binds to
  std::string server;  // a non-loopback address of the namespace only this test uses
};

void PrintTo(const Family& family, std::ostream* out) {
  *out << family.name;
}

// The redirect is limited to this test's server so that tests running beside it keep theirs;
// its priority puts it before the nat chains of tests that redirect port 53 by the port alone.
class DnsRelayTest : public testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    const Family& family = GetParam();
    std::string command = "ip addr add " + family.server + " dev lo" +
                          (family.server.find(':') != std::string::npos ? " nodad" : "") +
                          " 2>/dev/null";
    [[maybe_unused]] int added = std::system(command.c_str());
    server_ = SocketAddress::FromText(family.server, 53).value();
    // ThreadSanitizer's runtime starts a thread of its own along with the process's first one.
    std::thread([] {}).join();
    threads_ = platform::testing::ThreadCount();
    tinyServer_.emplace(server_);
    if (!tinyServer_->valid()) GTEST_SKIP() << "no address " << family.server << " here";
    handlers_.relay = &relay_;
    ASSERT_EQ(relay_.Start(port_), talvolib::Status::kSuccess);
    std::string ip = server_.isIPv4() ? "ip" : "ip6";
    ASSERT_TRUE(RunNft("add table inet " + table_ + "\n" + "add chain inet " + table_ +
                       " out { type nat hook output priority -150; }\n" + "add rule inet " +
                       table_ + " out meta mark != " + std::to_string(kMark) + " " + ip +
                       " daddr " + family.server +
                       " udp dport 53 redirect to :" + std::to_string(port_) + "\n"));
  }

  void TearDown() override {
    RunNft("delete table inet " + table_ + "\n");
    relay_.Stop();
    tinyServer_.reset();
    platform::Clock::Reset();
  }

  // A client socket of the test's own that asks the server.
  FileDescriptor Ask(const std::string& query) {
    FileDescriptor client = Socket(SocketAddress::FromText(GetParam().client, 0).value());
    SystemAddress to = ToSystem(server_);
    sendto(client.get(), query.data(), query.size(), 0, to.get(), to.length);
    return client;
  }

  SocketAddress server_;
  std::string table_ = "dnsrelaytest" + std::to_string(getpid());
  std::size_t threads_ = 0;
  std::optional<TinyServer> tinyServer_;
  Handlers handlers_;
  std::atomic<talvolib::EndpointId> ids_{0};
  DnsRelay relay_{handlers_.Table(), ids_, kMark};
  std::uint16_t port_ = 0;
};

TEST_P(DnsRelayTest, QueriesAndAnswersPassTheHandlersAsTheProgramSentThem) {
  FileDescriptor client = Ask("query one");
  std::string answer;
  std::optional<SocketAddress> from = Received(client.get(), answer, kPatience);
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, server_);
  EXPECT_EQ(answer, "answer to query one");

  std::optional<Event> created = handlers_.Await("created");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->processId, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(handlers_.Events().front().kind, "created");
  std::optional<Event> sent = handlers_.Await("send");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, created->id);
  EXPECT_EQ(sent->address, server_);
  EXPECT_EQ(sent->data, "query one");
  std::optional<Event> received = handlers_.Await("receive");
  ASSERT_TRUE(received);
  EXPECT_EQ(received->address, server_);
  EXPECT_TRUE(relay_.Owns(created->id));

  // The same socket asking again is the same endpoint.
  SystemAddress to = ToSystem(server_);
  sendto(client.get(), "query two", 9, 0, to.get(), to.length);
  ASSERT_TRUE(Received(client.get(), answer, kPatience));
  EXPECT_EQ(answer, "answer to query two");
  int creations = 0;
  for (const Event& event : handlers_.Events()) {
    creations += event.kind == "created";
    EXPECT_TRUE(event.onDriverThread) << event.kind;
  }
  EXPECT_EQ(creations, 1);
}

TEST_P(DnsRelayTest, AnAnswerTheHandlersReplaceReachesTheProgramFromTheServer) {
  handlers_.replacement = "blocked";
  FileDescriptor client = Ask("query");
  std::string answer;
  std::optional<SocketAddress> from = Received(client.get(), answer, kPatience);
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, server_);
  EXPECT_EQ(answer, "blocked");
}

TEST_P(DnsRelayTest, AWithheldQueryIsNeverSent) {
  handlers_.withhold = true;
  FileDescriptor client = Ask("query");
  ASSERT_TRUE(handlers_.Await("send"));
  std::string answer;
  EXPECT_FALSE(Received(client.get(), answer, 300ms));
  EXPECT_EQ(tinyServer_->queries(), 0);
}

// A flow that a program's closed socket left tracked keeps its translation to the relay: a query
// the relay sends from a socket given the same port, to the same server, comes back to it. It is
// the relay's own and already judged: it goes on to the server, and the handlers see it once.
TEST_P(DnsRelayTest, AQueryOfTheRelaysOwnThatComesBackGoesOnUnjudged) {
  FileDescriptor client = Ask("query");
  std::string answer;
  ASSERT_TRUE(Received(client.get(), answer, kPatience));
  const SocketAddress upstream = tinyServer_->lastAsker();
  const std::uint16_t upstreamPort = upstream.port();
  // The relay's own flow forgotten, a program's takes its place: one made by hand, unmarked,
  // from the port of the relay's socket.
  ConntrackLookup conntrack;
  ASSERT_TRUE(conntrack.Open());
  ASSERT_TRUE(conntrack.Forget({ToSystem(upstream), ToSystem(server_)}));
  ASSERT_TRUE(SendFromPort(upstreamPort, server_, "own query"));
  for (auto waited = 0ms; tinyServer_->queries() < 2 && waited < kPatience; waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(tinyServer_->queries(), 2);
  EXPECT_EQ(tinyServer_->lastAsker().port(), upstreamPort);
  int creations = 0;
  for (const Event& event : handlers_.Events()) {
    creations += event.kind == "created";
    EXPECT_FALSE(event.kind == "send" && event.data == "own query");
  }
  EXPECT_EQ(creations, 1);
}

// A closed socket's endpoint lasts a while, and its flow too: another process's socket given
// the same port arrives as from the same address. It is another endpoint, of its own owner.
TEST_P(DnsRelayTest, ASocketGivenAClosedOnesPortIsAnEndpointOfItsOwnOwner) {
  SystemAddress bound;
  {
    FileDescriptor client = Ask("first");
    std::string answer;
    ASSERT_TRUE(Received(client.get(), answer, kPatience));
    bound.length = sizeof bound.storage;
    getsockname(client.get(), reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
  }
  const SystemAddress to = ToSystem(server_);
  const pid_t child = fork();
  if (child == 0) {
    // Nothing but system calls in the child of a process with threads.
    const int socket = ::socket(bound.family(), SOCK_DGRAM, 0);
    char answer[64];
    pollfd ready{socket, POLLIN, 0};
    const bool answered = bind(socket, bound.get(), bound.length) == 0 &&
                          sendto(socket, "second", 6, 0, to.get(), to.length) == 6 &&
                          poll(&ready, 1, 10000) == 1 && recv(socket, answer, sizeof answer, 0) > 0;
    _exit(answered ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<Event> created, closed;
  for (const Event& event : handlers_.Events()) {
    if (event.kind == "created") created.push_back(event);
    if (event.kind == "closed") closed.push_back(event);
  }
  ASSERT_EQ(created.size(), 2U);
  EXPECT_EQ(created[0].processId, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(created[1].processId, static_cast<std::uint32_t>(child));
  ASSERT_EQ(closed.size(), 1U);
  EXPECT_EQ(closed[0].id, created[0].id);
  EXPECT_FALSE(relay_.Owns(created[0].id));
}

TEST_P(DnsRelayTest, ADatagramSentToTheRelayItselfIsIgnored) {
  FileDescriptor client = Socket(SocketAddress::FromText(GetParam().client, 0).value());
  std::string loopback = server_.isIPv4() ? "127.0.0.1" : "::1";
  SystemAddress relay = ToSystem(SocketAddress::FromText(loopback, port_).value());
  std::vector<std::uint8_t> garbage(60000, 0xff);
  sendto(client.get(), garbage.data(), garbage.size(), 0, relay.get(), relay.length);
  // A query after it is still served.
  FileDescriptor asking = Ask("query");
  std::string answer;
  ASSERT_TRUE(Received(asking.get(), answer, kPatience));
  for (const Event& event : handlers_.Events()) EXPECT_NE(event.data.size(), garbage.size());
}

TEST_P(DnsRelayTest, AQuietEndpointIsClosed) {
  platform::Clock::SetNow(platform::Clock::Now());
  FileDescriptor client = Ask("query");
  std::string answer;
  ASSERT_TRUE(Received(client.get(), answer, kPatience));
  std::optional<Event> created = handlers_.Await("created");
  ASSERT_TRUE(created);
  platform::Clock::Advance(10s);
  EXPECT_TRUE(relay_.Owns(created->id));
  platform::Clock::Advance(1min);
  std::optional<Event> closed = handlers_.Await("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->id, created->id);
  EXPECT_EQ(closed->processId, created->processId);
  EXPECT_FALSE(relay_.Owns(created->id));
  EXPECT_EQ(relay_.PostReceive(created->id, server_, {}, nullptr),
            talvolib::Status::kInvalidEndpointId);
}

// Quiet is counted from each endpoint's last query, whichever endpoint began first.
TEST_P(DnsRelayTest, AnEndpointThatKeepsAskingOutlivesAQuietOneMadeAfterIt) {
  platform::Clock::SetNow(platform::Clock::Now());
  std::string answer;
  FileDescriptor asking = Ask("first");
  ASSERT_TRUE(Received(asking.get(), answer, kPatience));
  FileDescriptor quiet = Ask("second");
  ASSERT_TRUE(Received(quiet.get(), answer, kPatience));
  platform::Clock::Advance(20s);
  SystemAddress to = ToSystem(server_);
  sendto(asking.get(), "again", 5, 0, to.get(), to.length);
  ASSERT_TRUE(Received(asking.get(), answer, kPatience));
  platform::Clock::Advance(20s);
  std::optional<Event> closed = handlers_.Await("closed");
  ASSERT_TRUE(closed);
  std::vector<Event> events = handlers_.Events();
  std::vector<talvolib::EndpointId> created;
  for (const Event& event : events) {
    if (event.kind == "created") created.push_back(event.id);
  }
  ASSERT_EQ(created.size(), 2U);
  EXPECT_EQ(closed->id, created[1]);
  EXPECT_TRUE(relay_.Owns(created[0]));
}

TEST_P(DnsRelayTest, StopClosesOpenEndpointsAndLeavesNoThread) {
  FileDescriptor client = Ask("query");
  std::string answer;
  ASSERT_TRUE(Received(client.get(), answer, kPatience));
  relay_.Stop();
  std::vector<Event> events = handlers_.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "closed");
  tinyServer_.reset();
  EXPECT_EQ(platform::testing::ThreadCount(), threads_);
}

INSTANTIATE_TEST_SUITE_P(
    Families, DnsRelayTest,
    testing::Values(Family{"IPv4", "0.0.0.0",
                           "10.251." + std::to_string(getpid() / 250 % 250) + "." +
                               std::to_string(getpid() % 250 + 1)},
                    Family{"IPv6", "::", "fd00:251::" + std::to_string(getpid() % 9000 + 1)}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace netfilter
