/*
 * Tests the packet filter's entry points against a SimulatedDriver that a DriverBinding attaches
 * to a driver name. Each fixture binds a simulated driver, passes nf_init a DriverEventTable of
 * handlers, and adds rules with nf_addRule. It then pushes traffic through the simulated driver
 * and checks the outcomes the driver records and what the handlers saw. Handlers forward to
 * fixture std::function members that a test sets before its traffic. Handler threads share the log
 * and thread set under mutex_. TearDown calls nf_free before the members are destroyed, so a
 * started filter is stopped before its binding goes.
 */
#include "netfilter/packetfilter/PacketFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "netfilter/simulated/SimulatedDriver.h"
#include "platform/IgnoredError.h"

namespace talvolib {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Upper bound on every wait, so a broken test fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(10);

// Assumes the text parses; it is only called with literal addresses.
SocketAddress Address(const char* ip, std::uint16_t port) {
  return SocketAddress::FromText(ip, port).value();
}

// Swaps the two bytes of the port, for example 80 (0x0050) becomes 0x5000. Rules hold remote ports
// in this order, as htons(80) for the same field in the protocol tests shows. Port 0 stays 0.
std::uint16_t NetworkPort(std::uint16_t port) {
  return static_cast<std::uint16_t>((port >> 8) | (port << 8));
}

// Every other field stays zero from Rule{}, so AreTriedFromTheHead can compare whole rules built
// again with the same arguments.
Rule PortRule(std::int32_t protocol, std::int32_t direction, std::uint16_t port,
              std::uint32_t flag) {
  Rule rule{};
  rule.protocol = protocol;
  rule.direction = direction;
  rule.remotePort = NetworkPort(port);
  rule.filteringFlag = flag;
  return rule;
}

// Reinterprets the string's characters as unsigned bytes for the post calls.
Bytes AsBytes(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// No binding exists for either name, so init and register fail, and calls that need a running
// filter report kNotInitialized.
TEST(PacketFilter, TheRealDriverNamesCannotBeBoundYet) {
  for (const char* name : {"qvnf64", "qvnf32"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nf_init(name, DriverEventTable{}), Status::kFail);
    EXPECT_EQ(nf_registerDriver(name), Status::kFail);
  }
  EXPECT_EQ(nf_addRule(Rule{}, false), Status::kNotInitialized);
  EXPECT_EQ(nf_tcpClose(1), Status::kNotInitialized);
  EXPECT_EQ(nf_udpPostSend(1, Address("127.0.0.1", 53), {}, nullptr), Status::kNotInitialized);
  nf_free();  // harmless while nothing runs
}

// A name binds to one driver at a time. nf_init succeeds only for the bound name and only while it
// is not running. nf_free stops the driver and allows a fresh start.
TEST(PacketFilter, BindsTheNamedDriverOnceAtATime) {
  SimulatedDriver driver;
  SimulatedDriver other;
  {
    DriverBinding binding("qvnf64", driver);
    // The first binding still lives, so a second driver under the same name is rejected.
    EXPECT_THROW(DriverBinding("qvnf64", other), std::logic_error);
    EXPECT_EQ(nf_registerDriver("qvnf64"), Status::kSuccess);
    // Only qvnf64 is bound here, so the other name still fails.
    EXPECT_EQ(nf_init("qvnf32", DriverEventTable{}), Status::kFail);
    ASSERT_EQ(nf_init("qvnf64", DriverEventTable{}), Status::kSuccess);
    EXPECT_TRUE(driver.running());
    EXPECT_EQ(nf_init("qvnf64", DriverEventTable{}), Status::kFail) << "running already";
    nf_free();
    EXPECT_FALSE(driver.running());
    EXPECT_EQ(nf_addRule(Rule{}, false), Status::kNotInitialized);
    // Started again so that the binding's destructor at the end of the scope has a running driver
    // to stop.
    ASSERT_EQ(nf_init("qvnf64", DriverEventTable{}), Status::kSuccess);
  }
  // Unbinding the running driver stopped it.
  EXPECT_FALSE(driver.running());
  // Nothing called nf_free after the restart; destroying the binding alone took the filter down.
  EXPECT_EQ(nf_addRule(Rule{}, false), Status::kNotInitialized);
}

// The rules a filter service in parental mode sets: UDP rules inserted at the head, the TCP
// rules appended behind them.
class ServiceRules : public ::testing::Test {
 protected:
  // Counts each connect request announced to the handler. It then builds 9 appended TCP-side rules
  // and 5 UDP rules inserted at the head.
  void SetUp() override {
    DriverEventTable events;
    events.tcpConnectRequest = [this](EndpointId, TcpConnectionInfo&) { ++announced_; };
    ASSERT_EQ(nf_init("qvnf64", events), Status::kSuccess);

    Rule loopback{};
    loopback.ipFamily = kFamilyIPv4;
    loopback.remoteIpAddress[0] = 127, loopback.remoteIpAddress[3] = 1;
    loopback.remoteIpAddressMask[0] = 255;
    // Its filteringFlag stays zero from Rule{}, which is why loopback connections come out
    // kUnfiltered even on filtered ports.
    nf_addRule(loopback, false);
    for (std::uint16_t port : {80, 443, 25, 53, 8080}) {
      // These come before the block rules for port 25, so a port 25 connection matches here first
      // and is filtered rather than refused.
      nf_addRule(PortRule(kProtocolTcp, kDirectionBoth, port, 18), false);
    }
    for (std::uint16_t port : {25, 6667}) {
      nf_addRule(PortRule(kProtocolTcp, kDirectionBoth, port, kFilterBlock), false);
    }
    // Appended last, after every specific TCP rule.
    nf_addRule(PortRule(kProtocolTcp, kDirectionBoth, 0, kFilterAllow), false);

    // Each head insertion goes in front of the previous one, so this allow-all rule ends at index
    // 4, behind the four inserted after it.
    nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 0, kFilterAllow), true);
    nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 80, kFilterBlock), true);
    nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 443, kFilterBlock), true);
    nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 53, kFilterFilter), true);
    nf_addRule(PortRule(kProtocolUdp, kDirectionIn, 53, kFilterFilter), true);
  }
  // Stops the filter before binding_ and driver_ are destroyed.
  void TearDown() override { nf_free(); }

  SimulatedDriver driver_;
  // Declared after driver_, so it is built after the driver it names and destroyed before it.
  DriverBinding binding_{"qvnf64", driver_};
  // Written by the handler and read by the test, hence atomic.
  std::atomic<int> announced_{0};
};

