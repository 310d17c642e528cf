// The suspend command: real datagrams to the service's own listener on this machine's loopback
// and adapter (tools/isolated's eth0, 10.250.0.2/24), from senders of the machine, its network
// and elsewhere. A datagram sent here is queued at once, and the listener takes everything
// queued before it is deactivated: after the deactivation the command has been handled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "filtersvc/tests/ServiceWorkMachine.h"
#include "foundation/GzipMember.h"
#include "foundation/RegFun.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/UdpSend.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
namespace Clock = platform::Clock;

constexpr const char* kAdapterAddress = "10.250.0.2";

std::string Minutes(int32_t minutes) {
  return "[" + EncodeScrambledInt(minutes) + "]";
}

class SuspendCommandTest : public testing::ServiceWorkMachine {
 protected:
  // One datagram to the listener, handled when this returns. The sender, a program of root,
  // keeps its socket until then, as the listener asks whose socket it is.
  void Command(const std::string& to, const std::string& bytes, const std::string& from = "") {
    service_.IdUDPServer1.Activate("0.0.0.0", 0);
    platform::testing::DatagramSocket sender(from);
    sender.Send(to, service_.IdUDPServer1.Port(), bytes);
    service_.IdUDPServer1.Deactivate();
  }
};

TEST_F(SuspendCommandTest, OnlyACommandForThisMachineFromItsOwnNetworkCounts) {
  MachineID.Set(testing::kWorkMUID);
  const std::string id = testing::kWorkMUID;
  std::string lowerId = id;
  std::transform(lowerId.begin(), lowerId.end(), lowerId.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const Clock::TimePoint now = Clock::Now();
  const Clock::TimePoint before = now + 5min;  // a suspension running when the command comes
  struct Case {
    const char* name;
    std::string to;
    std::string from;  // "" for the address the machine sends from
    std::string datagram;
    Clock::TimePoint until;
  };
  const Case cases[] = {
      {"loopback", "127.0.0.1", "", id + Minutes(30), now + 30min},
      {"the adapter's own address", kAdapterAddress, "", id + Minutes(30), now + 30min},
      {"a neighbour on the adapter's subnet", kAdapterAddress, "10.250.0.9", id + Minutes(30),
       now + 30min},
      {"another network", kAdapterAddress, "192.0.2.77", id + Minutes(30), before},
      {"another network to loopback", "127.0.0.1", "198.51.100.7", id + Minutes(30), before},
      {"the id among other words", "127.0.0.1", "",
       "suspend " + id + " for " + Minutes(15) + " minutes", now + 15min},
      {"bytes that are no text", "127.0.0.1", "",
       std::string("\0\xff", 2) + id + Minutes(45) + std::string(1, '\0'), now + 45min},
      {"another machine", "127.0.0.1", "", "Z0Z0Z0" + Minutes(30), before},
      {"the id in lower case", "127.0.0.1", "", lowerId + Minutes(30), before},
      {"empty", "127.0.0.1", "", "", before},
      {"part of the id", "127.0.0.1", "", id.substr(0, 3), before},
      {"longer than the listener takes", "127.0.0.1", "", id + Minutes(30) + std::string(9000, ' '),
       before},
      {"more than a day", "127.0.0.1", "", id + Minutes(1441), before},
      {"the largest number", "127.0.0.1", "", id + Minutes(INT_MAX), before},
      // A command for this machine that carries no number ends a suspension (-1 minutes).
      {"a day", "127.0.0.1", "", id + Minutes(1440), now + 1440min},
      {"no brackets", "127.0.0.1", "", id + " 30", now - 1min},
      {"not sixteen hex digits", "127.0.0.1", "", id + "[1234567890ABCDEG]", now - 1min},
      {"brackets the wrong way round", "127.0.0.1", "", id + "]" + EncodeScrambledInt(30) + "[",
       now - 1min},
      {"zero", "127.0.0.1", "", id + Minutes(0), now},
      {"minus one", "127.0.0.1", "", id + Minutes(-1), now - 1min},
      // Any other number below zero is no command: the smallest used to wrap the end time
      // round to years ahead.
      {"minus two", "127.0.0.1", "", id + Minutes(-2), before},
      {"minutes below zero", "127.0.0.1", "", id + Minutes(-30), before},
      {"the smallest number", "127.0.0.1", "", id + Minutes(INT_MIN), before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SuspendUntil = before;
    Command(c.to, c.datagram, c.from);
    EXPECT_EQ(SuspendUntil.load(), c.until);
  }
  EXPECT_THAT(testing::DebugLines(),
              ::testing::Contains("Suspend minutes -2147483648 ignored: outside -1 to 1440"));

  // Without a machine id nothing is for this machine.
  MachineID.Set("");
  SuspendUntil = before;
  Command("127.0.0.1", Minutes(30));
  EXPECT_EQ(SuspendUntil.load(), before);
}

TEST_F(SuspendCommandTest, ASuspensionStopsFilteringTheBeaconCountsItDownAndItEndsByItself) {
  platform::testing::UdpReceiver beacons(kBeaconPort, "255.255.255.255");
  platform::testing::LogOnAtConsole(root_, "kid");
  Touch("#QV.txt");  // parental mode: the 15-second pass sends the beacon
  ASSERT_TRUE(Start());
  Pass(4s);
  ASSERT_TRUE(FilterOn);
  const auto beaconMinutes = [&beacons] {
    std::optional<std::string> beacon = beacons.Receive();
    if (!beacon || !beacon->starts_with(kBeaconPrefix)) return std::string("none");
    const std::string text = GzipDecompress(beacon->substr(std::string(kBeaconPrefix).size()));
    EXPECT_TRUE(text.starts_with(std::string(testing::kWorkMUID) + ",")) << text;
    return text.substr(text.rfind(',') + 1);
  };
  EXPECT_EQ(beaconMinutes(), "0");

  platform::testing::DatagramSocket root;
  root.Send("127.0.0.1", service_.IdUDPServer1.Port(),
            std::string(testing::kWorkMUID) + Minutes(30));
  service_.IdUDPServer1.Deactivate();
  EXPECT_EQ(SuspendUntil.load(), Clock::Now() + 30min);
  EXPECT_TRUE(FilterOn);
  Pass(1s);
  EXPECT_FALSE(FilterOn);

  Pass(14s);  // the next 15-second pass: 29 minutes 45 seconds left
  EXPECT_EQ(beaconMinutes(), "30");
  Pass(29min + 44s);
  EXPECT_FALSE(FilterOn);
  Pass(1s);
  EXPECT_TRUE(FilterOn);
}

TEST_F(SuspendCommandTest, APortThatIsTakenLeavesTheServiceFilteringWithoutTheListener) {
  platform::testing::UdpReceiver holder(0, "0.0.0.0");
  service_.SuspendPort = holder.Port();
  ASSERT_TRUE(Start());
  EXPECT_FALSE(service_.IdUDPServer1.Active());
  EXPECT_THAT(testing::DebugLines(),
              ::testing::Contains(::testing::StartsWith("Suspend listener not started: ")));
  Pass(4s);
  EXPECT_TRUE(FilterOn);
}

}  // namespace
}  // namespace morvane
