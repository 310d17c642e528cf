// The service command line through the real program: the test service talvotsv under a private
// machine root, controlled as the control panel and an administrator control it.
#include "foundation/ServiceCommandLine.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ServiceManager.h"
#include "platform/ServiceRunRecord.h"
#include "platform/SystemPaths.h"
#include "platform/testing/ReadOnlyFolder.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::testing::ProgramResult;
using platform::testing::ReadFile;

using platform::testing::kQueryNotInstalled;
using platform::testing::kQueryRunning;
using platform::testing::kQueryStarting;
using platform::testing::kQueryStopped;
using platform::testing::kQueryStopping;

// cleanup_ is declared after root_, so it is destroyed first and can end what a test left running
// while the private root still exists. service_ runs the test service program under that root.
class ServiceCommandLineTest : public ::testing::Test {
 protected:
  // Writes the test service's config, which steers its hooks; the lines used here are
  // install=veto, start=hang, startSteps, stopDelayMs and errors=message.
  void Steer(const std::string& config) { root_.WriteFile("etc/talvotsv.conf", config); }
  // The service writes one line per hook it runs, with its process id on Start, Timer and Stop.
  std::string Trace() { return ReadFile(root_.Path() + "var/log/talvotsv.log"); }

  platform::testing::TempRoot root_;
  platform::testing::ServiceCleanup cleanup_;
  platform::testing::ServiceProgram service_{"talvotsv", "TALVOTSV"};
};

