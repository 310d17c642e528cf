// The Windows service control manager's stand-in. Registrations live in the registry under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>; run state lives in SystemPaths::ServiceRunDir().
// Starting a service launches the supervisor program "talvosup" (from the folder of the service's
// program, else from the folder of the running program), which runs the service program
// detached and restarts it after a crash when the failure actions say so; a service whose
// supervisor is killed has another adopt it (ResumeSupervision). The service program
// learns from the environment variable kServiceEnvironmentVariable that the manager started it
// and under which name; it reports its states with SetServiceStatus, and its stop control is
// SIGTERM. Every function returns a Windows error code (platform/OSError.h), ERROR_SUCCESS on
// success. Any thread and any number of processes may call them.
//
// A damaged registry (ERROR_REGISTRY_CORRUPT for what needs a registration) leaves the run
// state: a service that it records can still be opened, queried and stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OSError.h"

namespace platform {

inline constexpr const char* kServiceEnvironmentVariable = "MORVANE_SERVICE";
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The Windows SERVICE_* state values.
enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

enum class ServiceStartType : uint32_t {
  Boot = 0,
  System = 1,
  Auto = 2,
  Demand = 3,
  Disabled = 4,
};

enum class ManagerAccess { Read, Full };

struct ServiceConfig {
  std::string serviceName;
  std::string displayName;
  std::string description;  // not stored when empty
  std::string imagePath;    // the service program's full path; %VAR% is expanded at start
  ServiceStartType startType = ServiceStartType::Demand;
  std::vector<std::string> dependencies;
  std::string account;  // empty: the local system account
};

// Only the fields that are set change.
struct ServiceConfigChange {
  std::optional<std::string> displayName;
  std::optional<std::string> imagePath;
  std::optional<ServiceStartType> startType;
  std::optional<std::vector<std::string>> dependencies;
  std::optional<std::string> account;
};

enum class ScActionType : uint32_t { None = 0, Restart = 1, Reboot = 2, RunCommand = 3 };

struct ScAction {
  ScActionType type = ScActionType::None;
  uint32_t delayMs = 0;
  bool operator==(const ScAction&) const = default;
};

// What the supervisor does when the service process ends without having reported "stopped":
// the action for the n-th failure is actions[n-1], the last one repeated for later failures; the
// count starts again after resetPeriodSec seconds without a failure. Only Restart is carried out;
// the other actions leave the service stopped.
struct FailureActions {
  uint32_t resetPeriodSec = 0;
  std::vector<ScAction> actions;
  bool operator==(const FailureActions&) const = default;
};

// The system's services are installed with these; the supervisor also takes them when the
// registry cannot say what a crashed service's actions are.
inline const FailureActions kRestartAtOnce{0, {{ScActionType::Restart, 0}}};

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  pid_t processId = 0;       // 0 unless the service process lives
  bool acceptsStop = false;  // as the service reported it with its state (SERVICE_ACCEPT_STOP)
  uint32_t checkPoint = 0;   // as the service reported it with its state
};

namespace ServiceManager {

// Opening the manager: Full access needs a writable registry, unless it is damaged, and a
// writable run-state folder.
uint32_t OpenManager(ManagerAccess access);

uint32_t CreateService(const ServiceConfig& config);
// Removes the registration. A running service process is not stopped; it is no longer managed.
uint32_t DeleteService(std::string_view name);
// ERROR_SUCCESS when the service is registered, or recorded in the run state while the registry
// is damaged; else ERROR_SERVICE_DOES_NOT_EXIST, or ERROR_REGISTRY_CORRUPT when the registry
// cannot tell.
uint32_t OpenService(std::string_view name);
bool ServiceExists(std::string_view name);

uint32_t QueryServiceConfig(std::string_view name, ServiceConfig& config);
uint32_t ChangeServiceConfig(std::string_view name, const ServiceConfigChange& change);
uint32_t ChangeServiceStartType(std::string_view name, ServiceStartType startType);
uint32_t SetFailureActions(std::string_view name, const FailureActions& actions);
// No actions with ERROR_FILE_NOT_FOUND when none were ever set, with ERROR_REGISTRY_CORRUPT when
// the stored value or the registry is damaged.
uint32_t QueryFailureActions(std::string_view name, FailureActions& actions);

// Starts the services it depends on first (waiting until they run), then the service itself.
// Returns when the service process has been created and recorded as start pending.
uint32_t StartService(std::string_view name);
// The machine's start: starts every service of start type Auto that is not running; returns the
// first error met (the others are still started).
uint32_t StartAutomaticServices();
// The stop control (SIGTERM to the service process); a service that is starting takes it only
// when it reported that it does. While the supervisor waits to restart a crashed service, it
// cancels the restart instead.
uint32_t ControlStop(std::string_view name);
// The recorded state, checked against the processes: a service process that has ended without
// reporting "stopped" reads as start pending while its supervisor lives (it restarts it), else
// as stopped.
uint32_t QueryServiceStatus(std::string_view name, ServiceStatus& status);

// For the service process: records its own state under its service name, whether it takes the
// stop control in that state, and its checkpoint: a pending state that lasts long moves it now
// and then to show that it still makes progress.
uint32_t SetServiceStatus(std::string_view name, ServiceState state, bool acceptsStop,
                          uint32_t checkPoint);
// For the service process whose supervisor has ended: launches one that adopts it, and returns
// once it has (ERROR_SERVICE_NOT_ACTIVE when the process is gone or guarded already).
uint32_t ResumeSupervision(std::string_view name);

// Names of the machine's own facilities that Windows services may depend on and that a Linux
// machine always has running (the TCP/IP stack): such a dependency counts as met.
bool IsBuiltinService(std::string_view name);

}  // namespace ServiceManager
}  // namespace platform
