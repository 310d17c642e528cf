// Opening and closing the filter on the simulated driver: the rules of each mode, the tables
// that bring traffic to the service, the driver's failures, and the ten attempts.
#include "filtersvc/service/FilterEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filtersvc/connection/ConnectionLists.h"
#include "filtersvc/service/talvoFiltSvService.h"
#include "filtersvc/state/FilterServiceSettings.h"
#include "filtersvc/state/FilterServiceState.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "foundation/DateTimeText.h"
#include "netfilter/packetfilter/PacketFilter.h"
#include "netfilter/protocolfilter/ProtocolFilter.h"

namespace morvane {
namespace {

using talvolib::DatagramWay;
using talvolib::SocketAddress;
using talvolib::Status;
using talvolib::TcpOutcome;
using talvolib::Verdict;
using testing::Drain;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Unwraps the parse result without a check, so every address literal in these tests must be valid
// text.
SocketAddress Address(const char* ip, std::uint16_t port) {
  return SocketAddress::FromText(ip, port).value();
}

// Each test runs on the simulated driver from FilterServiceMachine, with the service globals set
// in SetUp before any start.
class FilterEngineTest : public testing::FilterServiceMachine {
 protected:
  void SetUp() override {
    FilterServiceMachine::SetUp();
    // The base SetUp can skip the test, and then the globals are left untouched.
    if (IsSkipped()) return;
    // QXPresent false is the parental mode; the mode test switches it per case.
    QXPresent = false;
    QVPresent = true;
    HttpsFiltering = false;
    ListsInForce = true;  // the rules and handlers as after the first load of the lists
  }

  // The port lists the engine reads, as the start reads them.
  void UsePorts(const std::string& filtered, const std::string& blocked) {
    // Both lists are stored base64-encoded before ReadStartValues, because the start reads only
    // the stored values; calling it earlier would leave the previous ports in force.
    testing::StoreBase64("FPTCP", filtered);
    testing::StoreBase64("BPTCP", blocked);
    FilterServiceSettings.ReadStartValues();
  }
};

// Leading spaces and signs are accepted, but trailing or inner spaces, hex and values too large to
// convert are skipped; the rest wraps to 16 bits, so -1 becomes 65535 and 70000 becomes 70000 -
// 65536 = 4464.
TEST(PortListEntries, SkipsWhatIsNoNumberAndWrapsTheRest) {
  struct Case {
    const char* list;
    std::vector<uint16_t> ports;
  };
  const Case cases[] = {
      {"80,81,21,443,25,110,587,119,53,8080,4343",
       {80, 81, 21, 443, 25, 110, 587, 119, 53, 8080, 4343}},
      {"", {}},
      {",8080,4343", {8080, 4343}},
      {"x,25, 110,+119,,-1,70000,5 3,25 ,99999999999,0x50", {25, 110, 119, 65535, 4464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(PortListEntries(c.list), c.ports);
  }
}

// The expected filtered ports are 80, 25, 8080 and 4343 although only 80 and 25 were stored, so
// the rules always add 8080 and 4343. Port 25 is both filtered and blocked, and the filtered rule
// decides it.
TEST_F(FilterEngineTest, EachModeGetsItsRulesAndItsTraffic) {
  UsePorts("80,25", "25,6667");
  struct Case {
    bool adBlocker;
    // TCP to 93.184.216.34 unless the port says otherwise; 1 = 127.0.0.1:80.
    std::vector<std::pair<std::uint16_t, TcpOutcome>> tcp;
  };
  const Case cases[] = {
      {false,
       {{80, TcpOutcome::kFiltered},
        {8080, TcpOutcome::kFiltered},
        {25, TcpOutcome::kFiltered},  // filtered before it is blocked
        {6667, TcpOutcome::kRefused},
        {22, TcpOutcome::kUnfiltered},
        {1, TcpOutcome::kUnfiltered}}},
      {true,
       {{80, TcpOutcome::kUnfiltered},
        {6667, TcpOutcome::kUnfiltered},
        {1, TcpOutcome::kUnfiltered}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adBlocker ? "ad blocker" : "parental");
    // Each case starts and stops the filter so the next mode begins with no rules left from the
    // last.
    QXPresent = c.adBlocker;
    ASSERT_TRUE(StartFilter());
    EXPECT_EQ(driver_.Rules(),
              testing::ExpectedRules(c.adBlocker, {80, 25, 8080, 4343}, {25, 6667}));
    for (const auto& [port, outcome] : c.tcp) {
      SCOPED_TRACE(port);
      // Port 1 is a marker in the table for the loopback connection, which both modes leave
      // unfiltered.
      SocketAddress remote = port == 1 ? Address("127.0.0.1", 80) : Address("93.184.216.34", port);
      EXPECT_EQ(driver_.OpenTcp({1000, remote}).outcome, outcome);
    }
    talvolib::EndpointId socket = driver_.CreateUdp(1000).id;
    // The UDP verdicts are checked the same way in both modes: DNS is filtered both ways, 80 and
    // 443 are blocked, and other ports such as 123 pass.
    EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 53), {1}), Verdict::kFiltered);
    EXPECT_EQ(driver_.ReceiveUdp(socket, Address("9.9.9.9", 53), {2}), Verdict::kFiltered);
    EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 80), {3}), Verdict::kBlocked);
    EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 443), {4}), Verdict::kBlocked);
    EXPECT_EQ(driver_.SendUdp(socket, Address("9.9.9.9", 123), {5}), Verdict::kPassed);
    StopFilter();
  }
}