TEST_F(ServiceCommandLineTest, InstallStartQueryStopUninstall) {
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  // Install prints nothing, exits 0 and leaves the service registered but stopped.
  ProgramResult install = service_.Run({"/install"});
  EXPECT_EQ(install.exitCode, 0);
  EXPECT_EQ(install.output, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);
  platform::ServiceConfig config;
  ASSERT_EQ(platform::ServiceManager::QueryServiceConfig("TALVOTSV", config),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, "TALVO Test Service");
  // The registration carries the display name, and the program's own path as the image to run.
  EXPECT_EQ(config.imagePath, platform::testing::ProgramPath("talvotsv"));

  EXPECT_EQ(service_.Run({"/start"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryRunning);
  ProgramResult query = service_.Run({"/query"});
  // /query prints the display name as a title line, then the status line.
  EXPECT_EQ(query.output, "TALVO Test Service\nTALVO Test Service is running\n");
  // The service's timer runs on its thread before the stop; on a busy machine the stop could
  // otherwise come first.
  EXPECT_TRUE(platform::testing::WaitUntil([&] {
    return Trace().find("Timer ") != std::string::npos;
  })) << Trace();

  EXPECT_EQ(service_.Run({"/stop"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryStopped);
  EXPECT_EQ(service_.Run({"/uninstall"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);

  // The pid is the text after "Start " up to its newline: a trace line Start 4321 gives 4321.
  std::string pid = Trace().substr(Trace().find("Start ") + 6);
  pid = pid.substr(0, pid.find('\n'));
  // The whole trace shows each hook once, in order, with Start, Timer and Stop coming from one
  // process.
  EXPECT_EQ(Trace(), "BeforeInstall\nAfterInstall\nStart " + pid + "\nTimer " + pid + "\nStop " +
                         pid + "\nBeforeUninstall\nAfterUninstall\n");
}

TEST_F(ServiceCommandLineTest, InstallAndStartInOneRunInThatOrder) {
  // A dash works like a slash, and the words run in the order given.
  EXPECT_EQ(service_.Run({"-install", "-start"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryRunning);
  // rfind with position 0 tests that the trace begins with the install hooks followed by Start.
  EXPECT_EQ(Trace().rfind("BeforeInstall\nAfterInstall\nStart ", 0), 0u) << Trace();
}

TEST_F(ServiceCommandLineTest, StartInstallsAMissingService) {
  // Start on a service that is not installed installs it first.
  EXPECT_EQ(service_.Run({"/start"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryRunning);
}

TEST_F(ServiceCommandLineTest, InstallOnAnInstalledServiceStillCallsAfterInstall) {
  EXPECT_EQ(service_.Run({"/install"}).exitCode, 0);
  EXPECT_EQ(service_.Run({"/install"}).exitCode, 0);
  // A second install exits 0 and runs both hooks again.
  EXPECT_EQ(Trace(), "BeforeInstall\nAfterInstall\nBeforeInstall\nAfterInstall\n");
}

TEST_F(ServiceCommandLineTest, VetoedInstallInstallsNothing) {
  Steer("install=veto\n");
  // A veto in BeforeInstall still exits 0, but nothing is installed and AfterInstall never runs.
  EXPECT_EQ(service_.Run({"/install"}).exitCode, 0);
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  EXPECT_EQ(Trace(), "BeforeInstall\n");
}

TEST_F(ServiceCommandLineTest, StopOfAMissingServiceSucceeds) {
  ProgramResult stop = service_.Run({"/stop"});
  // Stopping a service that is not installed is not an error and prints nothing.
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(stop.output, "");
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
}

TEST_F(ServiceCommandLineTest, WordWithoutSlashIsIgnoredAndTheServiceRunFailsOutsideTheManager) {
  ProgramResult start = service_.Run({"start"});
  // start without a slash or dash is no command, so the program goes on to run as the service
  // itself, which fails outside the service manager; no hook ran.
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_EQ(start.output, "");
  EXPECT_EQ(start.errors, "The service process could not connect to the service controller.\n");
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
  EXPECT_EQ(Trace(), "");
}

TEST_F(ServiceCommandLineTest, QueryAloneShowsTheBoxAndGoesOnToRunTheService) {
  service_.Run({"/install"});
  ProgramResult query = service_.Run({"/query"});
  EXPECT_EQ(query.output, "TALVO Test Service\nTALVO Test Service is stopped\n");
  // After printing the status, /query also runs the program as the service, which fails here with
  // exit code 1.
  EXPECT_EQ(query.exitCode, 1);
  EXPECT_NE(query.errors.find("could not connect to the service controller"), std::string::npos);
}

TEST_F(ServiceCommandLineTest, UsageBox) {
  // The blanks after "/install [...]" and after "/restart" belong to the expected text.
  const std::string usage =
      "TALVOTSV\n"
      "TALVOTSV, Copyright (c) Kelderan\n"
      "\n"
      "Usage:\n"
      "  talvotsv [command] [command] ... [command]\n"
      "  Control the TALVO Test Service service\n"
      "\n"
      "  [command] is one of\n"
      "    /install [/user:username /password:pwd] \n"
      "      Install the service [under the specified account]\n"
      "    /uninstall\n"
      "      Uninstall the service\n"
      "    /start\n"
      "      Start the service\n"
      "    /stop\n"
      "      Stop the service\n"
      "    /restart \n"
      "      Restart the service\n"
      "    /query\n"
      "      Query the service status\n"
      "\n"
      "  Generic modifiers - affect all switches on the command line\n"
      "    /silent\n"
      "      No error messages are produced, errorlevel is set instead\n"
      "      Applies to: /install /start /query /stop /restart /uninstall\n"
      "    /nowait\n"
      "      Don't wait for the operation to finish\n"
      "      Applies to: /start /stop /restart\n"
      "\n"
      "  talvotsv /help\n"
      "  Display this help message\n";
  for (const char* help : {"/help", "-HELP", "/?"}) {
    // The usage box wins over every command.
    ProgramResult result = service_.Run({"/install", help});
    EXPECT_EQ(result.exitCode, 0) << help;
    EXPECT_EQ(result.output, usage) << help;
  }
  // The /install before the help word was not carried out.
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
}

TEST_F(ServiceCommandLineTest, ConfigAndMonitorDoNothing) {
  for (const char* word : {"/config", "-monitor"}) {
    ProgramResult result = service_.Run({"/install", word});
    EXPECT_EQ(result.exitCode, 0) << word;
    // /config and -monitor exit 0 without output, and the /install before them is not carried out
    // either.
    EXPECT_EQ(result.output + result.errors, "") << word;
  }
  EXPECT_EQ(service_.Query(), kQueryNotInstalled);
}

TEST_F(ServiceCommandLineTest, RestartWaitsForTheStopAndTheStart) {
  Steer("stopDelayMs=1500\n");
  ASSERT_EQ(service_.Run({"/install", "/start"}).exitCode, 0);
  pid_t before = service_.ServicePid();
  ProgramResult restart = service_.Run({"/restart"});
  EXPECT_EQ(restart.exitCode, 0);
  // With the stop held for 1.5 s, the elapsed time shows /restart waited for it, and the new pid
  // below shows it waited for the start too.
  EXPECT_GE(restart.elapsed, 1500ms);
  EXPECT_EQ(service_.Query(), kQueryRunning);
  EXPECT_NE(service_.ServicePid(), before);
  EXPECT_NE(Trace().find("Stop " + std::to_string(before)), std::string::npos);
}

TEST_F(ServiceCommandLineTest, RestartWithNowaitWaitsForNeither) {
  // A stop far longer than any restart takes, however busy the machine: the cleanup ends it.
  Steer("stopDelayMs=60000\n");
  ASSERT_EQ(service_.Run({"/install", "/start"}).exitCode, 0);
  pid_t before = service_.ServicePid();
  // The modifier is matched ignoring case.
  ProgramResult restart = service_.Run({"/restart", "-NOWAIT"});
  EXPECT_EQ(restart.exitCode, 0);
  // The stop reached the service, which is still busy stopping: the restart did not wait for it,
  // however long the restart itself took on a busy machine.
  EXPECT_TRUE(service_.WaitForQuery(kQueryStopping));
  EXPECT_NE(Trace().find("Stop " + std::to_string(before)), std::string::npos);
}

TEST_F(ServiceCommandLineTest, KilledServiceIsRestartedBySupervisor) {
  ASSERT_EQ(service_.Run({"/install", "/start"}).exitCode, 0);
  pid_t before = service_.ServicePid();
  ASSERT_GT(before, 0);
  // Killed this way, the service cannot report a stop; what brings it back is the supervisor,
  // which runs it under a new pid.
  ASSERT_EQ(::kill(before, SIGKILL), 0);
  EXPECT_TRUE(service_.WaitForQuery(kQueryRunning));
  EXPECT_NE(service_.ServicePid(), before);
  // The event log records the unexpected end with a count of one and a restart after 0 ms.
  EXPECT_NE(ReadFile(platform::SystemPaths::EventLogFile())
                .find("The TALVO Test Service service terminated unexpectedly.  It has done this 1 "
                      "time(s).  The following corrective action will be taken in 0 "
                      "milliseconds: Restart the service."),
            std::string::npos);
}

TEST_F(ServiceCommandLineTest, StartOfAServiceThatNeverRunsFailsAfterTenSeconds) {
  // start=hang keeps the service from ever reporting running: /start gives up after ten seconds
  // with exit 1 and no message, and the service stays in the starting state.
  Steer("start=hang\n");
  ProgramResult start = service_.Run({"/install", "/start"});
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_EQ(start.output + start.errors, "");
  EXPECT_GE(start.elapsed, 10s);
  EXPECT_LT(start.elapsed, 30s) << "not much later, even on a busy machine";
  EXPECT_EQ(service_.Query(), kQueryStarting);
}

TEST_F(ServiceCommandLineTest, AStartLongerThanTenSecondsThatKeepsReportingProgressSucceeds) {
  // Twelve progress steps stretch the start past ten seconds, yet the steady progress keeps /start
  // waiting until it succeeds.
  Steer("startSteps=12\n");
  ProgramResult start = service_.Run({"/install", "/start"});
  EXPECT_EQ(start.exitCode, 0);
  EXPECT_EQ(start.output + start.errors, "");
  EXPECT_EQ(service_.Query(), kQueryRunning);
}

TEST_F(ServiceCommandLineTest, CommandErrorsAsTheProgramChose) {
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  // A disabled start type makes every /start below fail.
  ASSERT_EQ(platform::ServiceManager::ChangeServiceStartType("TALVOTSV",
                                                             platform::ServiceStartType::Disabled),
            platform::ERROR_SUCCESS);
  // The filter service's way: exit code 1, no message.
  ProgramResult quiet = service_.Run({"/start"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.output, "");

  // The update and log services' way: a box unless "silent".
  Steer("errors=message\n");
  ProgramResult shown = service_.Run({"/start"});
  // In message mode the failure is shown and the exit code is 0; /silent instead hides the message
  // and gives 1.
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.output,
            "TALVO Test Service\nThe service cannot be started, either because it is disabled or "
            "because it has no enabled devices associated with it.\n");
  ProgramResult silent = service_.Run({"/start", "/silent"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.output, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);
}

TEST_F(ServiceCommandLineTest, ARunningServiceIsQueriedAndStoppedWhenTheRegistryIsDamaged) {
  ASSERT_EQ(service_.Run({"/install", "/start"}).exitCode, 0);
  const std::string registry = platform::SystemPaths::RegistryFile();
  // The -wal and -shm companion files are removed, then the store file itself is overwritten with
  // 8192 bytes of x.
  for (const char* companion : {"-wal", "-shm"}) std::filesystem::remove(registry + companion);
  // WriteFile takes a path below the root, so the root's prefix is cut from the full registry
  // path.
  root_.WriteFile(registry.substr(root_.Path().size()), std::string(8192, 'x'));
  Steer("errors=message\n");

  // The run state still knows the service.
  EXPECT_EQ(service_.Query(), kQueryRunning);
  ProgramResult stop = service_.Run({"/stop"});
  // Stop works from the run state alone and succeeds silently.
  EXPECT_EQ(stop.exitCode, 0);
  EXPECT_EQ(stop.output, "");
  EXPECT_EQ(service_.Query(), kQueryStopped);

  // What needs the registration says what is wrong.
  const std::string damaged = "TALVO Test Service\nThe settings store (registry) is damaged.\n";
  // errors=message makes both commands print what is wrong.
  EXPECT_EQ(service_.Run({"/start"}).output, damaged);
  EXPECT_EQ(service_.Run({"/uninstall"}).output, damaged);
  EXPECT_EQ(service_.Query(), kQueryStopped);
  // With the run record gone, nothing says whether the service exists, so /query reports the
  // damage rather than a missing service.
  std::filesystem::remove(platform::ServiceRunFile("TALVOTSV"));
  EXPECT_EQ(service_.Run({"/query"}).output, damaged)
      << "not known, but not known to be missing either";
}

// Each command line is a process of its own that writes to the store at its start: while the
// store cannot be written, the first failure is noted, and none after it.
TEST_F(ServiceCommandLineTest, AStoreThatCannotBeWrittenIsNotedOnceWhateverCommandLinesFail) {
  // Needs the isolated environment that allows bind mounts; elsewhere the test is skipped.
  if (std::getenv("MORVANE_ISOLATED") == nullptr) GTEST_SKIP() << "mounts: tools/isolated";
  ASSERT_EQ(service_.Run({"/install"}).exitCode, 0);
  // Read-only for every process from here: a bind mount leaves the writes of a handle opened
  // before it going through, which a read-only file system would not.
  const std::string registry = platform::SystemPaths::RegistryFile();
  platform::testing::ReadOnlyFolder readOnly(std::filesystem::path(registry).parent_path());
  // Without a read-only folder the test would prove nothing, so it stops here.
  ASSERT_TRUE(readOnly.ReadOnly());
  for (int round = 0; round < 3; ++round) {
    // Three rounds of three commands: nine processes, each meeting the read-only store.
    for (const char* command : {"/start", "/query", "/stop"}) service_.Run({command});
  }
  const std::string events = ReadFile(platform::SystemPaths::EventLogFile());
  const std::string note = "The registry database " + registry + " cannot be written";
  size_t notes = 0;
  // Counts every occurrence of the note; searching again from at + 1 moves the loop past each
  // match.
  for (size_t at = events.find(note); at != std::string::npos; at = events.find(note, at + 1)) {
    ++notes;
  }
  // One note for all nine runs.
  EXPECT_EQ(notes, 1u) << events;
}

}  // namespace
}  // namespace morvane
