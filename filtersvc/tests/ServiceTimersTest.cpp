// What the filter service does on its own after its start: its five timers, run in this process
// on the simulated driver and the frozen clock. The test's thread is the service thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/tests/ServiceWorkMachine.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LocalDateTime.h"
#include "foundation/QVFolderStuff.h"
#include "netfilter/protocolfilter/ProtocolObject.h"
#include "platform/testing/ConsoleLogin.h"
#include "platform/testing/LocalTime.h"

namespace morvane {
namespace {

using platform::testing::DnsRecord;
using platform::testing::LocalTime;
using ::testing::Contains;
using testing::Drain;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
namespace Clock = platform::Clock;

constexpr const char* kSomeSite = "93.184.216.34";

// A category whose filter rests on Saturdays until 11:00.
std::string RestingOnSaturdayMorning() {
  std::string mask(168, '0');
  for (int hour = 0; hour < 11; ++hour) mask[6 * 24 + hour] = '1';
  return mask;
}

talvolib::ObjectContent Get(const std::string& host) {
  return {talvolibp::kObjectHttpRequest,
          {"GET / HTTP/1.1", "Host: " + host + "\r\nUser-Agent: Mozilla/5.0\r\n\r\n", ""}};
}

bool StoredInQX(const char* name, int32_t value) {
  return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\QX", name, Variant(-1))
             .AsInteger() == value;
}

void StoreUnBlkTime(Clock::TimePoint until) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "UnBlkTime",
                  Variant::Date(ToLocalDateTime(until)));
}

// The week's hour (Sunday 0:00 is 0) that a local time falls in.
int HourOfWeek(Clock::TimePoint when) {
  const time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm local{};
  localtime_r(&seconds, &local);
  return local.tm_wday * 24 + local.tm_hour;
}

class ServiceTimersTest : public testing::ServiceWorkMachine {
 protected:
  // Lines of the console channel sorted by the marker "@<n>" sent before them.
  std::map<int, std::vector<std::string>> ConsoleByMarker() {
    std::map<int, std::vector<std::string>> lines;
    int marker = 0;
    for (const std::string& line : testing::Drain(console_)) {
      if (line.starts_with("@")) {
        marker = std::stoi(line.substr(1));
      } else {
        lines[marker].push_back(line);
      }
    }
    return lines;
  }
  std::vector<int> MarkersWith(const std::string& line) {
    std::vector<int> markers;
    for (const auto& [marker, lines] : ConsoleByMarker()) {
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) markers.push_back(marker);
    }
    return markers;
  }
};

TEST_F(ServiceTimersTest, EachTimerRunsAtItsFirstAndLaterIntervals) {
  Touch("#QX.txt");             // the ad blocker: the 1-second pass writes its counters
  testing::StoreInt("FTI", 1);  // reports every minute
  ASSERT_TRUE(Start());
  // The work began one second before the start returned, the driver's pause after opening.
  FilterStore.Update([](TFilterInForce& inForce) { inForce.Switches.UserReportOn = true; });

  // Each pass is known by a value that it alone reads or writes: the 15-second pass reads
  // `CountryList`, the 2-second pass `MSTTM`, the 1-second pass writes the ad blocker's
  // counters, the minute pass writes back the report period, the report pass sends the users.
  std::vector<int> fifteen, two, one, minute;
  for (int second = 1; second <= 130; ++second) {
    testing::StoreText("CountryList", "c" + std::to_string(second));
    const std::string week = std::string(167, '1') + (second % 2 ? "0" : "1");
    testing::StoreText("MSTTM", week);
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\QX", "Blocked", Variant(0));
    testing::StoreInt("FTI", 99);
    SendConsoleLog("@" + std::to_string(second));
    if (second > 1) Clock::Advance(1s);
    RunDue();
    if (FilterServiceSettings.CountryList() == "C" + std::to_string(second)) {
      fifteen.push_back(second);
    }
    if (FilterServiceSettings.MSTTM() == week) two.push_back(second);
    if (StoredInQX("Blocked", 1)) one.push_back(second);
    if (testing::StoredInt("FTI") == 1) minute.push_back(second);
  }
  EXPECT_THAT(fifteen, ElementsAre(5, 20, 35, 50, 65, 80, 95, 110, 125));
  std::vector<int> everySecond, everyOther;
  for (int second = 1; second <= 130; ++second) {
    everySecond.push_back(second);
    if (second % 2 == 0) everyOther.push_back(second);
  }
  EXPECT_THAT(two, ElementsAreArray(everyOther));
  EXPECT_THAT(one, ElementsAreArray(everySecond));
  EXPECT_THAT(minute, ElementsAre(60, 120));
  EXPECT_THAT(MarkersWith("LUsrs: root,alice"), ElementsAre(60, 120));
}

