// The Linux driver on real sockets, each test in a network of its own: connections from this
// process to an address of that network are redirected through the driver's proxy.
#include "netfilter/linux/LinuxDriver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "netfilter/linux/NftTable.h"
#include "netfilter/linux/RuleFile.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"
#include "netfilter/streams/CollectionBudget.h"
#include "netfilter/tls/BrowserTrust.h"
#include "netfilter/tls/RootCertificate.h"
#include "netfilter/tls/TrustStore.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemPaths.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/ProcessCounts.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/TlsOrigin.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace netfilter {
namespace {

using asio::ip::tcp;
using platform::FileDescriptor;
using talvolib::EndpointId;
using talvolib::Status;
using namespace std::chrono_literals;

constexpr const char* kServerAddress = "10.250.0.80";
constexpr const char* kSecondAddress = "10.250.0.81";
constexpr std::uint16_t kPort = 8080;
constexpr std::uint16_t kBlockedPort = 8081;

// The driver as the filter service opens it: filters and the root's subject from the protocol
// library.
LinuxDriverSetup WithProtocolLibrary(std::function<void(const std::string&)> log) {
  return {.log = std::move(log),
          .attachedFilters = talvolibp::AttachedFilters,
          .certificateSubject = talvolibp::RootSSLCertSubject};
}

// An origin server on one address: echoes every connection's bytes and ends it when the client
// has ended its side. Records how many connections it took.
class EchoServer {
 public:
  EchoServer(const std::string& address, std::uint16_t port)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), port)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  int accepted() const { return accepted_; }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    void Read() {
      socket.async_read_some(asio::buffer(buffer),
                             [self = shared_from_this()](std::error_code error, std::size_t size) {
                               if (error) {
                                 std::error_code ignored;
                                 self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                                 return;
                               }
                               asio::async_write(self->socket, asio::buffer(self->buffer, size),
                                                 [self](std::error_code failed, std::size_t) {
                                                   if (!failed) self->Read();
                                                 });
                             });
    }
    tcp::socket socket;
    std::array<char, 16384> buffer;
  };

  void Accept() {
    acceptor_.async_accept([this](std::error_code error, tcp::socket socket) {
      if (error) return;
      ++accepted_;
      std::make_shared<Session>(std::move(socket))->Read();
      Accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A blocking client socket with a time limit on every read.
FileDescriptor Connect(const std::string& address, std::uint16_t port, int* failure = nullptr,
                       int mark = 0) {
  const bool v6 = address.find(':') != std::string::npos;
  FileDescriptor socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  timeval limit{10, 0};
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (mark != 0) setsockopt(socket.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  int rc = 0;
  if (v6) {
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &to.sin6_addr);
    rc = connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    rc = connect(socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  if (failure) *failure = rc == 0 ? 0 : errno;
  return socket;
}

void SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(sent, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Everything until the end, or until an error (errno kept in failure).
std::string ReadAll(int socket, int* failure = nullptr, std::size_t limit = SIZE_MAX) {
  std::string all;
  char buffer[65536];
  if (failure) *failure = 0;
  while (all.size() < limit) {
    ssize_t got = recv(socket, buffer, std::min(sizeof buffer, limit - all.size()), 0);
    if (got == 0) break;
    if (got < 0) {
      if (failure) *failure = errno;
      break;
    }
    all.append(buffer, static_cast<std::size_t>(got));
  }
  return all;
}

// What the handlers saw, and what they do: data events post the bytes on as the protocol
// library does; a connect request is refused or passed as the test says.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "request 10.250.0.80:8080", "connected ...", "closed ..."
  std::map<EndpointId, std::size_t> sent, received;
  std::map<EndpointId, int> closed;
  bool refuse = false;
  std::string greeting;  // posted towards the program when a connection is made
  bool closeOnConnect = false;
  // Process and socket user of each connection made.
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> programs;
  std::vector<std::string> log;  // the driver's

  void Add(const std::string& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    changed.notify_all();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t Closed() {
    std::lock_guard lock(mutex);
    return closed.size();
  }
};

class LinuxDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
    std::string error;
    ASSERT_TRUE(platform::testing::EnterPrivateNetwork(
        {std::string(kServerAddress) + "/32", std::string(kSecondAddress) + "/32", "fd00::80/128",
         "fd00::81/128"},
        error))
        << error;
    nftables_ = Nftables::Open(error);  // after the move: its socket is of the new network
    ASSERT_TRUE(nftables_) << error;
  }

  void TearDown() override { talvolib::nf_free(); }

  talvolib::DriverEventTable Events() {
    talvolib::DriverEventTable events;
    events.tcpConnectRequest = [this](EndpointId, talvolib::TcpConnectionInfo& info) {
      seen_.Add("request " + info.remoteAddress.ToText());
      if (seen_.refuse) info.filteringFlag = talvolib::kFilterBlock;
    };
    events.tcpConnected = [this](EndpointId id, const talvolib::TcpConnectionInfo& info) {
      {
        std::lock_guard lock(seen_.mutex);
        seen_.programs.emplace_back(info.processId, info.socketUserId);
      }
      seen_.Add("connected " + info.remoteAddress.ToText());
      if (!seen_.greeting.empty()) {
        talvolib::nf_tcpPostReceive(
            id, talvolib::Bytes(reinterpret_cast<const std::uint8_t*>(seen_.greeting.data()),
                                seen_.greeting.size()));
      }
      if (seen_.closeOnConnect) talvolib::nf_tcpClose(id);
    };
    events.tcpClosed = [this](EndpointId id, const talvolib::TcpConnectionInfo&) {
      std::lock_guard lock(seen_.mutex);
      ++seen_.closed[id];
      seen_.changed.notify_all();
    };
    events.tcpSend = [this](EndpointId id, talvolib::Bytes data) {
      {
        std::lock_guard lock(seen_.mutex);
        seen_.sent[id] += data.size();
      }
      talvolib::nf_tcpPostSend(id, data);
    };
    events.tcpReceive = [this](EndpointId id, talvolib::Bytes data) {
      {
        std::lock_guard lock(seen_.mutex);
        seen_.received[id] += data.size();
      }
      talvolib::nf_tcpPostReceive(id, data);
    };
    events.udpSend = [](EndpointId id, const talvolib::SocketAddress& to, talvolib::Bytes data,
                        const talvolib::UdpOptions* options) {
      talvolib::nf_udpPostSend(id, to, data, options);
    };
    events.udpReceive = [](EndpointId id, const talvolib::SocketAddress& from, talvolib::Bytes data,
                           const talvolib::UdpOptions* options) {
      talvolib::nf_udpPostReceive(id, from, data, options);
    };
    return events;
  }

  // The rules the filter service sets in parental mode, with two test ports.
  void Start(std::string_view driver = "linuxtest") {
    ASSERT_EQ(talvolib::nf_init(driver, Events()), Status::kSuccess);
    using namespace talvolib;
    Rule loopback;
    loopback.ipFamily = kFamilyIPv4;
    loopback.remoteIpAddress = {127, 0, 0, 1};
    loopback.remoteIpAddressMask = {255, 0, 0, 0};
    ASSERT_EQ(nf_addRule(loopback, false), Status::kSuccess);
    for (auto [port, flag] : {std::pair{kPort, kFilterFilter | kFilterAnnounceConnectRequest},
                              std::pair{kBlockedPort, kFilterBlock}}) {
      Rule rule;
      rule.protocol = kProtocolTcp;
      rule.direction = kDirectionBoth;
      rule.remotePort = htons(port);
      rule.filteringFlag = flag;
      ASSERT_EQ(nf_addRule(rule, false), Status::kSuccess);
    }
  }

  bool WaitClosed(std::size_t count) {
    return platform::testing::WaitUntil([&] { return seen_.Closed() >= count; });
  }

  platform::testing::TempRoot root_;  // where the driver keeps its rules
  Seen seen_;
  LinuxDriver driver_{WithProtocolLibrary([this](const std::string& text) {
    std::lock_guard lock(seen_.mutex);
    seen_.log.push_back(text);
  })};
  talvolib::DriverBinding binding_{"linuxtest", driver_};
  std::unique_ptr<Nftables> nftables_;
};

TEST_F(LinuxDriverTest, AnInterceptedConnectionCarriesEveryByteBothWays) {
  EchoServer server(kServerAddress, kPort);
  EchoServer server6("fd00::80", kPort);
  Start();
  std::mt19937 random(7);
  std::string payload(3 * 1024 * 1024, '\0');
  for (char& c : payload) c = static_cast<char>(random());

  // The second reader takes small bites: reads are handed on in their buffers, which come back
  // for reading once written, and several then wait queued at once.
  for (auto [address, bite] : {std::pair{kServerAddress, 65536}, {"fd00::80", 512}}) {
    SCOPED_TRACE(address);
    const std::string remote = talvolib::SocketAddress::FromText(address, kPort)->ToText();
    FileDescriptor client = Connect(address, kPort);
    std::string echoed;
    std::thread reader([&] {
      std::vector<char> buffer(bite);
      for (ssize_t got; (got = recv(client.get(), buffer.data(), buffer.size(), 0)) > 0;) {
        echoed.append(buffer.data(), static_cast<std::size_t>(got));
      }
    });
    SendAll(client.get(), payload);
    shutdown(client.get(), SHUT_WR);
    reader.join();
    EXPECT_TRUE(echoed == payload) << "echoed " << echoed.size() << " of " << payload.size();
    ASSERT_TRUE(WaitClosed(address == kServerAddress ? 1 : 2));
    EXPECT_THAT(seen_.Events(),
                ::testing::IsSupersetOf({"request " + remote, "connected " + remote}));
  }
  EXPECT_EQ(server.accepted(), 1);
  std::lock_guard lock(seen_.mutex);
  for (auto [id, count] : seen_.closed) {
    EXPECT_EQ(count, 1) << "closed once";
    EXPECT_EQ(seen_.sent[id], payload.size());
    EXPECT_EQ(seen_.received[id], payload.size());
  }
}

TEST_F(LinuxDriverTest, RefusedAndBlockedConnectionsNeverReachTheServer) {
  EchoServer server(kServerAddress, kPort);
  EchoServer blocked(kServerAddress, kBlockedPort);
  Start();
  seen_.refuse = true;
  FileDescriptor refused = Connect(kServerAddress, kPort);
  int failure = 0;
  EXPECT_EQ(ReadAll(refused.get(), &failure), "");
  EXPECT_EQ(failure, ECONNRESET) << "the refusal resets the program's connection";

  Connect(kServerAddress, kBlockedPort, &failure);
  EXPECT_EQ(failure, ECONNREFUSED) << "a block rule refuses in the table";
  EXPECT_EQ(server.accepted() + blocked.accepted(), 0);
  EXPECT_EQ(seen_.Events(),
            std::vector<std::string>{"request " + std::string(kServerAddress) + ":8080"});
  EXPECT_EQ(seen_.Closed(), 0u) << "tcpClosed only follows tcpConnected";
}

TEST_F(LinuxDriverTest, LoopbackAndTheDriversOwnMarkPassUnseen) {
  EchoServer loopback("127.0.0.1", kPort);
  EchoServer loopback6("::1", kPort);
  EchoServer server(kServerAddress, kPort);
  Start();
  for (const char* address : {"127.0.0.1", "::1"}) {
    FileDescriptor client = Connect(address, kPort);
    SendAll(client.get(), "ping");
    shutdown(client.get(), SHUT_WR);
    EXPECT_EQ(ReadAll(client.get()), "ping");
  }
  FileDescriptor marked = Connect(kServerAddress, kPort, nullptr, static_cast<int>(kDriverMark));
  SendAll(marked.get(), "ping");
  shutdown(marked.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(marked.get()), "ping");
  EXPECT_EQ(seen_.Events(), std::vector<std::string>{});
}

TEST_F(LinuxDriverTest, PostedBytesAndCloseFromAHandlerReachBothSides) {
  EchoServer server(kServerAddress, kPort);
  Start();
  seen_.greeting = "hello from the filter\n";
  FileDescriptor client = Connect(kServerAddress, kPort);
  EXPECT_EQ(ReadAll(client.get(), nullptr, seen_.greeting.size()), seen_.greeting);
  SendAll(client.get(), "question");
  EXPECT_EQ(ReadAll(client.get(), nullptr, 8), "question");

  seen_.closeOnConnect = true;
  FileDescriptor closed = Connect(kServerAddress, kPort);
  EXPECT_EQ(ReadAll(closed.get()), seen_.greeting) << "posted bytes go out before the close";
  EXPECT_TRUE(WaitClosed(1));
}

TEST_F(LinuxDriverTest, StopClosesOpenConnectionsAndLeavesNoTable) {
  EchoServer server(kServerAddress, kPort);
  Start();
  ASSERT_TRUE(nftables_->TableExists());
  FileDescriptor client = Connect(kServerAddress, kPort);
  SendAll(client.get(), "ping");
  EXPECT_EQ(ReadAll(client.get(), nullptr, 4), "ping");
  talvolib::nf_free();
  EXPECT_EQ(seen_.Closed(), 1u) << "tcpClosed before Stop returned";
  int failure = 0;
  EXPECT_EQ(ReadAll(client.get(), &failure), "");
  EXPECT_EQ(failure, 0) << "the program's connection ended";
  EXPECT_FALSE(nftables_->TableExists());
  // Unfiltered now: straight to the server.
  FileDescriptor direct = Connect(kServerAddress, kPort);
  SendAll(direct.get(), "ping");
  EXPECT_EQ(ReadAll(direct.get(), nullptr, 4), "ping");
  EXPECT_EQ(seen_.Events().size(), 2u);
}

TEST_F(LinuxDriverTest, AStaleTableIsReplacedAtStart) {
  std::string error;
  ASSERT_TRUE(
      nftables_->Run("add table inet morvane\n"
                     "add chain inet morvane stale { type filter hook output priority 0; "
                     "policy drop; }\n",
                     error))
      << error;
  EchoServer server(kServerAddress, kPort);
  Start();
  std::string listing;
  ASSERT_TRUE(nftables_->Run("list table inet morvane", listing, error)) << error;
  EXPECT_EQ(listing.find("stale"), std::string::npos) << listing;
  FileDescriptor client = Connect(kServerAddress, kPort);
  SendAll(client.get(), "ping");
  EXPECT_EQ(ReadAll(client.get(), nullptr, 4), "ping");
}

// A service killed outright leaves its table, whose proxy is gone, and the rules it had.
TEST_F(LinuxDriverTest, ATableLeftByACrashRefusesUntilTheNextStartWhoseRulesComeInUnbroken) {
  talvolib::Rule filtered;
  filtered.protocol = talvolib::kProtocolTcp;
  filtered.remotePort = htons(kPort);
  filtered.filteringFlag = talvolib::kFilterFilter | talvolib::kFilterAnnounceConnectRequest;
  std::string error;
  ASSERT_TRUE(nftables_->Run(RenderTable({filtered}, {.proxy = 9, .relay = 0}), error)) << error;
  std::filesystem::create_directories(platform::SystemPaths::DriversDir());
  ASSERT_TRUE(SaveRules(platform::SystemPaths::DriversDir() + "intercept.rules", {filtered}));
  EchoServer server(kServerAddress, kPort);
  int failure = 0;
  Connect(kServerAddress, kPort, &failure);
  EXPECT_EQ(failure, ECONNREFUSED) << "refused at the dead port";

  // The starting service holds the table: root's programs pass it at once.
  driver_.HoldForStart();
  FileDescriptor root = Connect(kServerAddress, kPort);
  ASSERT_TRUE(root.valid());
  SendAll(root.get(), "ping");
  EXPECT_EQ(ReadAll(root.get(), nullptr, 4), "ping");

  // Before the new start has added a rule, the rules left behind still send the connection to
  // the handlers.
  ASSERT_EQ(talvolib::nf_init("linuxtest", Events()), Status::kSuccess);
  FileDescriptor client = Connect(kServerAddress, kPort);
  SendAll(client.get(), "ping");
  EXPECT_EQ(ReadAll(client.get(), nullptr, 4), "ping");
  EXPECT_THAT(seen_.Events(), ::testing::Contains(::testing::StartsWith("request ")));
}

TEST_F(LinuxDriverTest, AThousandConnectionsAtOnceLeaveNoDescriptor) {
  EchoServer server(kServerAddress, kPort);
  Start();
  const std::size_t before = platform::testing::OpenDescriptorCount();
  std::vector<FileDescriptor> clients;
  for (int i = 0; i < 1000; ++i) {
    clients.push_back(Connect(kServerAddress, kPort));
    SendAll(clients.back().get(), std::to_string(i) + ";");
  }
  for (int i = 0; i < 1000; ++i) {
    const std::string expected = std::to_string(i) + ";";
    ASSERT_EQ(ReadAll(clients[i].get(), nullptr, expected.size()), expected) << i;
  }
  EXPECT_EQ(server.accepted(), 1000);
  clients.clear();
  ASSERT_TRUE(WaitClosed(1000));
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    return platform::testing::OpenDescriptorCount() <= before;
  })) << platform::testing::OpenDescriptorCount()
      << " descriptors, " << before << " before";
}

// A driver whose socket users may each hold three connections at once.
class LinuxDriverSharesTest : public LinuxDriverTest {
 protected:
  static constexpr std::size_t kShare = 3;

  LinuxDriver bounded_{[this] {
    LinuxDriverSetup setup = WithProtocolLibrary([this](const std::string& text) {
      std::lock_guard lock(seen_.mutex);
      seen_.log.push_back(text);
    });
    setup.connectionsPerUser = kShare;
    return setup;
  }()};
  talvolib::DriverBinding boundedBinding_{"linuxshares", bounded_};
};

// A connection made from a socket of the user, echoing "ping" when it is served.
FileDescriptor ConnectAs(uid_t user) {
  setfsuid(user);  // this thread's own: the new socket is the user's
  FileDescriptor socket = Connect(kServerAddress, kPort);
  setfsuid(0);
  return socket;
}

bool Served(const FileDescriptor& socket) {
  if (send(socket.get(), "ping", 4, MSG_NOSIGNAL) != 4) return false;
  return ReadAll(socket.get(), nullptr, 4) == "ping";
}

// One user who opens connections without end holds its share and no more: the others' are
// refused with one line in the log, while another user's and root's are served; once one of
// its connections ends, the user is served again. Root is not bounded.
TEST_F(LinuxDriverSharesTest, OneUserCannotTakeEveryConnectionOfTheProxy) {
  EchoServer server(kServerAddress, kPort);
  Start("linuxshares");
  std::vector<FileDescriptor> held;
  for (std::size_t i = 0; i < kShare; ++i) {
    held.push_back(ConnectAs(1000));
    ASSERT_TRUE(Served(held.back())) << i;
  }
  for (int i = 0; i < 20; ++i) {
    FileDescriptor flood = ConnectAs(1000);
    EXPECT_FALSE(Served(flood)) << i;
  }
  for (uid_t other : {1001U, 0U}) {
    FileDescriptor request = ConnectAs(other);
    EXPECT_TRUE(Served(request)) << other;
  }
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(std::count(seen_.log.begin(), seen_.log.end(),
                         "Refusing connections of user 1000 beyond 3 at once"),
              1);
  }
  EXPECT_EQ(server.accepted(), static_cast<int>(kShare) + 2);

  // The other user's, root's and now one of the user's have ended.
  held.pop_back();
  ASSERT_TRUE(WaitClosed(3));
  FileDescriptor again = ConnectAs(1000);
  EXPECT_TRUE(Served(again));

  // Root's are the system's, never bounded: more than a share at once are all served.
  std::vector<FileDescriptor> system;
  for (std::size_t i = 0; i <= kShare; ++i) {
    system.push_back(ConnectAs(0));
    EXPECT_TRUE(Served(system.back())) << i;
  }
}

