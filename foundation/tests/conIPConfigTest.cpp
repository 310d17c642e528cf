/*
 * Checks adapter and network facts: the text forms of hardware addresses, adapter types and node
 * types, and how one adapter's platform facts become a TconAdapterInfo. It also runs a full
 * Refresh twice: once in the isolated network, and once in an empty network namespace made in a
 * forked child.
 */
#include "foundation/conIPConfig.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// True only when MORVANE_ISOLATED is exactly "1".
bool InIsolatedNetwork() {
  const char* isolated = std::getenv("MORVANE_ISOLATED");
  return isolated != nullptr && std::string(isolated) == "1";
}

TEST(conIPConfigTexts, HardwareAddressText) {
  // Each byte becomes two upper-case hex digits, and the bytes are joined by dashes.
  EXPECT_EQ(HardwareAddressText({0x02, 0x00, 0x5E, 0x10, 0x00, 0x01}), "02-00-5E-10-00-01");
  EXPECT_EQ(HardwareAddressText({0xab, 0xcd, 0xef, 0x0a, 0x0b, 0x0c}), "AB-CD-EF-0A-0B-0C");
  // Longer than 15 characters, so it can still name the machine.
  EXPECT_EQ(HardwareAddressText({}), "00-00-00-00-00-00");
  // A single byte gives no dash.
  EXPECT_EQ(HardwareAddressText({0xFF}), "FF");
}

TEST(conIPConfigTexts, TypeAndNodeTypeTexts) {
  // Type numbers outside the list give "UNKNOWN".
  const std::pair<uint32_t, const char*> types[] = {
      {1, "Other"},     {6, "Ethernet"}, {9, "Token Ring"}, {15, "FDDI"},    {23, "PPP"},
      {24, "Loopback"}, {28, "SLIP"},    {0, "UNKNOWN"},    {71, "UNKNOWN"},
  };
  for (const auto& [type, text] : types) EXPECT_EQ(AdapterTypeText(type), text) << type;
  // Only 1, 2, 4 and 8 have names. Node type 0 gives "UNKNOWN", while other unlisted values such
  // as 3 and 9 give an empty text.
  const std::pair<uint32_t, const char*> nodeTypes[] = {
      {0, "UNKNOWN"}, {1, "Broadcast"}, {2, "Peer To Peer"}, {4, "Mixed"}, {8, "Hybrid"},
      {3, ""},        {9, ""},
  };
  for (const auto& [type, text] : nodeTypes) EXPECT_EQ(NodeTypeText(type), text) << type;
}

TEST(conIPConfigAdapter, TakesTheFactsOfOneAdapter) {
  platform::AdapterFacts facts;
  facts.index = 7;
  // Name and description are trimmed of blanks and control characters.
  facts.name = " ppp0\n";
  facts.description = "ppp ";
  facts.type = platform::kAdapterTypePpp;
  facts.addresses = {{"10.64.0.5", "255.255.255.255"}, {"10.64.0.6", "255.255.255.0"}};
  facts.gateways = {"10.64.0.1"};
  TconAdapterInfo adapter(facts);
  EXPECT_EQ(adapter.Index, 7u);
  EXPECT_EQ(adapter.Name, "ppp0");
  EXPECT_EQ(adapter.Description, "ppp");
  // With no hardware bytes the address is six zero bytes. The current address and mask keep the
  // zero dotted form rather than taking an entry from the address list.
  EXPECT_EQ(adapter.Address, "00-00-00-00-00-00");
  EXPECT_EQ(adapter.Type, "PPP");
  EXPECT_FALSE(adapter.DHCPEnabled);
  EXPECT_EQ(adapter.CurrentIPAddress, "000.000.000.000");
  EXPECT_EQ(adapter.CurrentIPMask, "000.000.000.000");
  // Addresses and masks are kept as parallel lists in the order given.
  EXPECT_THAT(adapter.IPAddresses, ElementsAre("10.64.0.5", "10.64.0.6"));
  EXPECT_THAT(adapter.IPMasks, ElementsAre("255.255.255.255", "255.255.255.0"));
  EXPECT_THAT(adapter.Gateways, ElementsAre("10.64.0.1"));
  EXPECT_THAT(adapter.DHCPServers, IsEmpty());
  EXPECT_THAT(adapter.PrimaryWINSServers, IsEmpty());
  EXPECT_THAT(adapter.SecondaryWINSServers, IsEmpty());
}

