#include "platform/ServiceManager.h"

#include <signal.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/ServiceModule.h"
#include "platform/ServiceRunRecord.h"
#include "platform/SystemPaths.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/WaitUntil.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WaitUntil;

// ROOT/etc/platformsvc.conf steers the service this test program runs when the manager starts
// it: "fail" reports a failed start, "hang" never finishes the start, "throw" runs a timer whose
// handler throws. Each service writes "started NAME" and "stopped NAME" to ROOT/platformsvc.log.
std::string Steering() {
  std::ifstream in(SystemPaths::SystemEtcDir() + "platformsvc.conf");
  std::string word;
  in >> word;
  return word;
}

void Trace(const std::string& line) {
  std::ofstream(SystemPaths::Root() + "platformsvc.log", std::ios::app) << line << "\n";
}

// When the manager runs this program as a service, it is that service and runs no test.
const bool kRunAsService = [] {
  const char* name = std::getenv(kServiceEnvironmentVariable);
  if (name == nullptr) return false;
  static ServiceModule module("PlatformTestService");
  module.ServiceName = name;
  static std::unique_ptr<asio::steady_timer> timer;
  std::string steering = Steering();
  module.OnStart = [steering, serviceName = std::string(name)](bool& started) {
    if (steering == "hang") {
      for (;;) std::this_thread::sleep_for(1s);
    }
    if (steering == "fail") {
      started = false;
      return;
    }
    if (steering == "throw") {
      timer = std::make_unique<asio::steady_timer>(module.IoContext(), 10ms);
      timer->async_wait([](const std::error_code&) { throw std::runtime_error("timer failed"); });
    }
    Trace("started " + serviceName);
  };
  module.OnStop = [serviceName = std::string(name)](bool&) {
    timer.reset();
    Trace("stopped " + serviceName);
  };
  std::exit(module.Run() == ERROR_SUCCESS ? 0 : 1);
}();

ServiceConfig TestService(const std::string& name) {
  ServiceConfig config;
  config.serviceName = name;
  config.displayName = name + " display";
  config.imagePath = SystemPaths::AppExe();
  config.startType = ServiceStartType::Demand;
  return config;
}

ServiceStatus Status(const std::string& name) {
  ServiceStatus status;
  EXPECT_EQ(ServiceManager::QueryServiceStatus(name, status), ERROR_SUCCESS);
  return status;
}

bool WaitForState(const std::string& name, ServiceState state) {
  return WaitUntil([&] { return Status(name).state == state; });
}

std::string EventLog() {
  return ReadFile(SystemPaths::EventLogFile());
}

// The date and time that begin an event-log entry, "yyyy-mm-dd hh:nn:ss".
std::string StampOf(const std::string& entry) {
  return entry.substr(0, 19);
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ServiceManager::OpenManager(ManagerAccess::Full), ERROR_SUCCESS);
  }
  void Steer(const std::string& word) { root_.WriteFile("etc/platformsvc.conf", word); }

  testing::TempRoot root_;
  testing::ServiceCleanup cleanup_;
};

TEST_F(ServiceManagerTest, RegistrationLivesInTheServicesKey) {
  ServiceConfig config = TestService("TalvoOne");
  config.dependencies = {"Tcpip", "TalvoTwo"};
  config.startType = ServiceStartType::Auto;
  ASSERT_EQ(ServiceManager::CreateService(config), ERROR_SUCCESS);

  Registry& registry = Registry::Machine();
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\TalvoOne";
  RegValue value;
  ASSERT_EQ(registry.ReadValue(RegRoot::LocalMachine, key, "DisplayName", value), RegStatus::Ok);
  EXPECT_EQ(value, RegValue::String("TalvoOne display"));
  ASSERT_EQ(registry.ReadValue(RegRoot::LocalMachine, key, "ImagePath", value), RegStatus::Ok);
  EXPECT_EQ(value, RegValue::String(SystemPaths::AppExe(), RegType::ExpandSz));
  ASSERT_EQ(registry.ReadValue(RegRoot::LocalMachine, key, "Start", value), RegStatus::Ok);
  EXPECT_EQ(value, RegValue::Dword(2));
  ASSERT_EQ(registry.ReadValue(RegRoot::LocalMachine, key, "DependOnService", value),
            RegStatus::Ok);
  EXPECT_EQ(value, RegValue::MultiString({"Tcpip", "TalvoTwo"}));
  ASSERT_EQ(registry.ReadValue(RegRoot::LocalMachine, key, "ObjectName", value), RegStatus::Ok);
  EXPECT_EQ(value, RegValue::String("LocalSystem"));

  // Names compare ignoring case, as the registry's do.
  EXPECT_EQ(ServiceManager::CreateService(TestService("TALVOONE")), ERROR_SERVICE_EXISTS);
  ServiceConfig read;
  ASSERT_EQ(ServiceManager::QueryServiceConfig("talvoone", read), ERROR_SUCCESS);
  EXPECT_EQ(read.serviceName, "TalvoOne");
  EXPECT_EQ(read.dependencies, config.dependencies);

  ASSERT_EQ(ServiceManager::ChangeServiceStartType("TalvoOne", ServiceStartType::Disabled),
            ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::QueryServiceConfig("TalvoOne", read), ERROR_SUCCESS);
  EXPECT_EQ(read.startType, ServiceStartType::Disabled);
  EXPECT_EQ(read.displayName, "TalvoOne display");

  FailureActions actions{86400, {{ScActionType::Restart, 0}, {ScActionType::None, 500}}};
  ASSERT_EQ(ServiceManager::SetFailureActions("TalvoOne", actions), ERROR_SUCCESS);
  FailureActions readActions;
  ASSERT_EQ(ServiceManager::QueryFailureActions("TalvoOne", readActions), ERROR_SUCCESS);
  EXPECT_EQ(readActions, actions);

  ASSERT_EQ(ServiceManager::DeleteService("TalvoOne"), ERROR_SUCCESS);
  EXPECT_FALSE(registry.KeyExists(RegRoot::LocalMachine, key));
}