// From a starting service's first moment until its rules are in place, the table refuses
// other users' connections that no rule decides and passes root's; a driver that ends before
// then (a start that failed or was stopped) takes the table away.
TEST_F(LinuxDriverTest, OthersAreHeldFromTheFirstMomentUntilTheRulesAreInPlace) {
  constexpr std::uint16_t kUndecidedPort = 8082;
  EchoServer server(kServerAddress, kUndecidedPort);
  auto refusedTo = [](uid_t user) {
    setfsuid(user);
    int failure = 0;
    FileDescriptor socket = Connect(kServerAddress, kUndecidedPort, &failure);
    setfsuid(0);
    return failure;
  };
  {
    LinuxDriver failed;
    failed.HoldForStart();
    EXPECT_TRUE(nftables_->TableExists());
  }
  EXPECT_FALSE(nftables_->TableExists());

  driver_.HoldForStart();
  EXPECT_EQ(refusedTo(1000), ECONNREFUSED);
  EXPECT_EQ(refusedTo(0), 0);
  Start();
  EXPECT_EQ(refusedTo(1000), ECONNREFUSED) << "before the rules are in place";
  driver_.RulesInPlace();
  EXPECT_EQ(refusedTo(1000), 0);
}

// A program of an ordinary account that binds its second connection to the port of its first,
// to another filtered destination, while the first is open or just closed (TIME_WAIT): the
// table's translation moves the second to another port, and the handlers still see the
// program's process and its socket's user. The program prints its process id.
TEST_F(LinuxDriverTest, AProgramThatReusesItsPortIsStillFoundAsThatProgram) {
  static const char* const kProgram =
      "use Socket qw(:all);"
      "my ($closeFirst, $from, @to) = @ARGV; my $port = 0; my $v6 = $from =~ /:/;"
      "sub At { $v6 ? pack_sockaddr_in6($_[1], inet_pton(AF_INET6, $_[0]))"
      "             : pack_sockaddr_in($_[1], inet_aton($_[0])) }"
      "sub Open { socket(my $s, $v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0) or die \"socket: $!\";"
      "  setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1) or die \"reuse: $!\";"
      "  bind($s, At($from, $port)) or die \"bind: $!\";"
      "  ($port) = $v6 ? unpack_sockaddr_in6(getsockname($s)) : "
      "unpack_sockaddr_in(getsockname($s));"
      "  connect($s, At($_[0], 8080)) or die \"connect: $!\";"
      "  syswrite($s, 'ping'); sysread($s, my $echo, 4) == 4 or die \"no echo\\n\"; $s }"
      "my $first = Open($to[0]);"
      "if ($closeFirst) { shutdown($first, 1); 1 while sysread($first, my $rest, 64); close $first "
      "}"
      "my $second = Open($to[1]);"
      "print \"$$\\n\";";
  EchoServer first(kServerAddress, kPort);
  EchoServer second(kSecondAddress, kPort);
  EchoServer first6("fd00::80", kPort);
  EchoServer second6("fd00::81", kPort);
  Start();
  for (auto [from, to] :
       {std::pair{kServerAddress, kSecondAddress}, std::pair{"fd00::80", "fd00::81"}}) {
    for (const char* closeFirst : {"0", "1"}) {
      SCOPED_TRACE(std::string(from) + ", first closed: " + closeFirst);
      {
        std::lock_guard lock(seen_.mutex);
        seen_.programs.clear();
      }
      platform::testing::ProgramResult run = platform::testing::RunProgram(
          "/usr/bin/setpriv", {"--reuid=1000", "--regid=1000", "--clear-groups", "/usr/bin/perl",
                               "-e", kProgram, closeFirst, from, from, to});
      ASSERT_EQ(run.exitCode, 0) << run.errors;
      const auto pid = static_cast<std::uint32_t>(std::stoul(run.output));
      const std::pair<std::uint32_t, std::optional<std::uint32_t>> program{pid, 1000};
      std::lock_guard lock(seen_.mutex);
      EXPECT_THAT(seen_.programs, ::testing::ElementsAre(program, program));
    }
  }
}