TEST_F(ServiceRules, AreTriedFromTheHead) {
  std::vector<Rule> rules = driver_.Rules();
  // 14 = 9 appended TCP-side rules + 5 inserted UDP rules. Index 0 is the last UDP insertion, and
  // index 5 is the loopback rule that the appends started with.
  ASSERT_EQ(rules.size(), 14u);
  EXPECT_EQ(rules[0], PortRule(kProtocolUdp, kDirectionIn, 53, kFilterFilter));
  EXPECT_EQ(rules[4], PortRule(kProtocolUdp, kDirectionAny, 0, kFilterAllow));
  EXPECT_EQ(rules[5].ipFamily, kFamilyIPv4);

  struct Case {
    const char* ip;
    std::uint16_t port;
    TcpOutcome outcome;
  };
  // The IPv6 address is not IPv4, so the loopback rule skips it and the port 443 rule filters it.
  // Port 22 matches no specific port rule.
  const Case cases[] = {
      {"93.184.216.34", 80, TcpOutcome::kFiltered},  {"2001:db8::1", 443, TcpOutcome::kFiltered},
      {"93.184.216.34", 25, TcpOutcome::kFiltered},  // filtered before it is blocked
      {"93.184.216.34", 6667, TcpOutcome::kRefused}, {"93.184.216.34", 22, TcpOutcome::kUnfiltered},
      {"127.0.0.1", 80, TcpOutcome::kUnfiltered},    {"127.12.0.1", 8080, TcpOutcome::kUnfiltered},
      {"128.0.0.1", 8080, TcpOutcome::kFiltered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port));
    // announced_ accumulates over the cases, so each case checks only its own increase.
    int announcedBefore = announced_;
    TcpRecord connection = driver_.OpenTcp({1000, Address(c.ip, c.port)});
    EXPECT_EQ(connection.outcome, c.outcome);
    // Only filtered connections reach the connect-request handler; refused and unfiltered ones are
    // never announced.
    bool announced = c.outcome == TcpOutcome::kFiltered;
    EXPECT_EQ(connection.announced, announced);
    EXPECT_EQ(announced_ - announcedBefore, announced ? 1 : 0);
  }

  // This fixture sets no UDP handlers, so filtered datagrams are handed to nobody and never leave.
  // Port 53 send and receive match the head rules, and ports 80 and 443 hit the block rules at
  // indexes 2 and 3. Port 123 falls through to the allow-all rule at index 4.
  EndpointId socket = driver_.CreateUdp(1000).id;
  EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 53), {1}), Verdict::kFiltered);
  EXPECT_EQ(driver_.ReceiveUdp(socket, Address("9.9.9.9", 53), {2}), Verdict::kFiltered);
  EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 80), {3}), Verdict::kBlocked);
  EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 443), {4}), Verdict::kBlocked);
  EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 123), {5}), Verdict::kPassed);
  std::vector<DatagramRecord> datagrams = driver_.Datagrams();
  ASSERT_EQ(datagrams.size(), 1u) << "the handlers posted nothing; only the allowed one went";
  EXPECT_EQ(datagrams[0].address, Address("9.9.9.9", 123));
  // posted is false for the datagram that passed without any handler posting it.
  EXPECT_FALSE(datagrams[0].posted);
}

