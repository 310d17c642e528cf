// The Linux driver's table: what a rule list turns into, and that nftables takes it.
#include "netfilter/linux/NftTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/UdpListener.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/SocketAs.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/WaitUntil.h"

namespace netfilter {
namespace {

using talvolib::Rule;

// Rules keep remote ports in network byte order, so every port given to PortRule goes through this
// first; for example, 80 is stored as htons(80).
std::uint16_t Port(std::uint16_t port) {
  return htons(port);
}

// Builds a rule that sets only protocol, direction, remote port and flag. Port 0 sets no port, so
// the rule renders with no "th dport" match, as in "meta l4proto udp return" in Renderings.
Rule PortRule(std::int32_t protocol, std::uint16_t port, std::uint32_t flag,
              std::int32_t direction = talvolib::kDirectionBoth) {
  Rule rule;
  rule.protocol = protocol;
  rule.direction = direction;
  rule.remotePort = Port(port);
  rule.filteringFlag = flag;
  return rule;
}

// Any family other than kFamilyIPv4 is parsed as IPv6, so the family-7 row in Renderings goes
// through the IPv6 parser. The return value of inet_pton is not checked.
Rule AddressRule(std::uint16_t family, const std::string& address, const std::string& mask,
                 std::uint32_t flag) {
  Rule rule;
  rule.ipFamily = family;
  const int af = family == talvolib::kFamilyIPv4 ? AF_INET : AF_INET6;
  inet_pton(af, address.c_str(), rule.remoteIpAddress.data());
  inet_pton(af, mask.c_str(), rule.remoteIpAddressMask.data());
  rule.filteringFlag = flag;
  return rule;
}

// The lines of one chain after the ones every table starts it with (the last: loopback).
std::string ChainRules(const std::string& table, const std::string& chain) {
  // Scans the rendered table line by line. Nothing is collected until the chain's header and then
  // its loopback line have been seen. If either is missing, the result is empty.
  std::istringstream lines(table);
  std::string line, rules;
  bool inside = false, past = false;
  while (std::getline(lines, line)) {
    // Chain headers are indented two spaces, and rules four.
    if (line == "  chain " + chain + " {") {
      inside = true;
    } else if (inside && line == "  }") {
      break;
    } else if (past) {
      rules += line.substr(4) + "\n";
    } else if (inside && line == "    ip6 daddr ::1 return") {
      past = true;
    }
  }
  return rules;
}

// One table row: a label for SCOPED_TRACE, the input rules and ports, and the expected intercept
// and block chain bodies as ChainRules returns them.
struct Rendering {
  const char* what;
  std::vector<Rule> rules;
  InterceptPorts ports;
  const char* intercept;
  const char* block;
};

std::vector<Rendering> Renderings() {
  using namespace talvolib;
  return {
      {"no rules", {}, {4000, 5300}, "", ""},
      {"a filtered port goes to the proxy",
       {PortRule(kProtocolTcp, 80, kFilterFilter | kFilterAnnounceConnectRequest)},
       {4000, 5300},
       "meta l4proto tcp th dport 80 redirect to :4000\n"
       "meta l4proto tcp th dport 80 return\n",
       "meta l4proto tcp th dport 80 return\n"},
      {"DNS goes to the relay; inbound rules never match what leaves",
       {PortRule(kProtocolUdp, 53, kFilterFilter, kDirectionIn),
        PortRule(kProtocolUdp, 53, kFilterFilter, kDirectionAny)},
       {4000, 5300},
       "meta l4proto udp th dport 53 redirect to :5300\n"
       "meta l4proto udp th dport 53 return\n",
       "meta l4proto udp th dport 53 return\n"},
      {"without a relay DNS goes out as it is",
       {PortRule(kProtocolUdp, 53, kFilterFilter)},
       {4000, 0},
       "meta l4proto udp th dport 53 return\n",
       "meta l4proto udp th dport 53 return\n"},
      {"block refuses in the block chain, first match decides",
       {PortRule(kProtocolUdp, 443, kFilterBlock), PortRule(kProtocolUdp, 0, kFilterAllow),
        PortRule(kProtocolTcp, 25, kFilterBlock)},
       {4000, 5300},
       "meta l4proto udp th dport 443 return\n"
       "meta l4proto udp return\n"
       "meta l4proto tcp th dport 25 return\n",
       "meta l4proto udp th dport 443 meta skuid 0 return\n"
       "meta l4proto udp th dport 443 reject\n"
       "meta l4proto udp th dport 443 return\n"
       "meta l4proto udp return\n"
       "meta l4proto tcp th dport 25 reject with tcp reset\n"
       "meta l4proto tcp th dport 25 return\n"},
      {"block wins over filter; any protocol is split",
       {PortRule(kProtocolAny, 8080, kFilterBlock | kFilterFilter),
        PortRule(kProtocolAny, 0, kFilterFilter)},
       {4000, 5300},
       "meta l4proto { tcp, udp } th dport 8080 return\n"
       "meta l4proto tcp redirect to :4000\n"
       "meta l4proto udp th dport 53 redirect to :5300\n"
       "return\n",
       "meta l4proto tcp th dport 8080 reject with tcp reset\n"
       "meta l4proto udp th dport 8080 meta skuid 0 return\n"
       "meta l4proto { tcp, udp } th dport 8080 reject\n"
       "meta l4proto { tcp, udp } th dport 8080 return\n"
       "return\n"},
      {"addresses with prefix, odd mask, no mask, IPv6; other families never match",
       {AddressRule(kFamilyIPv4, "127.0.0.1", "255.0.0.0", kFilterAllow),
        AddressRule(kFamilyIPv4, "10.1.2.3", "255.0.255.0", kFilterBlock),
        AddressRule(kFamilyIPv4, "10.1.2.3", "0.0.0.0", kFilterAllow),
        AddressRule(kFamilyIPv6, "2001:db8::1", "ffff:ffff::", kFilterFilter),
        AddressRule(7, "10.1.2.3", "255.255.255.255", kFilterBlock)},
       {4000, 5300},
       "ip daddr 127.0.0.0/8 return\n"
       "ip daddr & 255.0.255.0 == 10.0.2.0 return\n"
       "meta nfproto ipv4 return\n"
       "meta l4proto tcp ip6 daddr 2001:db8::/32 redirect to :4000\n"
       "meta l4proto udp ip6 daddr 2001:db8::/32 th dport 53 redirect to :5300\n"
       "ip6 daddr 2001:db8::/32 return\n",
       "ip daddr 127.0.0.0/8 return\n"
       "meta l4proto tcp ip daddr & 255.0.255.0 == 10.0.2.0 reject with tcp reset\n"
       "meta l4proto udp ip daddr & 255.0.255.0 == 10.0.2.0 meta skuid 0 return\n"
       "ip daddr & 255.0.255.0 == 10.0.2.0 reject\n"
       "ip daddr & 255.0.255.0 == 10.0.2.0 return\n"
       "meta nfproto ipv4 return\n"
       "ip6 daddr 2001:db8::/32 return\n"},
  };
}

// For each row, checks both chain bodies, the table's prefix and the mark line, and then checks
// the held variant of the same rules.
TEST(NftTable, RuleListsRenderInOrder) {
  for (const Rendering& row : Renderings()) {
    SCOPED_TRACE(row.what);
    const std::string table = RenderTable(row.rules, row.ports);
    EXPECT_EQ(ChainRules(table, "intercept"), row.intercept) << table;
    EXPECT_EQ(ChainRules(table, "block"), row.block) << table;
    // rfind with position 0 can only match at the start, so this holds only when the table text
    // begins with the removal text.
    EXPECT_EQ(table.rfind(RenderTableRemoval(), 0), 0u) << "a stale table goes first";
    // The mark line is expected in every row, including "no rules".
    EXPECT_NE(table.find("meta mark 0x4d4f5256 return"), std::string::npos);
    // Held, what the rules leave undecided is refused to all but root.
    EXPECT_EQ(ChainRules(RenderTable(row.rules, row.ports, Hold::kOthersRefused), "block"),
              std::string(row.block) +
                  "meta skuid 0 return\n"
                  "meta l4proto tcp reject with tcp reset\n"
                  "meta l4proto udp reject\n");
  }
}

// Runs against the real nftables, so it is skipped unless the run is isolated, and then runs
// inside a private network.
TEST(NftTable, NftablesTakesEveryRenderingAndRemovesIt) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork({}, error)) << error;
  std::unique_ptr<Nftables> nftables = Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  // The removal must succeed even when no table exists yet, because every rendering starts with
  // it.
  EXPECT_TRUE(nftables->Run(RenderTableRemoval(), error)) << "no table yet: " << error;
  for (const Rendering& row : Renderings()) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(nftables->Run(RenderTable(row.rules, row.ports), error)) << error;
    EXPECT_TRUE(nftables->TableExists());
    // The held variant is loaded over the table that is already there, which relies on the leading
    // removal.
    EXPECT_TRUE(nftables->Run(RenderTable(row.rules, row.ports, Hold::kOthersRefused), error))
        << error;
  }
  EXPECT_TRUE(nftables->Run(RenderTableRemoval(), error)) << error;
  // After the final removal, no table is left behind.
  EXPECT_FALSE(nftables->TableExists());
}