TEST_F(ServiceManagerTest, MissingAndMalformedServicesGiveWindowsErrors) {
  ServiceStatus status;
  ServiceConfig config;
  FailureActions actions;
  EXPECT_EQ(ServiceManager::OpenService("Nothing"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::QueryServiceStatus("Nothing", status), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::QueryServiceConfig("Nothing", config), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::StartService("Nothing"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::ControlStop("Nothing"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::DeleteService("Nothing"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::SetFailureActions("Nothing", actions), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ServiceManager::ChangeServiceStartType("Nothing", ServiceStartType::Auto),
            ERROR_SERVICE_DOES_NOT_EXIST);
  for (const char* name : {"", "a\\b", "../etc"}) {
    EXPECT_EQ(ServiceManager::CreateService(TestService(name)), ERROR_INVALID_NAME) << name;
  }
  // None set, and a damaged value: no actions.
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  EXPECT_EQ(ServiceManager::QueryFailureActions("Talvo", actions), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(actions.actions.empty());
  Registry::Machine().WriteValue(RegRoot::LocalMachine,
                                 "SYSTEM\\CurrentControlSet\\Services\\Talvo", "FailureActions",
                                 RegValue::Binary("\1\0\0\0\7\0\0\0"));
  ASSERT_EQ(ServiceManager::QueryFailureActions("Talvo", actions), ERROR_REGISTRY_CORRUPT);
  EXPECT_TRUE(actions.actions.empty());
}

TEST_F(ServiceManagerTest, MessagesAreWindowsTexts) {
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_DOES_NOT_EXIST),
            "The specified service does not exist as an installed service.");
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_ALREADY_RUNNING),
            "An instance of the service is already running.");
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_NOT_ACTIVE), "The service has not been started.");
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_CANNOT_ACCEPT_CTRL),
            "The service cannot accept control messages at this time.");
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_EXISTS), "The specified service already exists.");
  EXPECT_EQ(SysErrorMessage(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT),
            "The service process could not connect to the service controller.");
  EXPECT_EQ(SysErrorMessage(99999), "System error 99999.");
  EXPECT_EQ(OSError(ERROR_SERVICE_DISABLED).Code(), ERROR_SERVICE_DISABLED);
}

TEST_F(ServiceManagerTest, StartRunsTheServiceAndStopEndsIt) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  // The start returns once the service process is recorded: never "stopped" in between.
  EXPECT_NE(Status("Talvo").state, ServiceState::Stopped);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));
  pid_t pid = Status("Talvo").processId;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(ServiceManager::StartService("Talvo"), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  EXPECT_EQ(Status("Talvo").processId, 0);
  EXPECT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(ReadFile(root_.Path() + "platformsvc.log"), "started Talvo\nstopped Talvo\n");
  // A clean stop is no failure: nothing restarts it; the event log notes the stop control and
  // who sent it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Stopped);
  EXPECT_EQ(EventLog(), StampOf(EventLog()) +
                            " Information Talvo: The service is stopping on SIGTERM from process " +
                            std::to_string(::getpid()) + ".\n");
  // The supervisor has gone too.
  std::optional<ServiceRunRecord> record = ReadServiceRunRecord("Talvo");
  ASSERT_TRUE(record);
  EXPECT_TRUE(
      WaitUntil([&] { return !ProcessAlive(record->supervisor, record->supervisorStart); }));
}

