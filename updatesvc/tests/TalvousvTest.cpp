// The update service as a service: its timer on the settable clock in this process, and
// talvousv as a program, installed, started, queried, stopped and uninstalled through its own
// command line under a private machine root, with its first pass against the test's server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ServiceManager.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/WaitUntil.h"
#include "updatesvc/tests/UpdateMachine.h"

namespace morvane::updatesvc::testing {
namespace {

using platform::testing::kQueryNotInstalled;
using platform::testing::kQueryRunning;
using platform::testing::kQueryStopped;
using platform::testing::ProgramResult;

// Runs the service module's timer in this process on the settable clock that UpdateMachine
// provides, with passes observed through the console lines it captures.
class UpdateTimerTest : public UpdateMachine {
 protected:
  // Counts passes by their opening console line; since a tick counted as 1 is followed by a count
  // of 0, each call sees only the lines that arrived after the previous call.
  int Passes() {
    const std::vector<std::string> lines = Console();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "Starting filter check..."));
  }
};

TEST_F(UpdateTimerTest, TheFirstPassComes15SecondsAfterTheStartThenEveryFiveMinutes) {
  // The start's first console line names the report server.
  EXPECT_EQ(Console(), std::vector<std::string>{"reports.kelderan.example"});
  // A stale value, so the check after Start shows that StartWork overwrote it with AppDir.
  StoreText("InstallPath", "elsewhere");
  Start();
  EXPECT_EQ(StoredText("InstallPath"), AppDir.Get());
  // 14 s and then 1 s bracket kFirstPassDelay of 15 s: no pass at 14 s, exactly one at 15 s.
  Pass(14s);
  EXPECT_EQ(Passes(), 0);
  Pass(1s);
  EXPECT_EQ(Passes(), 1);
  // After the first pass the timer runs every kPassInterval, 300 s: none 299 s later, one at 300
  // s.
  Pass(299s);
  EXPECT_EQ(Passes(), 0);
  Pass(1s);
  EXPECT_EQ(Passes(), 1);
  // A further full interval brings exactly one more pass, so ticks neither bunch nor get skipped.
  Pass(kPassInterval);
  EXPECT_EQ(Passes(), 1);
  // StopWork frees the timer, so a full interval later no pass runs.
  service_.StopWork();
  Pass(kPassInterval);
  EXPECT_EQ(Passes(), 0);
}

// Runs the real talvousv, copied with talvosup into a private application folder under a temporary
// root, and drives it only through its command line and the service manager.
class TalvousvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    std::filesystem::create_directories(appDir_);
    for (const char* program : {"talvousv", "talvosup"}) {
      std::filesystem::copy_file(platform::testing::ProgramPath(program), appDir_ + program);
    }
    // The empty #QV.txt beside the program is there for the pass's product detection; the later
    // User-Agent check expects the QV product.
    root_.WriteFile("opt/morvane/#QV.txt", "");
  }

  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  // Declared after root_ because members are built in declaration order: appDir_ and service_ read
  // root_ in their initializers.
  const std::string appDir_ = root_.Path() + "opt/morvane/";
  const platform::testing::ServiceProgram service_{appDir_ + "talvousv", "TALVOUSV"};
};