TEST_F(ServiceTimersTest, AFreshMachineIsFilteredAfterTheFirstPassWithoutAnyCall) {
  WriteScrambled(FiltDir.Get() + "QVAdult.dat", "M adultsite.example\r\nM other.example\r\n");
  ASSERT_TRUE(Start());
  EXPECT_FALSE(FilterOn) << "no settings loaded yet";
  talvolib::TcpRecord before = Connect(kSomeSite);
  driver_.DeliverObject(before.id, Get("adultsite.example"));
  EXPECT_THAT(driver_.Tcp(before.id).received, IsEmpty());

  Pass(3999ms);
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "nffcfg.cfg"));
  Pass(1ms);  // five seconds after the work began
  EXPECT_TRUE(std::filesystem::exists(CfgDir.Get() + "nffcfg.cfg"));
  EXPECT_FALSE(testing::StoredBool("RLD"));
  EXPECT_THAT(testing::DumpStore(), Contains("BlockedDomains:adultsite.example|Adults Only"));
  EXPECT_TRUE(FilterOn);
  EXPECT_THAT(Drain(console_),
              Contains("Previous filter config not found. Creating default configuration."));

  talvolib::TcpRecord after = Connect(kSomeSite);
  driver_.DeliverObject(after.id, Get("adultsite.example"));
  after = driver_.Tcp(after.id);
  ASSERT_EQ(after.received.size(), 1u);
  EXPECT_THAT(after.received[0], ::testing::StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(after.sent, IsEmpty());
  EXPECT_EQ(BlockedCount, 1);
}

TEST_F(ServiceTimersTest, TheFifteenSecondPassFollowsReloadRequestsAndTheConsoleUser) {
  WriteScrambled(FiltDir.Get() + "QVAdult.dat", "M adultsite.example\r\n");
  WriteScrambled(FiltDir.Get() + "QVK12.dat", "M games.example\r\n");
  WriteScrambled(CfgDir.Get() + "alice.cfg", "1;qvadult;\r\n");
  WriteScrambled(CfgDir.Get() + "bob.cfg", "1;qvk12;\r\n");
  platform::testing::LogOnAtConsole(root_, "alice");
  ASSERT_TRUE(Start());
  Pass(4s);
  EXPECT_EQ(CurrentUser.Get(), "alice");
  EXPECT_THAT(Drain(console_), Contains("Loading filter config for user alice."));
  EXPECT_THAT(testing::DumpStore(),
              Not(Contains("BlockedDomains:games.example|Inappropriate for Kids")));

  // The control panel saves alice's settings: nothing until it asks for a reload.
  WriteScrambled(CfgDir.Get() + "alice.cfg", "1;qvadult;\r\n1;qvk12;\r\n");
  Pass(15s);
  EXPECT_THAT(testing::DumpStore(),
              Not(Contains("BlockedDomains:games.example|Inappropriate for Kids")));
  testing::StoreBool("RLD", true);
  Pass(14s);
  EXPECT_TRUE(testing::StoredBool("RLD"));
  Pass(1s);
  EXPECT_FALSE(testing::StoredBool("RLD"));
  EXPECT_THAT(testing::DumpStore(),
              Contains("BlockedDomains:games.example|Inappropriate for Kids"));
  EXPECT_EQ(testing::SettingsInForce().CategoryDigits, "11");

  // bob takes the console: his settings at the next pass.
  platform::testing::LogOnAtConsole(root_, "bob");
  Drain(console_);
  Pass(15s);
  EXPECT_EQ(CurrentUser.Get(), "bob");
  EXPECT_THAT(Drain(console_), Contains("Loading filter config for user bob."));
  EXPECT_EQ(testing::SettingsInForce().CategoryDigits, "1");
  EXPECT_THAT(testing::DumpStore(), Not(Contains("BlockedDomains:adultsite.example|Adults Only")));
  // The same user again: no reload.
  Pass(15s);
  EXPECT_THAT(Drain(console_), Not(Contains("Loading filter config for user bob.")));
}