TEST_F(ServiceManagerTest, CrashedServiceIsRestartedWhenTheFailureActionSaysSo) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::SetFailureActions("Talvo", {0, {{ScActionType::Restart, 0}}}),
            ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));
  pid_t first = Status("Talvo").processId;

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] {
    ServiceStatus status = Status("Talvo");
    return status.state == ServiceState::Running && status.processId != first;
  }));
  EXPECT_NE(EventLog().find("Error Service Control Manager: The Talvo display service terminated "
                            "unexpectedly.  It has done this 1 time(s).  The following corrective "
                            "action will be taken in 0 milliseconds: Restart the service."),
            std::string::npos)
      << EventLog();
}

TEST_F(ServiceManagerTest, AnInterruptFromAnyProcessIsAStopControlTooAndIsNoted) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::SetFailureActions("Talvo", {0, {{ScActionType::Restart, 0}}}),
            ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));

  ASSERT_EQ(::kill(Status("Talvo").processId, SIGINT), 0);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  EXPECT_EQ(ReadFile(root_.Path() + "platformsvc.log"), "started Talvo\nstopped Talvo\n");
  EXPECT_EQ(EventLog(), StampOf(EventLog()) +
                            " Information Talvo: The service is stopping on SIGINT from process " +
                            std::to_string(::getpid()) + ".\n");
}

// What the registry says of a crashed service's actions can be lost while it runs; it is then
// restarted as the system's services are installed to be.
TEST_F(ServiceManagerTest, CrashedServiceIsRestartedWhenTheRegistryLostItsActions) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\Talvo";
  const std::pair<const char*, std::function<void(const testing::TempRoot&)>> damages[] = {
      {"database file overwritten",
       [](const testing::TempRoot& root) {
         const std::string file = SystemPaths::RegistryFile();
         for (const char* companion : {"-wal", "-shm"}) std::filesystem::remove(file + companion);
         root.WriteFile(file.substr(root.Path().size()), std::string(8192, 'x'));
       }},
      {"value removed",
       [&](const testing::TempRoot&) {
         ASSERT_EQ(Registry::Machine().DeleteValue(RegRoot::LocalMachine, key, "FailureActions"),
                   RegStatus::Ok);
       }},
      {"value damaged",
       [&](const testing::TempRoot&) {
         ASSERT_EQ(Registry::Machine().WriteValue(RegRoot::LocalMachine, key, "FailureActions",
                                                  RegValue::Binary("\1\0\0\0\7\0\0\0")),
                   RegStatus::Ok);
       }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    testing::TempRoot root;
    testing::ServiceCleanup cleanup;
    ASSERT_EQ(ServiceManager::OpenManager(ManagerAccess::Full), ERROR_SUCCESS);
    ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
    ASSERT_EQ(ServiceManager::SetFailureActions("Talvo", kRestartAtOnce), ERROR_SUCCESS);
    ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
    ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));
    pid_t first = Status("Talvo").processId;

    damage(root);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] {
      ServiceStatus status = Status("Talvo");
      return status.state == ServiceState::Running && status.processId != first;
    }));
    EXPECT_NE(EventLog().find("The following corrective action will be taken in 0 milliseconds: "
                              "Restart the service."),
              std::string::npos)
        << EventLog();
    // Still under the manager's control.
    ASSERT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SUCCESS);
    EXPECT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  }
}

TEST_F(ServiceManagerTest, KilledSupervisorIsReplacedAndACrashLaterStillRestarts) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::SetFailureActions("Talvo", kRestartAtOnce), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));
  const ServiceRunRecord first = ReadServiceRunRecord("Talvo").value();

  ASSERT_EQ(::kill(first.supervisor, SIGKILL), 0);
  std::optional<ServiceRunRecord> adopted;
  ASSERT_TRUE(WaitUntil([&] {
    adopted = ReadServiceRunRecord("Talvo");
    return adopted && adopted->supervisor != first.supervisor &&
           ProcessAlive(adopted->supervisor, adopted->supervisorStart);
  }));
  EXPECT_EQ(adopted->pid, first.pid);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Running);

  ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] {
    ServiceStatus status = Status("Talvo");
    return status.state == ServiceState::Running && status.processId != first.pid;
  }));
  // The adopter has become an ordinary supervisor: it stops the service and ends with it.
  ASSERT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  EXPECT_TRUE(
      WaitUntil([&] { return !ProcessAlive(adopted->supervisor, adopted->supervisorStart); }));
  EXPECT_EQ(ReadFile(root_.Path() + "platformsvc.log"),
            "started Talvo\nstarted Talvo\nstopped Talvo\n");
}

