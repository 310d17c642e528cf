// The filter service as a program: talvofsv, installed from a program folder of its own under a
// private machine root, started and stopped through its command line and the service manager.
// No packet-filter driver for this machine exists yet, so the start must fail as the service
// says it does: ten attempts a second apart, then "Could not start filter.".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "filtersvc/dns/ServiceLookups.h"
#include "filtersvc/tests/FilterServiceMachine.h"
#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using platform::testing::DnsRecord;
using platform::testing::ProgramResult;
using platform::testing::ReadFile;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using platform::testing::kQueryNotInstalled;
using platform::testing::kQueryStopped;

class TalvofsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    std::filesystem::create_directories(appDir_);
    for (const char* program : {"talvofsv", "talvosup"}) {
      std::filesystem::copy_file(platform::testing::ProgramPath(program), appDir_ + program);
    }
    root_.WriteFile("opt/morvane/#QV.txt", "");
  }

  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  const std::string appDir_ = root_.Path() + "opt/morvane/";
  const platform::testing::ServiceProgram service_{
      appDir_ + "talvofsv", "TALVOFSV", {{"TMPDIR", root_.Path() + "tmp/"}}};
};

TEST_F(TalvofsvTest, WithoutAPacketFilterDriverTheStartFailsAfterTenAttempts) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "DNS on port 53: tools/isolated";
  platform::testing::UdpReceiver activity, console, qx;
  platform::testing::DnsResponder dns;
  dns.Set(FilteringDnsHost, {DnsRecord::A(dns.Address())});
  dns.Set(RedirectTestHost, {DnsRecord::A("192.0.2.80")});
  root_.WriteFile("etc/resolv.conf", "nameserver " + dns.Address() + "\n");
  root_.WriteFile("tmp/.keep", "");
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");  // console on
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                  Variant(EncodeScrambledInt(activity.Port())));
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "CPort",
                  Variant(EncodeScrambledInt(console.Port())));
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "QXPort",
                  Variant(EncodeScrambledInt(qx.Port())));
  testing::StoreBool("LOGRC", false);
  testing::StoreInt("NetWaitTime", 1);
  testing::StoreBase64("RDDNSSVR4", "");

  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  ProgramResult install = service_.Run({"/install"});
  EXPECT_EQ(install.exitCode, 0);
  EXPECT_EQ(install.output + install.errors, "");
  platform::ServiceConfig config;
  ASSERT_EQ(platform::ServiceManager::QueryServiceConfig("TALVOFSV", config),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, "TALVO Filter Service");
  EXPECT_EQ(config.description, "TALVO Filter Service");
  EXPECT_EQ(config.imagePath, appDir_ + "talvofsv");
  EXPECT_THAT(config.dependencies, ElementsAre("Tcpip"));
  EXPECT_EQ(config.startType, platform::ServiceStartType::Auto);
  std::optional<std::string> registering = console.Receive();
  ASSERT_TRUE(registering);
  EXPECT_EQ(testing::DatagramText(*registering),
            "Registering driver: " + platform::SystemPaths::DriversDir() + "qvnf64.sys");
  EXPECT_EQ(service_.Query(), kQueryStopped);

  // The manager waits ten seconds for "running", which never comes.
  const auto begin = std::chrono::steady_clock::now();
  ProgramResult start = service_.Run({"/start"});
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_EQ(start.output + start.errors, "") << "a failed command shows no message";
  std::vector<std::string> lines;
  while (lines.empty() || lines.back() != "(System) Could not start filter.") {
    std::optional<std::string> datagram = activity.Receive(20s);
    ASSERT_TRUE(datagram) << ::testing::PrintToString(lines);
    lines.push_back(testing::DatagramText(*datagram));
  }
  const auto took = std::chrono::steady_clock::now() - begin;

  ASSERT_EQ(lines.size(), 42u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], StartsWith("(System) Filter started - "));
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + 1 + attempt * 4, lines.begin() + 5 + attempt * 4),
        ElementsAre("(System) Starting filter...", "(System) Initializing protocol filters",
                    "(System) Init 64 driver", "(System) Driver init error: FAIL"));
  }
  EXPECT_GE(took, 10s) << "a second after each of the ten attempts";

  // Reported once the start handler has returned, after its last lines.
  EXPECT_TRUE(service_.WaitForQuery(kQueryStopped));

  std::vector<std::string> debug = testing::DebugLines();
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.back(), "Could not start filter, could not bind to driver.");
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "Driver init error: FAIL"), 10);
  std::vector<std::string> consoleLines = testing::Drain(console);
  ASSERT_FALSE(consoleLines.empty());
  EXPECT_EQ(consoleLines.back(), "Could not start filter, could not bind to driver.");

  EXPECT_FALSE(std::filesystem::exists(platform::SystemPaths::EventLogFile()))
      << ReadFile(platform::SystemPaths::EventLogFile());

  EXPECT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
}

TEST_F(TalvofsvTest, AStopWhileTheStartWaitsForTheNetworkEndsTheStart) {
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "reports: tools/isolated";
  // No resolv.conf under this root: the start waits for a DNS server, a second an attempt.
  platform::testing::UdpReceiver activity;
  root_.WriteFile("tmp/.keep", "");
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "LPort",
                  Variant(EncodeScrambledInt(activity.Port())));
  testing::StoreBool("LOGRC", false);
  testing::StoreInt("NetWaitTime", 3600);
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  ASSERT_EQ(service_.Run({"/start", "/nowait"}).exitCode, 0);
  auto attempts = [] {
    const std::vector<std::string> debug = testing::DebugLines();
    return std::count(debug.begin(), debug.end(), "Obtaining network info.");
  };
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return attempts() >= 2; }));

  ProgramResult stop = service_.Run({"/stop"});
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryStopped);
  // The start went no further than its wait, and the stop ran whole, in its order.
  EXPECT_THAT(testing::Drain(activity),
              ElementsAre("(System) TALVO service stopping.", "(System) TALVO service stopped."));
  const std::vector<std::string> debug = testing::DebugLines();
  EXPECT_EQ(debug.back(), "Obtaining network info.");
  EXPECT_FALSE(std::filesystem::exists(platform::SystemPaths::EventLogFile()))
      << ReadFile(platform::SystemPaths::EventLogFile());
}

TEST_F(TalvofsvTest, HelpShowsTheUsageAndConfigDoesNothing) {
  ProgramResult usage = service_.Run({"/HELP"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_THAT(usage.output, StartsWith("TALVOFSV\nTALVOFSV, Copyright (c) Kelderan\n\nUsage:\n"
                                       "  talvofsv [command] [command] ... [command]\n"
                                       "  Control the TALVO Filter Service service\n"));
  for (const char* quiet : {"-config", "/Monitor"}) {
    SCOPED_TRACE(quiet);
    ProgramResult result = service_.Run({quiet, "/install"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output + result.errors, "");
  }
  EXPECT_EQ(service_.Run({"/query"}).output,
            "TALVO Filter Service\nTALVO Filter Service is not installed\n");
  EXPECT_EQ(service_.Query(), kQueryNotInstalled) << "config and monitor installed nothing";
}

}  // namespace
}  // namespace morvane