// A query for one name, as a resolver sends it, with the given id.
std::string DnsQuery(std::uint8_t id) {
  std::string query = {'\0', static_cast<char>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  query += std::string(
      "\x07"
      "example"
      "\x04"
      "test",
      13);
  query += '\0';
  query += std::string("\0\x01\0\x01", 4);  // A, IN
  return query;
}

TEST_F(LinuxDriverTest, AProgramThatKeepsItsDnsPortIsAnsweredAfterARestart) {
  platform::testing::DnsResponder dns(kServerAddress, 53);
  // One socket, one source port, for every query: the flow the first driver redirected to its
  // relay is the one the second driver's table meets.
  FileDescriptor program(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  timeval limit{5, 0};
  setsockopt(program.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(53);
  inet_pton(AF_INET, kServerAddress, &server.sin_addr);
  for (std::uint8_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(static_cast<int>(run));
    ASSERT_NO_FATAL_FAILURE(Start());
    talvolib::Rule rule;
    rule.protocol = talvolib::kProtocolUdp;
    rule.direction = talvolib::kDirectionBoth;
    rule.remotePort = htons(53);
    rule.filteringFlag = talvolib::kFilterFilter;
    ASSERT_EQ(talvolib::nf_addRule(rule, false), Status::kSuccess);
    const std::string query = DnsQuery(run);
    ASSERT_EQ(sendto(program.get(), query.data(), query.size(), 0,
                     reinterpret_cast<const sockaddr*>(&server), sizeof server),
              static_cast<ssize_t>(query.size()));
    char answer[512];
    const ssize_t got = recv(program.get(), answer, sizeof answer, 0);
    ASSERT_GE(got, 12) << "no answer: " << std::strerror(errno);
    EXPECT_EQ(static_cast<std::uint8_t>(answer[1]), run);
    talvolib::nf_free();
  }
  EXPECT_EQ(dns.Questions().size(), 2u);
}

// A client socket made now and connected to the test server later, when no socket could be
// made any more; reads wait 10 s at most.
class LaterClient {
 public:
  LaterClient() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{10, 0};
    setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  int get() const { return socket_.get(); }
  int Connect() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, kServerAddress, &to.sin_addr);
    return connect(socket_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  FileDescriptor socket_;
};

// Takes every descriptor the process may still open but `spare`, under a lowered limit, until
// released; the limit comes back with them.
class DescriptorsHeld {
 public:
  explicit DescriptorsHeld(std::size_t spare) {
    getrlimit(RLIMIT_NOFILE, &limit_);
    rlimit lowered = limit_;
    lowered.rlim_cur = platform::testing::OpenDescriptorCount() + 64;
    setrlimit(RLIMIT_NOFILE, &lowered);
    while (true) {
      FileDescriptor fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) break;
      held_.push_back(std::move(fd));
    }
    exhausted_ = errno == EMFILE;
    held_.resize(held_.size() - std::min(spare, held_.size()));
  }
  ~DescriptorsHeld() { Release(); }
  DescriptorsHeld(const DescriptorsHeld&) = delete;
  DescriptorsHeld& operator=(const DescriptorsHeld&) = delete;

  bool exhausted() const { return exhausted_; }
  void Release() {
    if (std::exchange(released_, true)) return;
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &limit_);
  }

 private:
  rlimit limit_{};
  std::vector<FileDescriptor> held_;
  bool exhausted_ = false;
  bool released_ = false;
};

// Out of descriptors, the proxy rests from accepting on the settable clock's time, not in a
// loop of failures, and serves the connections it holds meanwhile; once the clock has moved
// on with descriptors free again, the connection that waited is served.
TEST_F(LinuxDriverTest, AcceptingRestsWhileDescriptorsRunOutAndResumesOnceFree) {
  EchoServer server(kServerAddress, kPort);
  Start();
  platform::Clock::SetNow(platform::Clock::Now());
  struct ResetClock {
    ~ResetClock() { platform::Clock::Reset(); }
  } resetClock;
  FileDescriptor held = Connect(kServerAddress, kPort);
  SendAll(held.get(), "ping");
  ASSERT_EQ(ReadAll(held.get(), nullptr, 4), "ping");
  LaterClient waiting;
  DescriptorsHeld filler(0);
  ASSERT_TRUE(filler.exhausted());
  // The kernel's backlog takes the connection; the proxy cannot.
  ASSERT_EQ(waiting.Connect(), 0);
  SendAll(waiting.get(), "wait");
  const std::string rests = "The transparent proxy rests from accepting: Too many open files";
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    std::lock_guard lock(seen_.mutex);
    return std::find(seen_.log.begin(), seen_.log.end(), rests) != seen_.log.end();
  }));
  SendAll(held.get(), "pong");
  EXPECT_EQ(ReadAll(held.get(), nullptr, 4), "pong") << "the connection held goes on";

  filler.Release();
  // Free descriptors alone bring no retry while the clock stands: nothing spins on accept.
  timeval brief{0, 300'000};
  setsockopt(waiting.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  int failure = 0;
  EXPECT_EQ(ReadAll(waiting.get(), &failure, 4), "");
  EXPECT_EQ(failure, EAGAIN);
  platform::Clock::Advance(std::chrono::milliseconds(100));
  timeval patient{10, 0};
  setsockopt(waiting.get(), SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
  EXPECT_EQ(ReadAll(waiting.get(), nullptr, 4), "wait");
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(std::count(seen_.log.begin(), seen_.log.end(), rests), 1);
}

// A connection taken in with no descriptor left for its server side is refused, not relayed
// unjudged nor left open: the server never sees it, and the next one goes through once
// descriptors are free.
TEST_F(LinuxDriverTest, AConnectionWithNoDescriptorLeftForItsServerIsRefused) {
#ifdef __SANITIZE_ADDRESS__
  // The undefined-behaviour checks read memory through a pipe of their own, which this test
  // leaves no descriptor for: every check then reports a fault that is not there.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors that this test takes";
#endif
  EchoServer server(kServerAddress, kPort);
  Start();
  LaterClient program;
  {
    // The one spare goes to the accepted connection.
    DescriptorsHeld filler(1);
    ASSERT_TRUE(filler.exhausted());
    ASSERT_EQ(program.Connect(), 0);
    // The reset may come before the bytes go out.
    int failure = send(program.get(), "ping", 4, MSG_NOSIGNAL) == 4 ? 0 : errno;
    if (failure == 0) {
      EXPECT_EQ(ReadAll(program.get(), &failure), "");
    }
    EXPECT_EQ(failure, ECONNRESET);
  }
  EXPECT_EQ(server.accepted(), 0);
  FileDescriptor next = Connect(kServerAddress, kPort);
  SendAll(next.get(), "pong");
  EXPECT_EQ(ReadAll(next.get(), nullptr, 4), "pong");
}

// The server side takes a port that no socket holds; where every port is held by connections
// to other servers, it still takes one of them, as connecting shares a port between
// destinations. Four ports here: the proxy listens on one, direct connections to another
// server hold the others.
TEST_F(LinuxDriverTest, AServerSideWithNoPortFreeSharesOneWithOtherDestinations) {
  std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "40000 40003";
  EchoServer server(kServerAddress, kPort);
  EchoServer other(kSecondAddress, 9000);
  Start();
  std::vector<FileDescriptor> holding;
  int failure = 0;
  while (failure == 0 && holding.size() < 8) {
    holding.push_back(Connect(kSecondAddress, 9000, &failure));
  }
  ASSERT_EQ(failure, EADDRNOTAVAIL);  // every port is held
  FileDescriptor program = Connect(kServerAddress, kPort);
  SendAll(program.get(), "ping");
  EXPECT_EQ(ReadAll(program.get(), nullptr, 4), "ping");
  EXPECT_EQ(server.accepted(), 1);
}

// The protocol library opened over a driver that logs, as the filter service opens them:
// tcpConnected attaches attached_ in order.
class LinuxDriverLibraryTest : public LinuxDriverTest {
 protected:
  void SetUp() override {
    LinuxDriverTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(talvolibp::pfc_init(Attaching(), root_.Path()));
  }

  void TearDown() override {
    LinuxDriverTest::TearDown();
    talvolibp::pfc_free();
  }

  virtual talvolibp::ProtocolEventTable Attaching() {
    talvolibp::ProtocolEventTable events;
    events.tcpConnected = [this](EndpointId id, const talvolib::TcpConnectionInfo&) {
      for (int type : attached_) {
        talvolibp::pfc_addFilter(id, type, 0, talvolibp::kFilterPositionLast, 0);
      }
    };
    return events;
  }

  // Connections to the port are filtered through the library.
  void StartLibrary(std::uint16_t port, std::string_view driver = "linuxlibrary") {
    ASSERT_EQ(talvolib::nf_init(driver, talvolibp::pfc_getNFEventHandler()), Status::kSuccess);
    talvolib::Rule rule;
    rule.protocol = talvolib::kProtocolTcp;
    rule.remotePort = htons(port);
    rule.filteringFlag = talvolib::kFilterFilter;
    ASSERT_EQ(talvolib::nf_addRule(rule, false), Status::kSuccess);
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  std::vector<int> attached_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  LinuxDriver logging_{WithProtocolLibrary([this](const std::string& text) {
    std::lock_guard lock(logMutex_);
    log_.push_back(text);
  })};
  talvolib::DriverBinding loggingBinding_{"linuxlibrary", logging_};
};

// An origin that answers one request with a stream of server-sent events: the first event at
// once, the end only when told.
class EventStreamServer {
 public:
  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  static constexpr std::string_view kFirstEvent = "d\r\ndata: first\n\n\r\n";
  static constexpr std::string_view kEnd = "0\r\n\r\n";

  EventStreamServer(const std::string& address, std::uint16_t port)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), port)),
        thread_([this] { Serve(); }) {}
  ~EventStreamServer() {
    Finish();
    // Wakes an accept that nobody came to.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    finish_ = true;
    finished_.notify_all();
  }

 private:
  void Serve() {
    std::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    std::string request;
    std::array<char, 4096> buffer;
    while (!error && request.find("\r\n\r\n") == std::string::npos) {
      request.append(buffer.data(), socket.read_some(asio::buffer(buffer), error));
    }
    if (error) return;
    asio::write(socket, asio::buffer(std::string(kHead) + std::string(kFirstEvent)), error);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return finish_; });
    asio::write(socket, asio::buffer(kEnd), error);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool finish_ = false;
  std::thread thread_;
};