TEST_F(ServiceTimersTest, OnTheHourTheCategoriesHoursAreCheckedAndTheReportHostLookedUpAgain) {
  WriteScrambled(FiltDir.Get() + "QVAdult.dat", "M adultsite.example\r\n");
  WriteScrambled(FiltDir.Get() + "QVK12.dat", "M games.example\r\n");
  WriteScrambled(CfgDir.Get() + "nffcfg.cfg",
                 "1;qvadult;\r\n1;qvk12;" + RestingOnSaturdayMorning() + "\r\n");
  Clock::SetNow(LocalTime(2026, 3, 14, 9, 59, 0));  // a Saturday
  ASSERT_TRUE(Start());
  EXPECT_EQ(ReportClientHost.Get(), "") << "the report server's name did not resolve";
  Pass(4s);  // 09:59:07: the first pass
  EXPECT_THAT(testing::DumpStore(),
              Not(Contains("BlockedDomains:games.example|Inappropriate for Kids")));
  dns_->Set(kReportServerHost, {DnsRecord::A("192.0.2.16")});
  Drain(console_);

  Pass(45s);  // 09:59:52
  EXPECT_EQ(ReportClientHost.Get(), "");
  EXPECT_THAT(Drain(console_), Not(Contains("Loading default filter config.")));
  Pass(15s);  // 10:00:07: the same files to load
  EXPECT_THAT(Drain(console_), Contains("Filters did not change. Not reloading."));
  EXPECT_EQ(ReportClientHost.Get(), "192.0.2.16");

  Pass(59min + 45s);  // 10:59:52
  Pass(15s);          // 11:00:07: the category's rest is over
  EXPECT_THAT(Drain(console_), Contains("Loading filter: " + FiltDir.Get() + "QVK12.dat"));
  EXPECT_THAT(testing::DumpStore(),
              Contains("BlockedDomains:games.example|Inappropriate for Kids"));
  Pass(15s);  // 11:00:22: outside the window
  EXPECT_THAT(Drain(console_), IsEmpty());
}

TEST_F(ServiceTimersTest, ARedirectionChangeIsTakenWhileTheServiceAsksForIt) {
  ASSERT_TRUE(Start());
  Pass(4s);
  const std::string startServer = DnsServer.Get();
  testing::StoreBool("RDDNS", true);
  testing::StoreBase64("RDDNSSVR4", "192.0.2.53");
  testing::StoreBase64("RDDNSSVRPORT", "5353");
  testing::StoreText("RDDNSSVR6", "2001:db8::53");
  Pass(15s);
  EXPECT_EQ(DnsServer.Get(), startServer) << "read at start only";
  EXPECT_FALSE(DnsRedirect.Get().On);

  testing::StoreBool("RELOADRDDNS", true);
  Pass(15s);
  EXPECT_TRUE(DnsRedirect.Get().On);
  EXPECT_EQ(DnsServer.Get(), "192.0.2.53:5353");
  EXPECT_EQ(DnsServer6.Get(), "[2001:db8::53]:5353");
  EXPECT_EQ(DnsRedirect.Get().Address,
            talvolib::SocketAddress::FromText("192.0.2.53", 5353).value());
  EXPECT_TRUE(testing::StoredBool("RELOADRDDNS")) << "never cleared";

  // Only the IPv6 server parses: it takes the redirection.
  testing::StoreBase64("RDDNSSVR4", "not an address");
  Pass(15s);
  EXPECT_EQ(DnsRedirect.Get().Address,
            talvolib::SocketAddress::FromText("2001:db8::53", 5353).value());
  // Redirection off; a server text with a port of its own keeps it.
  testing::StoreBool("RDDNS", false);
  testing::StoreBase64("RDDNSSVR4", "192.0.2.54:53");
  Pass(15s);
  EXPECT_FALSE(DnsRedirect.Get().On);
  EXPECT_EQ(DnsServer.Get(), "192.0.2.54:53");
}

