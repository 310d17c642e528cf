/*
 * Tests the parsing of resolv.conf and of the kernel route table, the mapping of hardware types to
 * adapter type numbers, the machine name, and which IPv4 addresses belong to this machine. The
 * parsers are fed text directly, while QueryNetworkParams reads etc/resolv.conf from a TempRoot.
 * IsThisMachine is checked only inside the network of tools/isolated.
 */
#include "platform/NetworkInfo.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NetworkInfoResolvConf, KeepsNameserversInOrderAndSkipsComments) {
  // The parser handles CR LF endings, lines starting with ; or #, a nameserver line with no
  // address, leading blanks, a trailing comment and a last line without a newline. Servers keep
  // their file order.
  ResolverConfig config = ParseResolvConf(
      "# written by hand\r\n"
      "nameserver 192.0.2.53\r\n"
      ";nameserver 192.0.2.99\n"
      "#nameserver 192.0.2.98\n"
      "nameserver\n"
      "  nameserver   2001:db8::35  # second\n"
      "options edns0\n"
      "nameserver 127.0.0.1");
  EXPECT_THAT(config.nameservers, ElementsAre("192.0.2.53", "2001:db8::35", "127.0.0.1"));
  EXPECT_EQ(config.domain, "");
  EXPECT_THAT(config.search, IsEmpty());
}

TEST(NetworkInfoResolvConf, DomainComesFromDomainLineElseFirstSearchEntry) {
  platform::testing::TempRoot root;
  root.WriteFile("etc/resolv.conf",
                 "search first.example second.example\n"
                 "nameserver 192.0.2.1\n"
                 "nameserver 192.0.2.2\n");
  SystemResult<NetworkParams> params = QueryNetworkParams();
  ASSERT_TRUE(params.ok()) << params.message;
  EXPECT_EQ(params.value.domainName, "first.example");
  EXPECT_THAT(params.value.dnsServers, ElementsAre("192.0.2.1", "192.0.2.2"));
  EXPECT_EQ(params.value.hostName, HostName());

  // A domain line wins over search even when it comes later, and with no nameserver lines the
  // server list is empty.
  root.WriteFile("etc/resolv.conf", "search first.example\ndomain home.example\n");
  params = QueryNetworkParams();
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params.value.domainName, "home.example");
  EXPECT_THAT(params.value.dnsServers, IsEmpty());
}

TEST(NetworkInfoResolvConf, MissingFileGivesNoServersButNoFailure) {
  platform::testing::TempRoot root;
  SystemResult<NetworkParams> params = QueryNetworkParams();
  ASSERT_TRUE(params.ok());
  EXPECT_THAT(params.value.dnsServers, IsEmpty());
}

TEST(NetworkInfoRoutes, TakesOnlyDefaultRoutesThroughAGateway) {
  // Only eth0 and wlan0 are kept. tun0 has no gateway, eth1's flags differ from the 0003 of the
  // kept rows, and the short eth2 line and the garbage line are skipped. eth0's two routes through
  // the same gateway give a single entry.
  auto gateways = ParseDefaultGateways(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t01000A0A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
      "eth1\t00000000\t0103A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth2\tZZZZ\t0103A8C0\t0003\n"
      "garbage\n");
  EXPECT_EQ(gateways.size(), 2u);
  EXPECT_THAT(gateways["eth0"], ElementsAre("192.168.2.1"));
  EXPECT_THAT(gateways["wlan0"], ElementsAre("10.10.0.1"));
  // Empty input, with no header line, gives an empty map.
  EXPECT_TRUE(ParseDefaultGateways("").empty());
}

TEST(NetworkInfoAdapterType, MapsHardwareTypesToWindowsNumbers) {
  // Unlisted values, negative ones included, map to kAdapterTypeOther.
  const std::pair<int, uint32_t> cases[] = {
      {1, kAdapterTypeEthernet},    {512, kAdapterTypePpp},     {772, kAdapterTypeLoopback},
      {800, kAdapterTypeTokenRing}, {774, kAdapterTypeFddi},    {256, kAdapterTypeSlip},
      {776, kAdapterTypeOther},     {65534, kAdapterTypeOther}, {-1, kAdapterTypeOther},
  };
  for (const auto& [hardwareType, expected] : cases) {
    EXPECT_EQ(AdapterTypeOfHardwareType(hardwareType), expected) << hardwareType;
  }
}

TEST(NetworkInfoMachineName, IsTheUpperCasedFirstLabelOfTheHostName) {
  std::string host = HostName();
  ASSERT_FALSE(host.empty());
  std::string name = MachineName();
  // The name has at most 15 characters and no dot, and each character is the upper-cased character
  // at the same place in the host name.
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (size_t i = 0; i < name.size(); ++i) {
    EXPECT_EQ(name[i], std::toupper(static_cast<unsigned char>(host[i])));
  }
}

TEST(NetworkInfoThisMachine, TellsTheMachinesOwnAddressesFromOthers) {
  if (!testing::InIsolatedNetwork()) GTEST_SKIP() << "needs the adapter of tools/isolated";
  struct Case {
    const char* address;
    bool ours;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.5", true},
      {"0.0.0.0", true},
      {"10.250.0.2", true},
      // Another host on the adapter's network, and one no route reaches.
      {"10.250.0.9", false},
      {"192.0.2.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6014);
    // inet_pton returns 1 only for a valid dotted address.
    ASSERT_EQ(inet_pton(AF_INET, c.address, &address.sin_addr), 1);
    EXPECT_EQ(IsThisMachine(address), c.ours);
  }
}

}  // namespace
}  // namespace platform