// HTTP is cut into objects, as the service attaches it.
class LinuxDriverCutterTest : public LinuxDriverLibraryTest {
 protected:
  LinuxDriverCutterTest() { attached_ = {talvolibp::kFilterHttp}; }
};

TEST_F(LinuxDriverCutterTest, AStreamTheCutterCannotFrameIsClosedWithItsReason) {
  EchoServer server(kServerAddress, kPort);
  StartLibrary(kPort);
  FileDescriptor client = Connect(kServerAddress, kPort);
  SendAll(client.get(), "SSH-2.0-OpenSSH_9.2\r\n");
  EXPECT_EQ(ReadAll(client.get()), "") << "nothing reached the server to echo";
  EXPECT_THAT(Log(), ::testing::Contains(
                         ::testing::HasSubstr("the program speaks no protocol the filter reads")));
}

TEST_F(LinuxDriverCutterTest, AnEventReachesTheProgramWhileItsResponseIsStillOpen) {
  EventStreamServer server(kServerAddress, kPort);
  StartLibrary(kPort);
  FileDescriptor client = Connect(kServerAddress, kPort);
  SendAll(client.get(), "GET /events HTTP/1.1\r\nHost: events.test\r\n\r\n");
  const std::string first =
      std::string(EventStreamServer::kHead) + std::string(EventStreamServer::kFirstEvent);
  EXPECT_EQ(ReadAll(client.get(), nullptr, first.size()), first);
  server.Finish();
  EXPECT_EQ(ReadAll(client.get(), nullptr, EventStreamServer::kEnd.size()),
            EventStreamServer::kEnd);
}