// A driver with handlers that tests fill in; every connection to port 80 is filtered and
// announced, UDP to and from port 53 filtered.
class SimulatedTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverEventTable events;
    events.threadStart = [this] { ++threadStarts_; };
    events.threadEnd = [this] { ++threadEnds_; };
    events.tcpConnectRequest = [this](EndpointId id, TcpConnectionInfo& info) {
      Log("request", id);
      if (onRequest) onRequest(id, info);
    };
    events.tcpConnected = [this](EndpointId id, const TcpConnectionInfo& info) {
      Log("connected", id);
      if (onConnected) onConnected(id, info);
      // Logged after the handler returns, so tests can tell whether a close event came while the
      // handler ran or after it.
      Log("connected end", id);
    };
    events.tcpClosed = [this](EndpointId id, const TcpConnectionInfo&) { Log("closed", id); };
    events.tcpSend = [this](EndpointId id, Bytes data) {
      if (onTcpSend) onTcpSend(id, data);
    };
    events.udpCreated = [this](EndpointId id, const UdpSocketInfo& info) {
      Log("udp created " + std::to_string(info.processId), id);
    };
    events.udpConnectRequest = [](EndpointId, UdpConnectRequest& request) {
      request.remoteAddress = Address("127.0.0.53", 53);
    };
    events.udpClosed = [this](EndpointId id, const UdpSocketInfo&) { Log("udp closed", id); };
    events.udpSend = [this](EndpointId id, const SocketAddress& to, Bytes data,
                            const UdpOptions* options) {
      if (onUdpSend) onUdpSend(id, to, data, options);
    };
    events.udpReceive = [this](EndpointId id, const SocketAddress& from, Bytes data,
                               const UdpOptions* options) {
      if (onUdpReceive) onUdpReceive(id, from, data, options);
    };
    ASSERT_EQ(nf_init("qvnf64", events), Status::kSuccess);
    // Outbound TCP to port 80 only; port 22 traffic below matches no rule and passes.
    nf_addRule(PortRule(kProtocolTcp, kDirectionOut, 80, 18), false);
    nf_addRule(PortRule(kProtocolUdp, kDirectionAny, 53, kFilterFilter), false);
  }
  void TearDown() override { nf_free(); }

  // Also records the calling thread, so HandlersRunOnTheDriversThreadsSeveralAtOnce can check
  // which threads ran handlers.
  void Log(const std::string& what, EndpointId id) {
    std::lock_guard lock(mutex_);
    log_.push_back(what + " " + std::to_string(id));
    threads_.insert(std::this_thread::get_id());
  }
  // Returns a copy taken under the lock, so callers can read it while handlers keep logging.
  std::vector<std::string> LogLines() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  // Set before the traffic that uses them.
  std::function<void(EndpointId, TcpConnectionInfo&)> onRequest;
  std::function<void(EndpointId, const TcpConnectionInfo&)> onConnected;
  std::function<void(EndpointId, Bytes)> onTcpSend;
  UdpDatagramEvent onUdpSend, onUdpReceive;

  // HandlersRunOnTheDriversThreadsSeveralAtOnce expects 4 thread starts and 4 thread ends,
  // matching this argument.
  SimulatedDriver driver_{4};
  DriverBinding binding_{"qvnf64", driver_};
  std::atomic<int> threadStarts_{0}, threadEnds_{0};
  std::mutex mutex_;
  std::vector<std::string> log_;       // guarded by mutex_
  std::set<std::thread::id> threads_;  // guarded by mutex_
  // Port 80 matches the outbound TCP rule, so connections to it are filtered and announced.
  const SocketAddress web_ = Address("93.184.216.34", 80);
};