TEST_F(ServiceTimersTest, CountersAndSeenCountriesAreKeptAndMidnightStartsTheDayAfresh) {
  Clock::SetNow(LocalTime(2026, 3, 14, 23, 59, 0));
  ASSERT_TRUE(Start());
  Pass(4s);  // 23:59:07
  ActivityLines();
  BlockedCount = 5;
  AllowedCount = 7;
  SeenCountries.Get()->Add("Canada");
  SeenCountries.Get()->Add(" ");
  PassEachSecond(15s);  // 23:59:22
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STA")), 7);
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STB")), 5);
  EXPECT_EQ(platform::testing::ReadFile(AppDir.Get() + "CCseen.txt"), "Canada\r\n");
  EXPECT_EQ(SeenCountries.Get()->SavedCount(), 1);
  EXPECT_THAT(ActivityLines(), IsEmpty());

  PassEachSecond(45s);  // 00:00:07
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Current statistics: 5 adresses blocked and 7 addresses allowed."));
  EXPECT_EQ(BlockedCount, 0);
  EXPECT_EQ(AllowedCount, 0);
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STB")), 0);
  // Through the first minute of the day every pass starts from zero.
  BlockedCount = 2;
  PassEachSecond(15s);  // 00:00:22
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Current statistics: 2 adresses blocked and 0 addresses allowed."));
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STB")), 0);
  PassEachSecond(30s);  // 00:00:52: twice the same line, which goes out once
  EXPECT_THAT(ActivityLines(),
              ElementsAre("Current statistics: 0 adresses blocked and 0 addresses allowed."));
  BlockedCount = 3;
  PassEachSecond(15s);  // 00:01:07
  EXPECT_THAT(ActivityLines(), IsEmpty());
  EXPECT_EQ(DecodeScrambledInt(testing::StoredText("STB")), 3);
}

TEST_F(ServiceTimersTest, FilteringSwitchesAsBlkonUnBlkTimeAndTheSuspensionSay) {
  const std::string ownHosts = "127.0.0.1 localhost\n192.0.2.5 printer\n";
  root_.WriteFile("etc/hosts", "standard\n");
  ASSERT_TRUE(Start());
  Pass(4s);
  ASSERT_TRUE(FilterOn);

  testing::StoreBool("BLKON", false);
  Pass(1s);
  EXPECT_FALSE(FilterOn);
  // While filtering is off the control panel's copy of the user's hosts file stays put.
  root_.WriteFile("etc/QVstate", ownHosts);
  Pass(2s);
  EXPECT_TRUE(std::filesystem::exists(HostsDir.Get() + "QVstate"));
  // The token header tells no categories while filtering is off: then the strictness and the
  // number of settings files.
  EXPECT_EQ(testing::SettingsInForce().SettingsToken,
            "000000000000"
            "3"
            "1");
  testing::StoreBool("BLKON", true);
  Pass(1s);
  EXPECT_TRUE(FilterOn);
  Pass(1s);
  EXPECT_EQ(platform::testing::ReadFile(HostsDir.Get() + "hosts"), ownHosts);
  EXPECT_FALSE(std::filesystem::exists(HostsDir.Get() + "QVstate"));
  EXPECT_EQ(testing::SettingsInForce().SettingsToken,
            "1000000010001"
            "3"
            "1");

  StoreUnBlkTime(Clock::Now() + 1min);
  Pass(1s);
  EXPECT_FALSE(FilterOn);
  Pass(58s);
  EXPECT_FALSE(FilterOn);
  Pass(2s);
  EXPECT_TRUE(FilterOn);

  SuspendUntil = Clock::Now() + 30min;  // as the suspend command leaves it
  Pass(1s);
  EXPECT_FALSE(FilterOn);
  Pass(29min + 58s);
  EXPECT_FALSE(FilterOn);
  Pass(1s);
  EXPECT_TRUE(FilterOn);
}