// Requests are read whole before they go on, as the service's request filter reads them.
class LinuxDriverCollectingTest : public LinuxDriverCutterTest {
 protected:
  talvolibp::ProtocolEventTable Attaching() override {
    talvolibp::ProtocolEventTable events = LinuxDriverCutterTest::Attaching();
    events.dataPartAvailable = [](EndpointId, talvolibp::PFObject*) {
      return talvolibp::PartResult::kWholeObject;
    };
    events.dataAvailable = [](EndpointId id, talvolibp::PFObject* object) {
      talvolibp::pfc_postObject(id, object);
    };
    return events;
  }

  static constexpr std::size_t kUserPart = 64 * 1024;
  LinuxDriver userBounded_{[this] {
    LinuxDriverSetup setup = WithProtocolLibrary([this](const std::string& text) {
      std::lock_guard lock(logMutex_);
      log_.push_back(text);
    });
    setup.collectedPerUser = kUserPart;
    return setup;
  }()};
  talvolib::DriverBinding userBoundedBinding_{"linuxcollecting", userBounded_};
};

// A server that takes connections and reads nothing, until told to end them all.
class ClosingServer {
 public:
  ClosingServer(const std::string& address, std::uint16_t port)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), port)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ClosingServer() {
    io_.stop();
    thread_.join();
  }
  void CloseAll() {
    asio::post(io_, [this] { sockets_.clear(); });
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](std::error_code error, tcp::socket socket) {
      if (error) return;
      sockets_.push_back(std::move(socket));
      Accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> sockets_;  // the server's thread only
  std::thread thread_;
};

