/*
 * Checks the service helpers: tick-counter timeouts, state names, command-line switch parsing, and
 * installing, starting, stopping and uninstalling services through the platform service manager.
 * The fixture gives every test its own TempRoot and ServiceCleanup. The last test drives the
 * separate talvotsv program through its config file.
 */
#include "foundation/ZqSvCom.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/ServiceManager.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::Clock::SetTickCount;
using platform::testing::RunProgram;

// Members are constructed before each test body in declaration order and destroyed after it in
// reverse order.
class ZqSvComTest : public ::testing::Test {
 protected:
  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
};

TEST_F(ZqSvComTest, WaitTimedOutCountsAWrappedTickCounterOnce) {
  struct Case {
    uint32_t start;
    uint32_t now;
    bool timedOut;
  };
  // Elapsed time is now minus start in unsigned 32-bit arithmetic, so a wrap is counted once. 9000
  // ms has not timed out, while 10501 ms and 11000 ms have. From 0xFFFFF000 to 0x2000 is 0x3000 =
  // 12288 ms.
  const Case cases[] = {
      {1000, 1000, false},
      {1000, 10000, false},
      {1000, 12000, true},
      // Wrapped past 2^32: 0x1000 + 0x1000 ms have passed.
      {0xFFFFF000u, 0x00001000u, false},
      {0xFFFFF000u, 0x00002000u, true},
      {0xFFFFFFFFu, 10500, true},
  };
  for (const Case& c : cases) {
    // Sets the platform tick counter that WaitTimedOut reads as now.
    SetTickCount(c.now);
    // The counter runs on from the value set; the cases leave 500 ms to spare.
    EXPECT_EQ(WaitTimedOut(c.start), c.timedOut) << c.start << " -> " << c.now;
  }
}

TEST_F(ZqSvComTest, StateNamesFollowTheStates) {
  EXPECT_EQ(ServiceStateNames[static_cast<int>(TServiceState::ssNotInstalled)], "not installed");
  EXPECT_EQ(ServiceStateNames[static_cast<int>(TServiceState::ssStopped)], "stopped");
  EXPECT_EQ(ServiceStateNames[static_cast<int>(TServiceState::ssRunning)], "running");
  EXPECT_EQ(ServiceStateNames[static_cast<int>(TServiceState::ssPaused)], "paused");
}

TEST_F(ZqSvComTest, SwitchIsDashOrSlashThenTheNameThenNothingColonOrEquals) {
  struct Case {
    std::vector<std::string> params;
    bool found;
  };
  // A switch must start with a single dash or slash and match the name without regard to case. It
  // must then end, or go on with a colon or equals sign. Any element of the list may match.
  const Case cases[] = {
      {{"/silent"}, true},           {{"-SILENT"}, true},
      {{"/start", "/Silent"}, true}, {{"/silent:yes"}, true},
      {{"-silent=1"}, true},         {{"silent"}, false},
      {{"/silently"}, false},        {{"/start/silent"}, false},
      {{"//silent"}, false},         {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindCmdLineSwitch(c.params, "silent"), c.found)
        << (c.params.empty() ? "" : c.params.back());
  }
  // Names need not be letters: "?" matches after a dash.
  EXPECT_TRUE(FindCmdLineSwitch({"-?"}, "?"));
}

TEST_F(ZqSvComTest, MissingServiceQueriesAsNotInstalledAndStopsWithoutError) {
  // A missing service queries as not installed, and stopping it is accepted quietly. Starting it
  // raises OSError.
  EXPECT_EQ(ServiceQueryStateByName("TALVOTSV"), TServiceState::ssNotInstalled);
  EXPECT_NO_THROW(ServiceStopByName("TALVOTSV", true));
  EXPECT_THROW(ServiceStartByName(nullptr, "TALVOTSV", false), platform::OSError);
}

TEST_F(ZqSvComTest, InstallSetsTheRestartActionAndHonoursTheVeto) {
  platform::ServiceModule module("Component");
  module.ServiceName = "TalvoInstall";
  int afterInstall = 0;
  bool veto = true;
  // BeforeInstall clears the flag to veto; then nothing is installed and AfterInstall does not
  // run.
  module.BeforeInstall = [&](bool& install) { install = !veto; };
  module.AfterInstall = [&] { ++afterInstall; };

  ServiceInstall(module, true);
  EXPECT_FALSE(platform::ServiceManager::ServiceExists("TalvoInstall"));
  EXPECT_EQ(afterInstall, 0);

  veto = false;
  ServiceInstall(module, true);
  platform::FailureActions actions;
  ASSERT_EQ(platform::ServiceManager::QueryFailureActions("TalvoInstall", actions),
            platform::ERROR_SUCCESS);
  // A successful install leaves a single restart failure action on the service.
  EXPECT_EQ(actions, (platform::FailureActions{0, {{platform::ScActionType::Restart, 0}}}));
  // Installed already: not installed again, AfterInstall all the same.
  ServiceInstall(module, true);
  // Two calls got past the veto, the second on a service already installed, so AfterInstall ran
  // twice.
  EXPECT_EQ(afterInstall, 2);

  int afterUninstall = 0;
  module.AfterUninstall = [&] { ++afterUninstall; };
  // The uninstall veto works the same way, and a null BeforeUninstall lets the uninstall go ahead.
  module.BeforeUninstall = [&](bool& uninstall) { uninstall = false; };
  ServiceUninstall(module);
  EXPECT_TRUE(platform::ServiceManager::ServiceExists("TalvoInstall"));
  EXPECT_EQ(afterUninstall, 0);
  module.BeforeUninstall = nullptr;
  ServiceUninstall(module);
  EXPECT_FALSE(platform::ServiceManager::ServiceExists("TalvoInstall"));
  EXPECT_EQ(afterUninstall, 1);
}

TEST_F(ZqSvComTest, StartThatNeverReachesRunningFailsWhenTheWaitRunsOut) {
  // With start=hang the test service's start handler never returns.
  root_.WriteFile("etc/talvotsv.conf", "start=hang\n");
  ASSERT_EQ(RunProgram("talvotsv", {"/install"}).exitCode, 0);

  // The tick counter keeps jumping past the 10 s limit, so the wait ends soon after it began.
  std::atomic<bool> waiting{true};
  // Advancing the clock 11 s every 200 ms lets each check of the wait see the limit passed, so the
  // test ends in well under 5 s of real time.
  std::thread clock([&] {
    while (waiting) {
      std::this_thread::sleep_for(200ms);
      platform::Clock::Advance(11s);
    }
  });
  auto begun = std::chrono::steady_clock::now();
  try {
    ServiceStartByName(nullptr, "TALVOTSV", true);
    ADD_FAILURE() << "the start succeeded";
  } catch (const EZqSvCom& error) {
    EXPECT_STREQ(error.what(), "Failed to start service.");
  }
  waiting = false;
  clock.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  // The service is left in the starting state, because its start handler never returns.
  EXPECT_EQ(ServiceQueryStateByName("TALVOTSV"), TServiceState::ssStarting);
}

}  // namespace
}  // namespace morvane