// An ordinary user's datagram to a service's port never leaves its program, whatever its
// destination: one of this machine's addresses, a broadcast, a multicast group its listeners
// hear, another host; root's arrive marked, also from a socket closed at once.
TEST(NftTable, OnlyRootsProgramsSendToTheServicesPortsFromThisMachine) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork({}, error)) << error;
  ASSERT_TRUE(platform::testing::AddAdapter("10.250.0.2/24", error)) << error;
  std::unique_ptr<Nftables> nftables = Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint32_t>> received;  // guarded by mutex
  // The callback runs apart from the test body, so it takes the mutex. Errors reported to the
  // second callback are ignored.
  platform::UdpListener listener(
      [&](std::string_view datagram, const sockaddr_in&, std::uint32_t mark) {
        std::lock_guard lock(mutex);
        received.emplace_back(datagram, mark);
      },
      [](std::exception_ptr) {});
  // The table is rendered from listener.Port() afterwards, so it uses whatever port the listener
  // is bound to.
  listener.Activate("0.0.0.0", 0);
  // Only the service port is set here, so no proxy or relay rules are expected.
  ASSERT_TRUE(nftables->Run(RenderTable({}, {.services = {listener.Port()}}), error)) << error;
  // Sends one datagram from a socket owned by the given user. It returns 0 on success, or else
  // errno, so each caller can compare against EPERM.
  auto send = [&](uid_t user, const char* to, const std::string& text) {
    platform::FileDescriptor socket = platform::testing::SocketAs(user, AF_INET, SOCK_DGRAM);
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    in_addr adapter{};  // the multicast group by way of the adapter, and heard here too
    inet_pton(AF_INET, "10.250.0.2", &adapter);
    setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &adapter, sizeof adapter);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    inet_pton(AF_INET, to, &address.sin_addr);
    // A packet that the output path refuses makes sendto fail, and that is what the EPERM checks
    // below rely on.
    return sendto(socket.get(), text.data(), text.size(), 0,
                  reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0
               ? 0
               : errno;
  };
  // The adapter's broadcast and the all-hosts group reach the listener on any address as well.
  for (const char* to : {"127.0.0.1", "10.250.0.2", "10.250.0.255", "224.0.0.1", "10.250.0.9"}) {
    SCOPED_TRACE(to);
    // User 1000 is refused for every destination, including the address of another host.
    EXPECT_EQ(send(1000, to, std::string("user to ") + to), EPERM);
    EXPECT_EQ(send(0, to, std::string("root to ") + to), 0);
  }
  // The same over IPv6, to loopback and to the link's all-nodes group.
  ASSERT_EQ(platform::testing::RunProgram(
                "/usr/sbin/ip", {"address", "add", "fd00:250::2/64", "dev", "eth0", "nodad"})
                .exitCode,
            0);
  for (const char* to : {"::1", "ff02::1"}) {
    SCOPED_TRACE(to);
    platform::FileDescriptor socket = platform::testing::SocketAs(1000, AF_INET6, SOCK_DGRAM);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(listener.Port());
    // ff02::1 is link-scoped and needs the interface given as the scope id.
    address.sin6_scope_id = if_nametoindex("eth0");
    inet_pton(AF_INET6, to, &address.sin6_addr);
    EXPECT_LT(sendto(socket.get(), "user", 4, 0, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address),
              0);
    // errno is read straight after sendto, before any other call can change it.
    EXPECT_EQ(errno, EPERM);
  }
  // All four entries come from root and carry kRootSenderMark, and none comes from user 1000.
  std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"root to 127.0.0.1", kRootSenderMark},
      {"root to 10.250.0.2", kRootSenderMark},
      {"root to 10.250.0.255", kRootSenderMark},
      {"root to 224.0.0.1", kRootSenderMark}};
  // WaitUntil polls under the mutex until as many datagrams have arrived as are expected.
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return received.size() >= expected.size();
  }));
  // The listener is stopped before the table is removed, so nothing more is recorded once the
  // rules are gone.
  listener.Deactivate();
  EXPECT_TRUE(nftables->Run(RenderTableRemoval(), error)) << error;
  // Arrival order is not fixed, so both lists are sorted. The full comparison then also catches
  // any extra datagram, or any datagram with the wrong mark.
  std::sort(expected.begin(), expected.end());
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, expected);
}

// A service that crashes again before its start has replaced the table finds it held.
TEST(NftTable, RootsProgramsArePassedOnce) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork({}, error)) << error;
  std::unique_ptr<Nftables> nftables = Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  // The table only needs a proxy port here, so that the intercept chain has content for
  // RenderRootPassing to read.
  ASSERT_TRUE(nftables->Run(RenderTable({}, {.proxy = 9}), error)) << error;
  // RenderRootPassing works from the chain as nftables lists it, not from the rendered text. A
  // non-empty result means there is passing still to apply.
  const std::string passing = RenderRootPassing(nftables->ChainListing("intercept"));
  ASSERT_FALSE(passing.empty());
  ASSERT_TRUE(nftables->Run(passing, error)) << error;
  // Once the passing has been applied, the same listing yields nothing, so running it a second
  // time adds nothing. The listing is printed if this fails.
  EXPECT_EQ(RenderRootPassing(nftables->ChainListing("intercept")), "")
      << nftables->ChainListing("intercept");
  EXPECT_TRUE(nftables->Run(RenderTableRemoval(), error)) << error;
}

}  // namespace
}  // namespace netfilter