TEST_F(ServiceTimersTest, AWeekOfTheMasterSchedule) {
  ASSERT_TRUE(Start());
  Pass(4s);
  ASSERT_FALSE(Refused(kSomeSite));

  // Every third hour of the week closed; the 2-second pass reads the new week.
  std::string week(168, '1');
  for (size_t hour = 0; hour < week.size(); hour += 3) week[hour] = '0';
  testing::StoreText("MSTTM", week);
  const bool closedNow = week[HourOfWeek(Clock::Now())] == '0';
  EXPECT_FALSE(Refused(kSomeSite)) << "not read yet";
  Pass(2s);
  EXPECT_EQ(Refused(kSomeSite), closedNow);

  std::set<int> refusedHours;
  for (int hour = 0; hour < 168; ++hour) {
    Pass(1h);
    if (Refused(kSomeSite)) refusedHours.insert(HourOfWeek(Clock::Now()));
  }
  std::set<int> closedHours;
  for (int hour = 0; hour < 168; hour += 3) closedHours.insert(hour);
  EXPECT_EQ(refusedHours, closedHours);
}

TEST_F(ServiceTimersTest, TheMinutePassReportsUptimeAndReopensAFilterThatIsNotRunning) {
  platform::testing::DnsResponder reportAddress;  // only for an address no one else holds
  platform::testing::UdpReceiver reports(kReportPort, reportAddress.Address());
  testing::StoreBase64("FHost", reportAddress.Address());
  StopFlogFunctions();
  StartFlogFunctions();
  driver_.RefuseStarts(10, talvolib::Status::kFail);
  EXPECT_FALSE(Start());
  EXPECT_FALSE(FilterRunning);
  EXPECT_EQ(driver_.Starts(), 10);

  Pass(49s);  // the attempts took ten seconds; a minute after the work began
  EXPECT_EQ(driver_.Starts(), 10);
  Pass(1s);
  EXPECT_TRUE(FilterRunning);
  EXPECT_TRUE(driver_.running());
  EXPECT_EQ(driver_.Starts(), 11);

  for (int minute = 2; minute <= 90; ++minute) Pass(60s);
  EXPECT_EQ(driver_.Starts(), 11);
  std::vector<std::string> texts;
  for (const std::string& report : Drain(reports)) {
    texts.push_back(report.substr(report.rfind(") ") + 2));
  }
  EXPECT_THAT(texts,
              ElementsAre("Beacon STARTUP ", "Beacon ET: 0 days 0 hours 30 mins",
                          "Beacon ET: 0 days 1 hours 0 mins", "Beacon ET: 0 days 1 hours 30 mins"));
}

TEST_F(ServiceTimersTest, TheReportPassFollowsTheReportPeriodOfAControlLine) {
  WriteScrambled(UserDir.Get() + "QVBlock.dat", std::string("FCU20") + testing::kWorkMUID +
                                                    " true\r\nFTM20" + testing::kWorkMUID +
                                                    " 010\r\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(testing::StoredInt("FTI"), 30);
  Pass(4s);  // the lists: ten minutes wanted
  EXPECT_EQ(WantedFTI, 10);
  EXPECT_EQ(testing::StoredInt("FTI"), 10);
  EXPECT_THAT(Drain(console_), Contains("Timer interval: 10"));

  // The minute pass puts the period in force: from then on, every ten minutes.
  for (int minute = 1; minute <= 45; ++minute) {
    SendConsoleLog("@" + std::to_string(minute));
    Pass(minute == 1 ? 55s : 60s);
  }
  EXPECT_THAT(MarkersWith("LUsrs: root,alice"), ElementsAre(11, 21, 31, 41));
  EXPECT_EQ(testing::StoredInt("FTI"), 10);
}

TEST_F(ServiceTimersTest, AfterTheStopNoTimerRuns) {
  ASSERT_TRUE(Start());
  Pass(4s);
  ASSERT_TRUE(FilterOn);
  const int port = service_.IdUDPServer1.Port();
  EXPECT_TRUE(service_.IdUDPServer1.Active());
  EXPECT_NE(port, 0);
  Stop();
  EXPECT_FALSE(service_.IdUDPServer1.Active());

  Drain(console_);
  testing::StoreBool("RLD", true);
  testing::StoreBool("BLKON", false);
  testing::StoreText("CountryList", "de");
  testing::StoreText("MSTTM", std::string(168, '0'));
  Pass(2h);
  EXPECT_TRUE(testing::StoredBool("RLD"));
  EXPECT_TRUE(FilterOn);
  EXPECT_EQ(FilterServiceSettings.CountryList(), "");
  EXPECT_EQ(FilterServiceSettings.MSTTM(), std::string(168, '1'));
  EXPECT_THAT(Drain(console_), IsEmpty());
}

}  // namespace
}  // namespace morvane