TEST_F(ServiceManagerTest, CrashWithoutRestartActionLeavesTheServiceStopped) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));
  ASSERT_EQ(::kill(Status("Talvo").processId, SIGKILL), 0);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  EXPECT_NE(EventLog().find("The Talvo display service terminated unexpectedly.  It has done this "
                            "1 time(s).\n"),
            std::string::npos)
      << EventLog();
}

TEST_F(ServiceManagerTest, StopDuringTheRestartDelayCancelsTheRestart) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::SetFailureActions("Talvo", {0, {{ScActionType::Restart, 60000}}}),
            ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Running));
  ASSERT_EQ(::kill(Status("Talvo").processId, SIGKILL), 0);
  // Dead service, living supervisor: restarting.
  ASSERT_TRUE(
      WaitUntil([&] { return EventLog().find("60000 milliseconds") != std::string::npos; }));
  ServiceStatus status = Status("Talvo");
  EXPECT_EQ(status.state, ServiceState::StartPending);
  EXPECT_EQ(status.processId, 0);
  EXPECT_EQ(ServiceManager::StartService("Talvo"), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  std::optional<ServiceRunRecord> record = ReadServiceRunRecord("Talvo");
  ASSERT_TRUE(record);
  EXPECT_TRUE(
      WaitUntil([&] { return !ProcessAlive(record->supervisor, record->supervisorStart); }));
}

TEST_F(ServiceManagerTest, FailedStartReportsStoppedAndIsNotRestarted) {
  Steer("fail");
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::SetFailureActions("Talvo", {0, {{ScActionType::Restart, 0}}}),
            ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Stopped);
  EXPECT_EQ(EventLog(), "");
}

TEST_F(ServiceManagerTest, ExceptionInATimerIsLoggedAndTheServiceRunsOn) {
  Steer("throw");
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ASSERT_TRUE(
      WaitUntil([&] { return EventLog().find("Error Talvo: timer failed") != std::string::npos; }));
  EXPECT_EQ(Status("Talvo").state, ServiceState::Running);
  ASSERT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SUCCESS);
  EXPECT_TRUE(WaitForState("Talvo", ServiceState::Stopped));
}

TEST_F(ServiceManagerTest, ServiceStillStartingCannotTakeTheStopControl) {
  Steer("hang");
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("Talvo"), ERROR_SUCCESS);
  ServiceStatus status = Status("Talvo");
  EXPECT_EQ(status.state, ServiceState::StartPending);
  EXPECT_GT(status.processId, 0);
  EXPECT_EQ(ServiceManager::ControlStop("Talvo"), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
}

