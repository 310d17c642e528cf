// The Linux driver's table: what a rule list turns into, and that nftables takes it.
#include "netfilter/linux/NftTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/UdpReceiver.h"

namespace netfilter {
namespace {

using talvolib::Rule;

std::uint16_t Port(std::uint16_t port) {
  return htons(port);
}

Rule PortRule(std::int32_t protocol, std::uint16_t port, std::uint32_t flag,
              std::int32_t direction = talvolib::kDirectionBoth) {
  Rule rule;
  rule.protocol = protocol;
  rule.direction = direction;
  rule.remotePort = Port(port);
  rule.filteringFlag = flag;
  return rule;
}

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
  std::istringstream lines(table);
  std::string line, rules;
  bool inside = false, past = false;
  while (std::getline(lines, line)) {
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
       "ip daddr & 255.0.255.0 == 10.0.2.0 reject\n"
       "ip daddr & 255.0.255.0 == 10.0.2.0 return\n"
       "meta nfproto ipv4 return\n"
       "ip6 daddr 2001:db8::/32 return\n"},
  };
}

TEST(NftTable, RuleListsRenderInOrder) {
  for (const Rendering& row : Renderings()) {
    SCOPED_TRACE(row.what);
    const std::string table = RenderTable(row.rules, row.ports);
    EXPECT_EQ(ChainRules(table, "intercept"), row.intercept) << table;
    EXPECT_EQ(ChainRules(table, "block"), row.block) << table;
    EXPECT_EQ(table.rfind(RenderTableRemoval(), 0), 0u) << "a stale table goes first";
    EXPECT_NE(table.find("meta mark 0x4d4f5256 return"), std::string::npos);
  }
}

TEST(NftTable, NftablesTakesEveryRenderingAndRemovesIt) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "changes nftables: tools/isolated";
  std::string error;
  ASSERT_TRUE(platform::testing::EnterPrivateNetwork({}, error)) << error;
  std::unique_ptr<Nftables> nftables = Nftables::Open(error);
  ASSERT_TRUE(nftables) << error;
  EXPECT_TRUE(nftables->Run(RenderTableRemoval(), error)) << "no table yet: " << error;
  for (const Rendering& row : Renderings()) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(nftables->Run(RenderTable(row.rules, row.ports), error)) << error;
    EXPECT_TRUE(nftables->TableExists());
  }
  EXPECT_TRUE(nftables->Run(RenderTableRemoval(), error)) << error;
  EXPECT_FALSE(nftables->TableExists());
}

}  // namespace
}  // namespace netfilter