// The connect-request handler sees the rule's flag, 18. Leaving it keeps the connection filtered.
// Setting kFilterBlock or closing refuses it, and setting 0 lets it through unseen.
TEST_F(SimulatedTraffic, TheConnectRequestHandlerDecides) {
  struct Case {
    const char* what;
    std::function<void(EndpointId, TcpConnectionInfo&)> handler;
    TcpOutcome outcome;
  };
  const Case cases[] = {
      {"leaves the flag", [](EndpointId, TcpConnectionInfo&) {}, TcpOutcome::kFiltered},
      {"refuses", [](EndpointId, TcpConnectionInfo& info) { info.filteringFlag = kFilterBlock; },
       TcpOutcome::kRefused},
      {"closes", [](EndpointId id, TcpConnectionInfo&) { nf_tcpClose(id); }, TcpOutcome::kRefused},
      {"lets it pass unseen", [](EndpointId, TcpConnectionInfo& info) { info.filteringFlag = 0; },
       TcpOutcome::kUnfiltered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied before the case's handler can change the flag, so seen.filteringFlag shows what the
    // rule set.
    TcpConnectionInfo seen;
    onRequest = [&](EndpointId id, TcpConnectionInfo& info) {
      seen = info;
      c.handler(id, info);
    };
    TcpRecord connection = driver_.OpenTcp({4242, web_});
    EXPECT_EQ(connection.outcome, c.outcome);
    EXPECT_EQ(seen.processId, 4242u);
    EXPECT_EQ(seen.remoteAddress, web_);
    EXPECT_EQ(seen.filteringFlag, 18u);
    // Only a filtered connection reaches tcpConnected, so the other cases' logs end with the
    // request line.
    bool connected = c.outcome == TcpOutcome::kFiltered;
    EXPECT_EQ(LogLines().back(),
              (connected ? "connected end " : "request ") + std::to_string(connection.id));
  }
}

// Shared with the sink callback, which may run on a driver thread.
std::mutex ignoredMutex;
std::vector<std::string> ignored;  // guarded by ignoredMutex

// Appends each line the ignored-error sink receives.
void CollectIgnored(std::string_view line) {
  std::lock_guard lock(ignoredMutex);
  ignored.emplace_back(line);
}

// A handler that throws ends its event only; what it threw is handed to the program's debug log.
TEST_F(SimulatedTraffic, AHandlerThatThrowsEndsItsEventAndLeavesATrace) {
  // The sink is removed right after the traffic, so later tests do not write into ignored.
  platform::SetIgnoredErrorSink(CollectIgnored);
  onRequest = [](EndpointId, TcpConnectionInfo&) { throw std::runtime_error("No rule list"); };
  const TcpRecord connection = driver_.OpenTcp({4242, web_});
  platform::SetIgnoredErrorSink(nullptr);
  // The throw ended only the request event; the connection kept the rule's flag and stayed
  // filtered.
  EXPECT_EQ(connection.outcome, TcpOutcome::kFiltered);
  std::lock_guard lock(ignoredMutex);
  EXPECT_THAT(ignored, ElementsAre("Ignored in a driver event handler: No rule list"));
}

// Both closes from inside tcpConnected succeed and count as two close requests. The post after
// them fails, yet the closed event is logged only after the handler's end line.
TEST_F(SimulatedTraffic, AConnectionClosedByItsHandlerEndsAfterIt) {
  std::vector<Status> closes;
  onConnected = [&](EndpointId id, const TcpConnectionInfo&) {
    closes.push_back(nf_tcpClose(id));
    closes.push_back(nf_tcpClose(id));  // a second program entry that matches
    closes.push_back(nf_tcpPostSend(id, AsBytes("late")));
  };
  TcpRecord connection = driver_.OpenTcp({4242, web_});
  std::string id = std::to_string(connection.id);
  EXPECT_THAT(closes, ElementsAre(Status::kSuccess, Status::kSuccess, Status::kInvalidEndpointId));
  EXPECT_TRUE(connection.closed);
  EXPECT_EQ(connection.closeRequests, 2);
  EXPECT_THAT(LogLines(), ElementsAre("request " + id, "connected " + id, "connected end " + id,
                                      "closed " + id));
  // Once closed, the driver has no endpoint, and later calls on the id fail.
  EXPECT_EQ(driver_.SendTcp(connection.id, "GET"), Verdict::kNoEndpoint);
  EXPECT_EQ(nf_tcpClose(connection.id), Status::kInvalidEndpointId);
}

TEST_F(SimulatedTraffic, DataOfFilteredConnectionsGoesWhereTheHandlerPostsIt) {
  // Posts a bracketed copy of each outgoing chunk except "withheld". Whatever the handler does not
  // post never leaves.
  onTcpSend = [](EndpointId id, Bytes data) {
    std::string text(data.begin(), data.end());
    if (text != "withheld") nf_tcpPostSend(id, AsBytes("[" + text + "]"));
  };
  EndpointId filtered = driver_.OpenTcp({1, web_}).id;
  EXPECT_EQ(driver_.SendTcp(filtered, "one"), Verdict::kFiltered);
  EXPECT_EQ(driver_.SendTcp(filtered, "withheld"), Verdict::kFiltered);
  EXPECT_THAT(driver_.Tcp(filtered).sent, ElementsAre("[one]"));
  // No tcpReceive handler is set here, so the filtered reply reaches nobody.
  EXPECT_EQ(driver_.ReceiveTcp(filtered, "reply"), Verdict::kFiltered);
  EXPECT_THAT(driver_.Tcp(filtered).received, IsEmpty()) << "no handler passed it on";

  // Port 22 matches no rule, so data passes directly with no handler involved.
  EndpointId plain = driver_.OpenTcp({1, Address("93.184.216.34", 22)}).id;
  EXPECT_EQ(driver_.SendTcp(plain, "ssh"), Verdict::kPassed);
  EXPECT_THAT(driver_.Tcp(plain).sent, ElementsAre("ssh"));
}

// Two connections are opened from two test threads. Each tcpConnected handler waits until both are
// inside, which only happens if the driver runs them at the same time.
TEST_F(SimulatedTraffic, HandlersRunOnTheDriversThreadsSeveralAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool bothInside = false;
  // wait_for with a predicate returns false on timeout, leaving bothInside false rather than
  // hanging the test.
  onConnected = [&](EndpointId, const TcpConnectionInfo&) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    // Each handler waits for the other: only handlers that run at once both get through.
    if (changed.wait_for(lock, kPatience, [&] { return inside == 2; })) bothInside = true;
  };
  std::thread other([&] { driver_.OpenTcp({1, web_}); });
  driver_.OpenTcp({2, web_});
  other.join();
  EXPECT_TRUE(bothInside);
  {
    std::lock_guard lock(mutex_);
    // Handlers never ran on the threads that called OpenTcp.
    EXPECT_FALSE(threads_.contains(std::this_thread::get_id()));
    EXPECT_FALSE(threads_.contains(other.get_id()));
  }
  // Freed here so the thread start and end counts are complete before they are checked.
  nf_free();
  EXPECT_EQ(threadStarts_, 4);
  EXPECT_EQ(threadEnds_, 4);
}