TEST(conIPConfig, RefreshShowsTheMachineInTheIsolatedNetwork) {
  if (!InIsolatedNetwork()) GTEST_SKIP() << "needs tools/isolated";
  platform::testing::TempRoot root;
  root.WriteFile("etc/resolv.conf",
                 "nameserver 127.0.0.1\nnameserver 10.250.0.1\nsearch lan.test\n");
  TconIPConfig config;
  config.Refresh();
  EXPECT_FALSE(config.HostName.empty());
  EXPECT_EQ(config.DomainName, "lan.test");
  EXPECT_THAT(config.DNSServers, ElementsAre("127.0.0.1", "10.250.0.1"));
  EXPECT_EQ(config.NodeType, "UNKNOWN");

  const TconAdapterInfo* eth0 = nullptr;
  // Loopback is left out, and adapters come in rising index order.
  uint32_t previousIndex = 0;
  for (int i = 0; i < config.GetAdapterCount(); ++i) {
    const TconAdapterInfo& adapter = config.GetAdapter(i);
    EXPECT_NE(adapter.Name, "lo");
    EXPECT_NE(adapter.Type, "Loopback");
    EXPECT_GT(adapter.Index, previousIndex);
    previousIndex = adapter.Index;
    if (adapter.Name == "eth0") eth0 = &adapter;
  }
  ASSERT_NE(eth0, nullptr);
  EXPECT_EQ(eth0->Address, "02-00-5E-10-00-01");
  EXPECT_EQ(eth0->Type, "Ethernet");
  EXPECT_THAT(eth0->IPAddresses, ElementsAre("10.250.0.2"));
  EXPECT_THAT(eth0->IPMasks, ElementsAre("255.255.255.0"));
  EXPECT_THAT(eth0->Gateways, IsEmpty());  // the namespace has no default route
  // GetAdapter checks its index at both ends and throws std::out_of_range.
  EXPECT_THROW(config.GetAdapter(config.GetAdapterCount()), std::out_of_range);
  EXPECT_THROW(config.GetAdapter(-1), std::out_of_range);
}

// Runs the check in a child process with a network namespace of its own (loopback only) and
// returns what it wrote, or "SKIP" when no namespace can be made here.
std::string InEmptyNetwork(const std::function<std::string()>& check) {
  // The pipe carries the child's answer back, and the parent reads it until end of file.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    // Making a network namespace needs privileges; without them the child answers SKIP instead of
    // running the check.
    std::string answer = unshare(CLONE_NEWNET) == 0 ? check() : "SKIP";
    ssize_t written = write(pipeEnds[1], answer.data(), answer.size());
    // _exit leaves the child without running exit handlers or flushing streams inherited from the
    // parent.
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  // The parent closes its write end, or read would never see end of file after the child exits.
  close(pipeEnds[1]);
  std::string answer;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, got);
  close(pipeEnds[0]);
  // Reaps the child so no zombie process is left behind.
  waitpid(child, nullptr, 0);
  return answer;
}

TEST(conIPConfig, RefreshRaisesOnAMachineWithoutAdapters) {
  std::string answer = InEmptyNetwork([] {
    TconIPConfig config;
    try {
      config.Refresh();
      return std::string("no error, adapters: ") + std::to_string(config.GetAdapterCount());
    } catch (const EconIPConfigError& error) {
      // Network parameters are read before the adapter query fails.
      return std::string(error.what()) + "|" + std::to_string(config.GetAdapterCount()) + "|" +
             (config.HostName.empty() ? "no host" : "host");
    }
  });
  if (answer == "SKIP") GTEST_SKIP() << "cannot make a network namespace here";
  // The answer packs the message, the adapter count and the host flag with '|'. The message ends
  // with a carriage return followed by the system text for ENODEV.
  EXPECT_EQ(answer,
            std::string("Problem getting Adapters info:\r") + std::strerror(ENODEV) + "|0|host");
}

}  // namespace
}  // namespace morvane