TEST_F(FilterEngineTest, TrafficReachesTheServiceHandlersAndGoesOn) {
  UsePorts("80", "");
  HttpsFiltering = true;
  ASSERT_TRUE(StartFilter());
  // With HttpsFiltering on, the start sets up the root certificate, whose subject is checked here.
  EXPECT_EQ(talvolibp::RootSSLCertSubject(), "Morvane");
  // The start creates both connection lists; the stop at the end must clear them again.
  ASSERT_TRUE(QueryDestinations.Get());
  ASSERT_TRUE(SocketPrograms.Get());

  // With filtering off the service's handlers let everything pass: queries to the server asked,
  // answers to the program, a connection's data both ways.
  talvolib::EndpointId socket = driver_.CreateUdp(1000).id;
  driver_.SendUdp(socket, Address("9.9.9.9", 53), {1, 2});
  driver_.ReceiveUdp(socket, Address("9.9.9.9", 53), {3, 4});
  // Each datagram is recorded with its direction, and posted shows that the handler passed it on.
  std::vector<talvolib::DatagramRecord> datagrams = driver_.Datagrams();
  ASSERT_EQ(datagrams.size(), 2u);
  EXPECT_EQ(datagrams[0].way, DatagramWay::kSent);
  EXPECT_EQ(datagrams[0].address, Address("9.9.9.9", 53));
  EXPECT_TRUE(datagrams[0].posted);
  EXPECT_EQ(datagrams[1].way, DatagramWay::kDelivered);
  EXPECT_EQ(datagrams[1].data, (std::vector<std::uint8_t>{3, 4}));
  EXPECT_TRUE(datagrams[1].posted);

  talvolib::TcpRecord connection = driver_.OpenTcp({1000, Address("93.184.216.34", 80)});
  // The connection is announced to the service but gets no filters attached, and its data goes
  // through unchanged.
  EXPECT_TRUE(connection.announced);
  EXPECT_THAT(connection.filters, IsEmpty());
  driver_.SendTcp(connection.id, "GET / HTTP/1.1\r\n\r\n");
  driver_.ReceiveTcp(connection.id, "HTTP/1.1 200 OK\r\n\r\n");
  connection = driver_.Tcp(connection.id);
  EXPECT_THAT(connection.sent, ElementsAre("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_THAT(connection.received, ElementsAre("HTTP/1.1 200 OK\r\n\r\n"));

  StopFilter();
  EXPECT_FALSE(driver_.running());
  EXPECT_FALSE(QueryDestinations.Get());
  EXPECT_FALSE(SocketPrograms.Get());
  // StartFilter alone logs no started line; the timestamped "Filter started" line comes only from
  // StartDriver, as the later tests show.
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Starting filter...", "Initializing protocol filters", "Init 64 driver"));
}

TEST_F(FilterEngineTest, ADriverThatCannotBeOpenedIsNamedAndLeavesNothingOpen) {
  UsePorts("80", "");
  struct Case {
    Status status;
    const char* line;  // none for codes the driver does not name
  };
  const Case cases[] = {
      {Status::kFail, "Driver init error: FAIL"},
      {Status::kInvalidEndpointId, "Driver init error: INVALID ENDPOINT ID"},
      {Status::kNotInitialized, "Driver init error: STATUS NOT INITIALIZED"},
      {Status::kIoError, "Driver init error: STATUS IO ERROR"},
      {static_cast<Status>(-7), nullptr},
  };
  // The debug lines are expected to build up across cases, while the activity lines are compared
  // with this attempt's lines alone.
  std::vector<std::string> debugExpected;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    // Only the next start is refused, with this status.
    driver_.RefuseStarts(1, c.status);
    EXPECT_FALSE(StartFilter());
    std::vector<std::string> expected = {"Starting filter...", "Initializing protocol filters",
                                         "Init 64 driver"};
    // An unknown code such as -7 fails the start just the same but writes no line to either log.
    if (c.line) {
      expected.push_back(c.line);
      debugExpected.push_back(c.line);
    }
    EXPECT_EQ(ActivityLines(), expected);
    EXPECT_EQ(testing::DebugLines(), debugExpected);
    EXPECT_FALSE(QueryDestinations.Get());
    EXPECT_FALSE(driver_.running());
  }
  // Both libraries were closed again: the next attempt opens them.
  EXPECT_TRUE(StartFilter());
  EXPECT_TRUE(driver_.running());
}

// A data folder that does not exist makes the protocol library fail, so the driver is never
// started (Starts stays 0).
TEST_F(FilterEngineTest, AProtocolLibraryThatCannotStartStopsTheAttempt) {
  const std::string dataFolder = TempDir.Get();
  TempDir.Set(root_.Path() + "no/such/folder/");
  EXPECT_FALSE(StartFilter());
  // The folder is restored before the checks so the last StartFilter can succeed.
  TempDir.Set(dataFolder);
  EXPECT_EQ(driver_.Starts(), 0);
  EXPECT_FALSE(QueryDestinations.Get());
  EXPECT_THAT(ActivityLines(), ElementsAre("Starting filter...", "Initializing protocol filters",
                                           "Failed init protocol filters"));
  EXPECT_THAT(Drain(qx_), ElementsAre("Starting Fennack filter..."));
  EXPECT_TRUE(StartFilter());
}

TEST_F(FilterEngineTest, StartDriverTriesAgainASecondLater) {
  UsePorts("80", "");
  // The clock is simulated, so the waits between attempts show up as exact differences from this
  // time.
  const platform::Clock::TimePoint start = platform::Clock::Now();
  driver_.RefuseStarts(1, Status::kIoError);
  TzqsServiceSvc service;
  EXPECT_TRUE(service.StartDriver());
  EXPECT_EQ(driver_.Starts(), 2);
  // Two attempts with a second after each give 2s. The success timestamp is start + 2s, so the
  // wait after the successful attempt comes before the started line is written.
  EXPECT_EQ(platform::Clock::Now() - start, 2s) << "a second after each attempt";
  const std::string when = DateTimeToStr(start + 2s);
  EXPECT_THAT(ActivityLines(), ElementsAre("Starting filter...", "Initializing protocol filters",
                                           "Init 64 driver", "Driver init error: STATUS IO ERROR",
                                           "Starting filter...", "Initializing protocol filters",
                                           "Init 64 driver", "Filter started - " + when));
  EXPECT_THAT(testing::DebugLines(),
              ElementsAre("Driver init error: STATUS IO ERROR", "Filter started. (64 bit)"));
  std::vector<std::string> console = Drain(console_);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back(), "Filter started. (64 bit) - " + when);
}