// While a handler is blocked, nf_free is called from another thread. doneWhenFreed records whether
// the handler had finished when nf_free returned.
TEST_F(SimulatedTraffic, FreeReturnsOnlyWhenNoHandlerRuns) {
  std::promise<void> entered, release;
  std::atomic<bool> handlerDone{false};
  onConnected = [&](EndpointId, const TcpConnectionInfo&) {
    entered.set_value();
    release.get_future().wait();
    handlerDone = true;
  };
  std::thread traffic([&] { driver_.OpenTcp({1, web_}); });
  // Waits until the handler is inside, so the stop really overlaps a running handler.
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  std::atomic<bool> doneWhenFreed{false};
  std::thread stopper([&] {
    nf_free();
    doneWhenFreed = handlerDone.load();
  });
  release.set_value();
  stopper.join();
  traffic.join();
  EXPECT_TRUE(doneWhenFreed);
  // Traffic after the stop passes unseen.
  EXPECT_EQ(driver_.OpenTcp({1, web_}).outcome, TcpOutcome::kUnfiltered);
}

// The send handler reposts datagrams longer than one byte to redirect and withholds one-byte ones.
// The receive handler delivers replies as if they came from server.
TEST_F(SimulatedTraffic, DatagramsGoWhereTheHandlersPostThem) {
  const SocketAddress server = Address("9.9.9.9", 53);
  const SocketAddress redirect = Address("10.250.0.53", 53);
  onUdpSend = [&](EndpointId id, const SocketAddress&, Bytes data, const UdpOptions* options) {
    if (data.size() > 1) nf_udpPostSend(id, redirect, data, options);  // one byte: withheld
  };
  onUdpReceive = [&](EndpointId id, const SocketAddress&, Bytes data, const UdpOptions* options) {
    nf_udpPostReceive(id, server, data, options);
  };
  UdpRecord socket = driver_.CreateUdp(77);
  EXPECT_EQ(LogLines().back(), "udp created 77 " + std::to_string(socket.id));
  // The connect to port 53 matched the UDP rule, so the connect handler rewrote it.
  EXPECT_EQ(driver_.ConnectUdp(socket.id, server).connectedTo, Address("127.0.0.53", 53));
  EXPECT_EQ(driver_.ConnectUdp(socket.id, Address("9.9.9.9", 123)).connectedTo,
            Address("9.9.9.9", 123))
      << "no rule filters port 123, so no handler saw it";

  EXPECT_EQ(driver_.SendUdp(socket.id, server, {1, 2}), Verdict::kFiltered);
  EXPECT_EQ(driver_.SendUdp(socket.id, server, {3}), Verdict::kFiltered);
  // redirect's port 53 matches the UDP rule, so the reply is filtered even though it comes from
  // another host.
  EXPECT_EQ(driver_.ReceiveUdp(socket.id, redirect, {4, 5}), Verdict::kFiltered);
  std::vector<DatagramRecord> datagrams = driver_.Datagrams();
  // {1, 2} went to redirect, {3} was withheld, and {4, 5} was delivered as from server through a
  // post.
  ASSERT_EQ(datagrams.size(), 2u);
  EXPECT_EQ(datagrams[0].way, DatagramWay::kSent);
  EXPECT_EQ(datagrams[0].address, redirect);
  EXPECT_THAT(datagrams[0].data, ElementsAre(1, 2));
  EXPECT_EQ(datagrams[1].way, DatagramWay::kDelivered);
  EXPECT_EQ(datagrams[1].address, server);
  EXPECT_TRUE(datagrams[1].posted);

  driver_.CloseUdp(socket.id);
  EXPECT_EQ(LogLines().back(), "udp closed " + std::to_string(socket.id));
  // After the close, the socket id is unknown to both the post call and the driver.
  EXPECT_EQ(nf_udpPostSend(socket.id, server, AsBytes("late"), nullptr),
            Status::kInvalidEndpointId);
  EXPECT_EQ(driver_.SendUdp(socket.id, server, {6}), Verdict::kNoEndpoint);
}

// A driver action started from inside a handler throws std::logic_error. The outer connection
// still completes.
TEST_F(SimulatedTraffic, ActionsFromAHandlerAreRefused) {
  std::atomic<bool> refused{false};
  onConnected = [&](EndpointId, const TcpConnectionInfo&) {
    try {
      driver_.OpenTcp({1, web_});
    } catch (const std::logic_error&) {
      refused = true;
    }
  };
  driver_.OpenTcp({1, web_});
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace talvolib