// A request whose body stops coming holds what arrived of it (never the length its head
// declares) and gives it back however its connection ends: the program closes or resets it or
// ends its side, the body stops arriving for a minute (on the settable clock), before or after
// the server ended its side, or the driver stops. A connection that holds nothing stays.
TEST_F(LinuxDriverCollectingTest, EveryWayAConnectionEndsGivesBackWhatItsBodyHeld) {
  EchoServer echo(kServerAddress, kPort);
  ClosingServer closing(kSecondAddress, kPort);
  platform::Clock::SetNow(platform::Clock::Now());
  struct ResetClock {
    ~ResetClock() { platform::Clock::Reset(); }
  } resetClock;
  StartLibrary(kPort);
  CollectionBudget& budget = CollectedBytes();
  const std::size_t before = budget.used();
  const std::string head =
      "POST /up HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 134217728\r\n\r\n";
  const std::string part(1000, 'x');
  // Held open all along, saying nothing.
  FileDescriptor quiet = Connect(kServerAddress, kPort);

  enum class End { kClose, kReset, kShutDown, kIdle, kServerFirst, kStop };
  for (End end :
       {End::kClose, End::kReset, End::kShutDown, End::kIdle, End::kServerFirst, End::kStop}) {
    SCOPED_TRACE(static_cast<int>(end));
    FileDescriptor client =
        Connect(end == End::kServerFirst ? kSecondAddress : kServerAddress, kPort);
    SendAll(client.get(), head + part);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return budget.used() == before + part.size(); }))
        << "held " << budget.used() - before;
    switch (end) {
      case End::kClose:
        client = FileDescriptor();
        break;
      case End::kReset: {
        linger reset{1, 0};
        setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        client = FileDescriptor();
        break;
      }
      case End::kShutDown:
        ::shutdown(client.get(), SHUT_WR);
        break;
      case End::kIdle:
        break;
      case End::kServerFirst:
        closing.CloseAll();
        EXPECT_EQ(ReadAll(client.get()), "") << "the server's end reached the program";
        break;
      case End::kStop:
        talvolib::nf_free();
        break;
    }
    const bool idle = end == End::kIdle || end == End::kServerFirst;
    EXPECT_TRUE(platform::testing::WaitUntil([&] {
      if (idle) platform::Clock::Advance(std::chrono::seconds(30));
      return budget.used() == before;
    })) << "still held "
        << budget.used() - before;
    if (idle) {
      EXPECT_EQ(ReadAll(client.get()), "") << "the connection was closed";
      EXPECT_THAT(Log(), ::testing::Contains(::testing::HasSubstr(
                             "the rest of a message did not arrive within a minute")));
    }
    if (idle) {
      char byte = 0;
      EXPECT_EQ(recv(quiet.get(), &byte, 1, MSG_DONTWAIT), -1) << "a connection holding nothing";
      EXPECT_EQ(errno, EAGAIN);
    }
  }
}