TEST_F(ServiceManagerTest, DependenciesStartFirst) {
  ServiceConfig dependant = TestService("TalvoB");
  dependant.dependencies = {"Tcpip", "TalvoA"};
  ASSERT_EQ(ServiceManager::CreateService(TestService("TalvoA")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::CreateService(dependant), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartService("TalvoB"), ERROR_SUCCESS);
  // TalvoA ran before TalvoB was even launched.
  EXPECT_EQ(Status("TalvoA").state, ServiceState::Running);
  ASSERT_TRUE(WaitForState("TalvoB", ServiceState::Running));
  EXPECT_EQ(ReadFile(root_.Path() + "platformsvc.log"), "started TalvoA\nstarted TalvoB\n");
}

TEST_F(ServiceManagerTest, MachineStartStartsTheAutomaticServicesOnly) {
  ServiceConfig automatic = TestService("TalvoAuto");
  automatic.startType = ServiceStartType::Auto;
  ASSERT_EQ(ServiceManager::CreateService(automatic), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::CreateService(TestService("TalvoDemand")), ERROR_SUCCESS);
  ASSERT_EQ(ServiceManager::StartAutomaticServices(), ERROR_SUCCESS);
  ASSERT_TRUE(WaitForState("TalvoAuto", ServiceState::Running));
  EXPECT_EQ(Status("TalvoDemand").state, ServiceState::Stopped);
  // A second machine start leaves the running service alone.
  EXPECT_EQ(ServiceManager::StartAutomaticServices(), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(root_.Path() + "platformsvc.log"), "started TalvoAuto\n");
}

TEST_F(ServiceManagerTest, StartRefusals) {
  ServiceConfig disabled = TestService("Disabled");
  disabled.startType = ServiceStartType::Disabled;
  ServiceConfig orphan = TestService("Orphan");
  orphan.dependencies = {"Missing"};
  ServiceConfig needsDisabled = TestService("NeedsDisabled");
  needsDisabled.dependencies = {"Disabled"};
  ServiceConfig loopA = TestService("LoopA");
  loopA.dependencies = {"LoopB"};
  ServiceConfig loopB = TestService("LoopB");
  loopB.dependencies = {"LoopA"};
  ServiceConfig noProgram = TestService("NoProgram");
  noProgram.imagePath = SystemPaths::AppDir() + "no-such-program";
  for (const ServiceConfig& config : {disabled, orphan, needsDisabled, loopA, loopB, noProgram}) {
    ASSERT_EQ(ServiceManager::CreateService(config), ERROR_SUCCESS) << config.serviceName;
  }
  EXPECT_EQ(ServiceManager::StartService("Disabled"), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(ServiceManager::StartService("Orphan"), ERROR_SERVICE_DEPENDENCY_DELETED);
  EXPECT_EQ(ServiceManager::StartService("NeedsDisabled"), ERROR_SERVICE_DEPENDENCY_FAIL);
  EXPECT_EQ(ServiceManager::StartService("LoopA"), ERROR_CIRCULAR_DEPENDENCY);
  EXPECT_EQ(ServiceManager::StartService("NoProgram"), ERROR_FILE_NOT_FOUND);
  for (const char* name : {"Disabled", "Orphan", "NeedsDisabled", "LoopA", "LoopB", "NoProgram"}) {
    EXPECT_EQ(Status(name).state, ServiceState::Stopped) << name;
  }
}

TEST_F(ServiceManagerTest, RecordedStateIsCheckedAgainstTheProcesses) {
  ASSERT_EQ(ServiceManager::CreateService(TestService("Talvo")), ERROR_SUCCESS);
  pid_t self = ::getpid();
  uint64_t selfStart = ProcessStartTime(self).value();
  // A child that has ended: its pid names no living process.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);

  auto record = [&](ServiceState state, pid_t pid, uint64_t start, pid_t sup, uint64_t supStart) {
    ASSERT_TRUE(UpdateServiceRunRecord("Talvo", [&](ServiceRunRecord& r) {
      r = {static_cast<uint32_t>(state), pid, start, sup, supStart};
      return true;
    }));
  };
  record(ServiceState::Running, self, selfStart, 0, 0);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Running);
  EXPECT_EQ(Status("Talvo").processId, self);
  // The same pid with another start time is another process.
  record(ServiceState::Running, self, selfStart + 1, 0, 0);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Stopped);
  record(ServiceState::Running, gone, 1, 0, 0);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Stopped);
  // Service gone, supervisor alive: it is being restarted.
  record(ServiceState::Running, gone, 1, self, selfStart);
  EXPECT_EQ(Status("Talvo").state, ServiceState::StartPending);
  EXPECT_EQ(Status("Talvo").processId, 0);
  record(ServiceState::Stopped, self, selfStart, self, selfStart);
  EXPECT_EQ(Status("Talvo").state, ServiceState::Stopped);
}

TEST_F(ServiceManagerTest, ServiceModuleInstallsItselfAndRunsOnlyUnderTheManager) {
  ServiceModule module("Component");
  EXPECT_EQ(module.EffectiveName(), "Component");
  module.ServiceName = "Talvo";
  module.DisplayName = "Talvo Service";
  module.Dependencies = {"Tcpip"};
  module.StartType = ServiceStartType::Demand;
  module.Install();
  ServiceConfig config;
  ASSERT_EQ(ServiceManager::QueryServiceConfig("Talvo", config), ERROR_SUCCESS);
  EXPECT_EQ(config.imagePath, SystemPaths::AppExe());
  EXPECT_EQ(config.displayName, "Talvo Service");
  EXPECT_EQ(config.startType, ServiceStartType::Demand);
  EXPECT_EQ(config.dependencies, std::vector<std::string>{"Tcpip"});
  try {
    module.Install();
    ADD_FAILURE() << "installed twice";
  } catch (const OSError& error) {
    EXPECT_EQ(error.Code(), ERROR_SERVICE_EXISTS);
  }

  // Not started by the manager: the run fails at once.
  ::unsetenv(kServiceEnvironmentVariable);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(module.Run(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The service process could not connect to the service controller.\n");

  module.Uninstall();
  EXPECT_FALSE(ServiceManager::ServiceExists("Talvo"));
  EXPECT_THROW(module.Uninstall(), OSError);
}

}  // namespace
}  // namespace platform