TEST_F(TalvousvTest, InstalledStartedUpdatedStoppedAndUninstalledByItsCommandLine) {
  HttpFileServer server;
  // ip58.dat is served as a raw country database and every other file encoded, since a data file
  // is taken only when it decodes to text with no zero byte.
  for (const std::string& name : kParentalLists) {
    server.Put(name, name == "ip58.dat" ? CountryDatabase() : EncodeDataBytes(ListText(name)));
  }
  server.Put("QVCfgs.dat", EncodeDataBytes(ListText("QVCfgs.dat")));
  platform::testing::UdpReceiver console;
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");
  // The console lines below are read from this receiver, whose port CPort holds in scrambled form;
  // UDS points the pass at the test server instead of the maker's host.
  StoreText("CPort", EncodeScrambledInt(console.Port()));
  StoreText("UDS", server.Host());

  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  ProgramResult install = service_.Run({"/install"});
  EXPECT_EQ(install.exitCode, 0);
  EXPECT_EQ(install.output + install.errors, "");
  platform::ServiceConfig config;
  ASSERT_EQ(platform::ServiceManager::QueryServiceConfig("TALVOUSV", config),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, "TALVO Update Service");
  EXPECT_EQ(config.description, "TALVO Update Service");
  EXPECT_EQ(config.imagePath, appDir_ + "talvousv");
  platform::FailureActions actions;
  ASSERT_EQ(platform::ServiceManager::QueryFailureActions("TALVOUSV", actions),
            platform::ERROR_SUCCESS);
  // A single failure action: restart with no delay.
  EXPECT_EQ(actions.actions,
            (std::vector<platform::ScAction>{{platform::ScActionType::Restart, 0}}));

  EXPECT_EQ(service_.Run({"/start"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryRunning);
  EXPECT_EQ(service_.Run({"/query"}).output,
            "TALVO Update Service\nTALVO Update Service is running\n");
  // The stored InstallPath keeps appDir_'s trailing slash.
  EXPECT_EQ(StoredText("InstallPath"), appDir_);

  // The first pass, 15 s after the start, fetches everything and tells the filter service.
  EXPECT_TRUE(platform::testing::WaitUntil(
      [] {
        // RLD is raised only after the pass's downloads, so its appearance within 60 s marks the
        // end of the first pass.
        return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RLD", Variant(false))
            .AsBoolean();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(DecodeDataBytes(platform::testing::ReadFile(FiltDir.Get() + "QVAdult.dat")),
            ListText("QVAdult.dat"));
  EXPECT_EQ(platform::testing::ReadFile(root_.Path() + "var/lib/talvo/tmp/ip58.tmp"), CountryDatabase());
  // Every run of the program names the report server first: the commands' runs and the
  // service's own; then comes the pass.
  std::vector<std::string> lines;
  // Collects datagrams until 300 ms pass with none; each one arrives gzip-compressed.
  while (std::optional<std::string> datagram = console.Receive(std::chrono::milliseconds(300))) {
    lines.push_back(GzipDecompress(*datagram));
  }
  const auto pass = std::find(lines.begin(), lines.end(), "Starting filter check...");
  // The pass's first line must not open the capture, because the report-server line that every run
  // writes comes right before it.
  ASSERT_NE(pass, lines.begin());
  ASSERT_NE(pass, lines.end());
  EXPECT_EQ(pass[-1], "reports.kelderan.example");
  EXPECT_EQ(pass[1], "Morvane Installed");
  // The country database is the last file stamped, so its line ends the capture.
  EXPECT_EQ(lines.back(), "Updated " + FiltDir.Get() + "ip58.dat");
  EXPECT_THAT(server.Requests().front().userAgent, ::testing::StartsWith("TALVO-QV v20.10.5 "));

  ProgramResult stop = service_.Run({"/stop"});
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(stop.output + stop.errors, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  // One stop is recorded, from the /stop command.
  EXPECT_EQ(service_.EventLogWithStopsMarked(), "stop\n");
}

// The first pass's first download hangs on a server that answers nothing or a byte a second;
// the stop ends it and the service stops within the command's wait.
TEST_F(TalvousvTest, StopsWhileADownloadHangs) {
  // Installed once; each fault then gets its own start and stop.
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  for (const HttpFileServer::Fault fault :
       {HttpFileServer::Fault::kSilent, HttpFileServer::Fault::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(fault));
    HttpFileServer server;
    server.Put("QVCfgs.dat", std::string(1000, 'x'));
    server.Fail("QVCfgs.dat", fault);
    StoreText("UDS", server.Host());
    ASSERT_EQ(service_.Run({"/start"}).exitCode, 0);
    // Waits for the first request so that the stop lands while the download hangs.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return !server.Requests().empty(); },
                                             std::chrono::seconds(60)));

    ProgramResult stop = service_.Run({"/stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.output + stop.errors, "");
    EXPECT_EQ(service_.Query(), kQueryStopped);
    // Only the configuration file was asked for: once stopping, the pass skips the rest of its
    // downloads.
    EXPECT_EQ(server.Paths(), std::vector<std::string>{"/QVCfgs.dat"});
  }
  // One stop entry for each fault's round.
  EXPECT_EQ(service_.EventLogWithStopsMarked(), "stop\nstop\n");
}

TEST_F(TalvousvTest, BoxesCarryTheUpdateServicesNames) {
  ProgramResult usage = service_.Run({"/help"});
  EXPECT_EQ(usage.exitCode, 0);
  // rfind from position 0 returning 0 means the usage text begins with this block.
  EXPECT_EQ(usage.output.rfind("TALVOUSV\nTALVOUSV, Copyright (c) Kelderan\n\nUsage:\n"
                               "  talvousv [command] [command] ... [command]\n"
                               "  Control the TALVO Update Service service\n",
                               0),
            0u)
      << usage.output;
  // With /config or -monitor first, the whole run does nothing, /install included, as the
  // not-installed query afterwards shows.
  for (const char* nothing : {"/config", "-monitor"}) {
    ProgramResult result = service_.Run({nothing, "/install"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output + result.errors, "");
  }
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  EXPECT_EQ(service_.Run({"/query"}).output,
            "TALVO Update Service\nTALVO Update Service is not installed\n");
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  ASSERT_EQ(platform::ServiceManager::ChangeServiceStartType("TALVOUSV",
                                                             platform::ServiceStartType::Disabled),
            platform::ERROR_SUCCESS);
  ProgramResult shown = service_.Run({"/start"});
  EXPECT_EQ(shown.exitCode, 0);
  // Unless the run is silent, a start refused by a disabled service prints the system's message
  // with exit code 0.
  EXPECT_EQ(shown.output,
            "TALVO Update Service\nThe service cannot be started, either because it is disabled "
            "or because it has no enabled devices associated with it.\n");
  ProgramResult silent = service_.Run({"/start", "/silent"});
  // With /silent the same refusal prints nothing and exits with 1.
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.output, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);
}

}  // namespace
}  // namespace morvane::updatesvc::testing