// One user's connections together hold no more than the user's part of what the filter may
// collect: the one that would pass it is closed, with the reason in the log, while the user's
// others and another user's go on.
TEST_F(LinuxDriverCollectingTest, OneUsersBodiesHoldNoMoreThanTheUsersPart) {
  EchoServer echo(kServerAddress, kPort);
  StartLibrary(kPort, "linuxcollecting");
  CollectionBudget& budget = CollectedBytes();
  const std::size_t before = budget.used();
  const std::string head =
      "POST /up HTTP/1.1\r\nHost: upload.test\r\nContent-Length: 100000\r\n\r\n";
  const std::string part(kUserPart / 2 + 1, 'x');
  FileDescriptor first = ConnectAs(1000);
  SendAll(first.get(), head + part);
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return budget.used() == before + part.size(); }));
  FileDescriptor second = ConnectAs(1000);
  SendAll(second.get(), head + part);
  EXPECT_EQ(ReadAll(second.get()), "") << "closed with nothing";
  FileDescriptor other = ConnectAs(1001);
  SendAll(other.get(), head + part);
  EXPECT_TRUE(
      platform::testing::WaitUntil([&] { return budget.used() == before + 2 * part.size(); }))
      << "held " << budget.used() - before;
  EXPECT_THAT(Log(), ::testing::Contains(
                         ::testing::HasSubstr("the filter holds too much data already")));
  for (const FileDescriptor* open : {&first, &other}) {
    char byte = 0;
    EXPECT_EQ(recv(open->get(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
}

// DNS over TCP under handlers that redirect as the filter service's do: the connection goes
// where udpConnectRequest says, each query is posted to that server, and a query whose id ends
// in kWithheldId is withheld.
class LinuxDriverDnsTest : public LinuxDriverCutterTest {
 protected:
  static constexpr std::uint8_t kWithheldId = 7;

  talvolibp::ProtocolEventTable Attaching() override {
    talvolibp::ProtocolEventTable events = LinuxDriverCutterTest::Attaching();
    events.udpConnectRequest = [](EndpointId, talvolib::UdpConnectRequest& request) {
      request.remoteAddress = Redirected();
    };
    events.udpPostSend = [](EndpointId id, const talvolib::SocketAddress&, talvolib::Bytes data,
                            const talvolib::UdpOptions* options) {
      if (data.size() > 1 && data[1] == kWithheldId) return Status::kSuccess;
      return talvolib::nf_udpPostSend(id, Redirected(), data, options);
    };
    return events;
  }
  static talvolib::SocketAddress Redirected() {
    return *talvolib::SocketAddress::FromText(kSecondAddress, 53);
  }
};

TEST_F(LinuxDriverDnsTest, QueriesGoWhereTheHandlersSendThemAndAWithheldOneClosesTheConnection) {
  platform::testing::DnsResponder asked(kServerAddress, 53);
  platform::testing::DnsResponder redirect(kSecondAddress, 53);
  asked.Set("example.test", {platform::testing::DnsRecord::A("10.0.0.1")});
  redirect.Set("example.test", {platform::testing::DnsRecord::A("10.0.0.2")});
  StartLibrary(53);
  FileDescriptor client = Connect(kServerAddress, 53);
  const std::string query = DnsQuery(9);
  SendAll(client.get(), std::string{0, static_cast<char>(query.size())} + query);
  const std::string length = ReadAll(client.get(), nullptr, 2);
  ASSERT_EQ(length.size(), 2u);
  const std::string answer =
      ReadAll(client.get(), nullptr,
              static_cast<std::uint8_t>(length[0]) << 8 | static_cast<std::uint8_t>(length[1]));
  ASSERT_GT(answer.size(), 4u);
  EXPECT_EQ(answer[1], 9);
  EXPECT_EQ(answer.substr(answer.size() - 4), std::string("\x0a\0\0\x02", 4));
  EXPECT_TRUE(asked.Questions().empty());
  EXPECT_EQ(redirect.Questions().size(), 1u);

  const std::string withheld = DnsQuery(kWithheldId);
  SendAll(client.get(), std::string{0, static_cast<char>(withheld.size())} + withheld);
  EXPECT_EQ(ReadAll(client.get()), "");
  EXPECT_THAT(Log(),
              ::testing::Contains(::testing::HasSubstr("the filter did not pass a DNS query on")));
  EXPECT_EQ(redirect.Questions().size(), 1u);
}

// An HTTPS origin for origin.test on port 443, and the protocol library opened with HTTPS
// filtering on, as the filter service opens it.
class LinuxDriverHttpsTest : public LinuxDriverLibraryTest {
 protected:
  LinuxDriverHttpsTest() { attached_ = {talvolibp::kFilterHttps}; }

  void SetUp() override {
    LinuxDriverLibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    origin_ = std::make_unique<platform::testing::TlsOrigin>(
        root_.Path(), std::vector<std::string>{"origin.test"}, kServerAddress, 443);
    ASSERT_TRUE(origin_->ready()) << origin_->error();
    // firefox-esr's folder, and dpkg's records of diversions.
    for (const char* folder : {"usr/lib/firefox-esr/browser", "var/lib/dpkg"}) {
      std::filesystem::create_directories(root_.Path() + folder);
    }
    talvolibp::pfc_setRootSSLCertSubject("Morvane");
  }

  void TearDown() override {
    LinuxDriverLibraryTest::TearDown();
    talvolibp::pfc_setRootSSLCertSubject("");
    unsetenv("SSL_CERT_FILE");
    origin_.reset();
  }

  platform::testing::ProgramResult Fetch() {
    return platform::testing::RunProgram(
        "/usr/bin/curl",
        {"-sS", "--max-time", "10", "--cacert",
         tls::RootCertificateFile(LinuxDriver::TlsFolder()).string(), "--resolve",
         std::string("origin.test:443:") + kServerAddress, "https://origin.test/"});
  }

  std::unique_ptr<platform::testing::TlsOrigin> origin_;
};

TEST_F(LinuxDriverHttpsTest, HttpsGoesThroughTheInterceptionWithTheInstallsRoot) {
  setenv("SSL_CERT_FILE", origin_->AuthorityFile().c_str(), 1);  // the driver trusts the origin
  StartLibrary(443);
  platform::testing::ProgramResult fetched = Fetch();
  EXPECT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_THAT(fetched.output, ::testing::HasSubstr("s_server")) << "the origin's page";
  // The root is in the machine's store and the browsers' trust exactly while HTTPS is
  // intercepted: a start with HTTPS filtering off takes it out, the next one puts it back.
  const auto trusted = [] {
    return std::vector<bool>{
        std::filesystem::exists(TrustStoreCopy("morvane")),
        std::filesystem::exists(ChromiumPolicyFile("morvane")),
        std::filesystem::is_symlink(platform::SystemPaths::FirefoxRootsModule())};
  };
  EXPECT_THAT(trusted(), ::testing::Each(true));
  talvolib::nf_free();
  {
    LinuxDriver plain(
        {.log = {}, .attachedFilters = talvolibp::AttachedFilters, .certificateSubject = {}});
    talvolib::DriverBinding binding{"linuxplain", plain};
    ASSERT_EQ(talvolib::nf_init("linuxplain", talvolibp::pfc_getNFEventHandler()),
              Status::kSuccess);
    EXPECT_THAT(trusted(), ::testing::Each(false));
    talvolib::nf_free();
  }
  StartLibrary(443);
  EXPECT_THAT(trusted(), ::testing::Each(true));

  talvolib::nf_free();
  EXPECT_EQ(talvolib::nf_registerDriver("linuxlibrary"), Status::kSuccess);
  EXPECT_EQ(talvolib::nf_unRegisterDriver("linuxlibrary"), Status::kSuccess);
  EXPECT_THAT(trusted(), ::testing::Each(false));
  EXPECT_FALSE(std::filesystem::exists(LinuxDriver::TlsFolder()));
  EXPECT_FALSE(std::filesystem::exists(platform::SystemPaths::DriversDir() + "linuxlibrary.sys"));
}

TEST_F(LinuxDriverHttpsTest, ATlsHelloThatCannotBeReadIsRefusedNotRelayed) {
  StartLibrary(443);
  FileDescriptor client = Connect(kServerAddress, 443);
  // A handshake record whose ClientHello is one byte long.
  SendAll(client.get(), std::string_view("\x16\x03\x01\x00\x05\x01\x00\x00\x01\x00", 10));
  EXPECT_EQ(ReadAll(client.get()), "");
  EXPECT_THAT(Log(), ::testing::Contains(::testing::HasSubstr("a TLS hello that cannot be read")));
}

TEST_F(LinuxDriverHttpsTest, AServerThatCannotBeVerifiedClosesTheProgramsConnection) {
  StartLibrary(443);  // the origin's authority is in no store the driver reads
  platform::testing::ProgramResult fetched = Fetch();
  EXPECT_NE(fetched.exitCode, 0);
  EXPECT_EQ(fetched.output, "");
  EXPECT_THAT(Log(), ::testing::Contains(::testing::StartsWith("HTTPS to origin.test failed: ")));
}

}  // namespace
}  // namespace netfilter