TEST_F(FilterEngineTest, StartDriverGivesUpAfterTenAttempts) {
  const platform::Clock::TimePoint start = platform::Clock::Now();
  // 1000 refusals outlast every attempt, so the result shows the limit: 10 starts, 10s of waiting,
  // and then one final failure line in each log.
  driver_.RefuseStarts(1000, Status::kFail);
  TzqsServiceSvc service;
  EXPECT_FALSE(service.StartDriver());
  EXPECT_EQ(driver_.Starts(), 10);
  EXPECT_EQ(platform::Clock::Now() - start, 10s);

  std::vector<std::string> attempt = {"Starting filter...", "Initializing protocol filters",
                                      "Init 64 driver", "Driver init error: FAIL"};
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), attempt.begin(), attempt.end());
  expected.push_back("Could not start filter.");
  EXPECT_EQ(ActivityLines(), expected);
  std::vector<std::string> debug(10, "Driver init error: FAIL");
  debug.push_back("Could not start filter, could not bind to driver.");
  EXPECT_EQ(testing::DebugLines(), debug);
  std::vector<std::string> console = Drain(console_);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console.back(), "Could not start filter, could not bind to driver.");
  EXPECT_FALSE(QueryDestinations.Get());
}

// Keys are matched whole: "1" finds nothing although "17" is present.
TEST(ConnectionLists, LookUpsTakeTheFirstEntryOfAKey) {
  // A socket keeps the destination of its first query; its close leaves no entry behind.
  TQueryDestinations destinations;
  destinations.Add("7", Address("9.9.9.9", 53));
  destinations.Add("17", Address("8.8.4.4", 53));
  // A second Add for a key that TQueryDestinations already holds changes neither First nor Count,
  // so Count goes from 2 to 1 when "7" is removed.
  destinations.Add("7", Address("1.1.1.1", 53));
  EXPECT_EQ(destinations.First("7"), Address("9.9.9.9", 53));
  EXPECT_EQ(destinations.First("1"), std::nullopt);
  EXPECT_EQ(destinations.Count(), 2);
  destinations.Remove("7");
  EXPECT_EQ(destinations.First("7"), std::nullopt);
  EXPECT_EQ(destinations.First("17"), Address("8.8.4.4", 53));
  EXPECT_EQ(destinations.Count(), 1);

  TSocketPrograms programs;
  programs.Add("17", "/usr/bin/resolver");
  // A path containing '=' is returned whole.
  programs.Add("7", "/usr/bin/browser=beta");
  // TSocketPrograms keeps duplicate keys, and Remove drops only the first entry, so the later
  // "/usr/bin/other" shows through.
  programs.Add("7", "/usr/bin/other");
  EXPECT_EQ(programs.Find("7"), "/usr/bin/browser=beta");
  EXPECT_EQ(programs.Find("1"), std::nullopt);
  programs.Remove("7");
  EXPECT_EQ(programs.Find("7"), "/usr/bin/other");
  EXPECT_EQ(programs.Find("17"), "/usr/bin/resolver");
}

}  // namespace
}  // namespace morvane
