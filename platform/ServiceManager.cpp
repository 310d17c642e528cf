/*
 * Keeps service registrations as values under each service's key beneath kServicesKey in the
 * machine registry, and takes run state from per-service run records checked against whether the
 * recorded processes still live (StatusOf). Configuration and failure-action calls read and write
 * only the registry. Starting walks the dependency chain depth-first, starting each dependency and
 * waiting until it runs, then launches the supervisor program for the service and waits for the
 * supervisor's first process. Stopping signals the service process, or the supervisor while a
 * restart is pending. When the registry reports damage, Known still lets a service with a run
 * record be queried and stopped.
 */
#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/Registry.h"
#include "platform/ServiceRunRecord.h"
#include "platform/SupervisorExit.h"
#include "platform/SystemPaths.h"

// Passed to posix_spawn, so the supervisor gets this process's environment.
extern char** environ;

namespace platform::ServiceManager {
namespace {

// Looked for by FindSupervisor and also passed as the supervisor's argv[0].
constexpr const char* kSupervisorProgram = "talvosup";
// How long a start waits for a service it depends on to run.
constexpr std::chrono::seconds kDependencyWait{30};

// Folds case one byte at a time through unsigned char, so that names compare without regard to
// case, e.g. "TcpIp" becomes "tcpip".
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// A name must fit one registry key component: 1 to 256 characters and no slash or backslash, so
// "a\b" cannot reach a nested key.
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos;
}

// E.g. "Foo" gives kServicesKey followed by "\Foo".
std::string ServiceKey(std::string_view name) {
  return std::string(kServicesKey) + "\\" + std::string(name);
}

Registry& Reg() {
  return Registry::Machine();
}

// On a missing or non-text value it returns false and leaves out untouched, so the caller's
// default stays.
bool ReadText(const std::string& key, std::string_view value, std::string& out) {
  RegValue data;
  if (Reg().ReadValue(RegRoot::LocalMachine, key, value, data) != RegStatus::Ok || !data.IsText()) {
    return false;
  }
  out = data.data;
  return true;
}

// What a failed registry write means: a damaged store, or no right to write it.
uint32_t RegistryFailure() {
  return Reg().Damaged() ? ERROR_REGISTRY_CORRUPT : ERROR_ACCESS_DENIED;
}

// Maps a write status to ERROR_SUCCESS or, on any failure, to what RegistryFailure makes of it.
uint32_t Written(RegStatus status) {
  return status == RegStatus::Ok ? ERROR_SUCCESS : RegistryFailure();
}

// Why a service has no registration: none is there, or the registry cannot tell.
uint32_t Unregistered(std::string_view name) {
  // An invalid name always gives ERROR_SERVICE_DOES_NOT_EXIST, even with the registry damaged,
  // since no key could hold it.
  return ValidName(name) && Reg().Damaged() ? ERROR_REGISTRY_CORRUPT : ERROR_SERVICE_DOES_NOT_EXIST;
}

// Whether the manager can query and control the service: it is registered, or the registry
// cannot tell and the run state knows it, so that a damaged registry does not leave a running
// service out of reach.
uint32_t Known(std::string_view name) {
  if (ServiceExists(name)) return ERROR_SUCCESS;
  const uint32_t why = Unregistered(name);
  // The run record is consulted only when the registry is damaged; a healthy registry without the
  // key keeps ERROR_SERVICE_DOES_NOT_EXIST.
  return why == ERROR_REGISTRY_CORRUPT && ReadServiceRunRecord(name) ? ERROR_SUCCESS : why;
}

// Writes only the fields set in change, in a fixed order, and stops at the first failure; values
// written before it stay. An empty account is stored as "LocalSystem", which QueryServiceConfig
// turns back into empty.
uint32_t WriteConfigValues(const std::string& key, const ServiceConfigChange& change) {
  auto write = [&](std::string_view value, const RegValue& data) {
    return Written(Reg().WriteValue(RegRoot::LocalMachine, key, value, data, false));
  };
  uint32_t rc = ERROR_SUCCESS;
  if (change.displayName && rc == ERROR_SUCCESS) {
    rc = write("DisplayName", RegValue::String(*change.displayName));
  }
  if (change.imagePath && rc == ERROR_SUCCESS) {
    rc = write("ImagePath", RegValue::String(*change.imagePath, RegType::ExpandSz));
  }
  if (change.startType && rc == ERROR_SUCCESS) {
    rc = write("Start", RegValue::Dword(static_cast<uint32_t>(*change.startType)));
  }
  if (change.dependencies && rc == ERROR_SUCCESS) {
    rc = write("DependOnService", RegValue::MultiString(*change.dependencies));
  }
  if (change.account && rc == ERROR_SUCCESS) {
    rc = write("ObjectName",
               RegValue::String(change.account->empty() ? "LocalSystem" : *change.account));
  }
  return rc;
}

// Appends the low byte first, e.g. 0x01020304 appends bytes 04, 03, 02, 01.
void PutDword(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the four bytes at data[at..at+3] back into a little-endian value; the caller must have
// checked that they are there.
uint32_t GetDword(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[at + i]);
  return value;
}

// Layout of the FailureActions value: reset period, action count, then per action its type and
// delay in milliseconds; each a little-endian 32-bit word.
std::string EncodeFailureActions(const FailureActions& actions) {
  std::string data;
  PutDword(data, actions.resetPeriodSec);
  PutDword(data, static_cast<uint32_t>(actions.actions.size()));
  for (const ScAction& action : actions.actions) {
    PutDword(data, static_cast<uint32_t>(action.type));
    PutDword(data, action.delayMs);
  }
  return data;
}

bool DecodeFailureActions(const std::string& data, FailureActions& actions) {
  // Checked before any field of actions is touched, so a rejected value leaves actions as it was.
  if (data.size() < 8) return false;
  uint32_t count = GetDword(data, 4);
  // The size must match the count exactly, computed in 64 bits so a huge count cannot wrap; e.g. a
  // count of 2 needs 8 + 2 * 8 = 24 bytes.
  if (data.size() != 8 + static_cast<uint64_t>(count) * 8) return false;
  actions.resetPeriodSec = GetDword(data, 0);
  actions.actions.clear();
  for (uint32_t i = 0; i < count; ++i) {
    actions.actions.push_back(
        {static_cast<ScActionType>(GetDword(data, 8 + i * 8)), GetDword(data, 12 + i * 8)});
  }
  return true;
}

// Each pid is checked together with its recorded start time. A live service process gives the
// recorded state and its details; a dead one with a live supervisor gives StartPending with
// processId 0, which ControlStop reads as a pending restart; otherwise, as with no record, the
// default Stopped status.
ServiceStatus StatusOf(const std::optional<ServiceRunRecord>& record) {
  ServiceStatus status;
  if (!record || record->state == static_cast<uint32_t>(ServiceState::Stopped)) return status;
  if (ProcessAlive(record->pid, record->pidStart)) {
    status.state = static_cast<ServiceState>(record->state);
    status.processId = record->pid;
    status.acceptsStop = record->acceptsStop;
    status.checkPoint = record->checkPoint;
  } else if (ProcessAlive(record->supervisor, record->supervisorStart)) {
    status.state = ServiceState::StartPending;
  }
  return status;
}

bool Executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// The folder of the service's own program is tried first, then the running program's folder; empty
// when neither holds an executable file.
std::string FindSupervisor(const std::string& imagePath) {
  std::string beside =
      std::filesystem::path(imagePath).parent_path().string() + "/" + kSupervisorProgram;
  if (Executable(beside)) return beside;
  std::string own = SystemPaths::AppDir() + kSupervisorProgram;
  if (Executable(own)) return own;
  return {};
}

// Runs "talvosup NAME" (or "talvosup --adopt NAME") and waits for its first process, which ends
// once the service program runs (or failed to).
uint32_t LaunchSupervisor(const std::string& supervisor, std::string_view name, bool adopt) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The supervisor's stdin, stdout and stderr go to /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The child starts with no blocked signals and these at their default action, so the supervisor
  // does not inherit a caller's ignored SIGCHLD or blocked SIGTERM.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Mutable copies, because argv needs char*; they must live until posix_spawn returns.
  std::string program = kSupervisorProgram;
  std::string serviceName(name);
  std::string option = kAdoptOption;
  std::vector<char*> argv = {program.data()};
  if (adopt) argv.push_back(option.data());
  argv.push_back(serviceName.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, supervisor.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return WindowsErrorFromErrno(rc);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno == EINTR) continue;
    // A caller that ignores SIGCHLD loses the status: the record tells whether the program runs.
    ServiceStatus status;
    QueryServiceStatus(name, status);
    return status.state == ServiceState::Stopped ? ERROR_PROCESS_ABORTED : ERROR_SUCCESS;
  }
  // A supervisor ended by a signal counts as aborted; its exit code is mapped by
  // SupervisorExitError.
  if (!WIFEXITED(wstatus)) return ERROR_PROCESS_ABORTED;
  return SupervisorExitError(WEXITSTATUS(wstatus));
}

// Polls every 100 ms for up to kDependencyWait; a dependency that stops, cannot be queried, or is
// still pending after 30 seconds gives ERROR_SERVICE_DEPENDENCY_FAIL.
uint32_t WaitUntilRunning(std::string_view name) {
  auto deadline = std::chrono::steady_clock::now() + kDependencyWait;
  for (;;) {
    ServiceStatus status;
    if (QueryServiceStatus(name, status) != ERROR_SUCCESS) return ERROR_SERVICE_DEPENDENCY_FAIL;
    if (status.state == ServiceState::Running) return ERROR_SUCCESS;
    if (status.state == ServiceState::Stopped || std::chrono::steady_clock::now() >= deadline) {
      return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// starting collects the lowercased names of every service visited during one start and is never
// pruned; meeting a dependency already in it ends the start with ERROR_CIRCULAR_DEPENDENCY.
uint32_t StartChain(std::string_view name, std::set<std::string>& starting) {
  ServiceConfig config;
  if (uint32_t rc = QueryServiceConfig(name, config); rc != ERROR_SUCCESS) return rc;
  if (config.startType == ServiceStartType::Disabled) return ERROR_SERVICE_DISABLED;
  ServiceStatus status;
  // The result is not checked; on failure status keeps its default Stopped.
  QueryServiceStatus(name, status);
  if (status.state != ServiceState::Stopped) return ERROR_SERVICE_ALREADY_RUNNING;

  starting.insert(Lower(name));
  for (const std::string& dependency : config.dependencies) {
    if (dependency.empty() || IsBuiltinService(dependency)) continue;
    if (starting.count(Lower(dependency)) != 0) return ERROR_CIRCULAR_DEPENDENCY;
    if (!ServiceExists(dependency)) return ERROR_SERVICE_DEPENDENCY_DELETED;
    uint32_t rc = StartChain(dependency, starting);
    // A cycle is passed up unchanged so the first caller sees it; any other failure becomes
    // ERROR_SERVICE_DEPENDENCY_FAIL. A dependency already running is accepted but still waited
    // for, since it may only be start pending.
    if (rc == ERROR_CIRCULAR_DEPENDENCY) return rc;
    if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_ALREADY_RUNNING) {
      return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    if (uint32_t wait = WaitUntilRunning(dependency); wait != ERROR_SUCCESS) return wait;
  }

  std::string supervisor = FindSupervisor(config.imagePath);
  if (supervisor.empty()) return ERROR_FILE_NOT_FOUND;
  // Uses the registry's spelling of the name, which QueryServiceConfig put into config.
  return LaunchSupervisor(supervisor, config.serviceName, false);
}

}  // namespace

uint32_t OpenManager(ManagerAccess access) {
  // Read access needs nothing; Full creates the services key and the run-state folder.
  if (access == ManagerAccess::Read) return ERROR_SUCCESS;
  // With the registry damaged the run state is still there to control what runs.
  if (Reg().CreateKey(RegRoot::LocalMachine, kServicesKey) != RegStatus::Ok && !Reg().Damaged()) {
    return ERROR_ACCESS_DENIED;
  }
  std::error_code error;
  // Errors are ignored here; the write check on the next line decides.
  std::filesystem::create_directories(SystemPaths::ServiceRunDir(), error);
  if (::access(SystemPaths::ServiceRunDir().c_str(), W_OK) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

uint32_t CreateService(const ServiceConfig& config) {
  if (!ValidName(config.serviceName)) return ERROR_INVALID_NAME;
  if (config.imagePath.empty()) return ERROR_INVALID_PARAMETER;
  if (ServiceExists(config.serviceName)) return ERROR_SERVICE_EXISTS;
  std::string key = ServiceKey(config.serviceName);
  // Every failure after this point deletes the key again, so a half-written registration is not
  // left behind.
  if (Reg().CreateKey(RegRoot::LocalMachine, key) != RegStatus::Ok) return RegistryFailure();

  auto write = [&](std::string_view value, const RegValue& data) {
    return Written(Reg().WriteValue(RegRoot::LocalMachine, key, value, data, false));
  };
  uint32_t rc = write("Type", RegValue::Dword(0x10));  // a service in a process of its own
  if (rc == ERROR_SUCCESS) rc = write("ErrorControl", RegValue::Dword(1));
  if (rc == ERROR_SUCCESS && !config.description.empty()) {
    rc = write("Description", RegValue::String(config.description));
  }
  if (rc == ERROR_SUCCESS) {
    ServiceConfigChange values;
    // With no display name the service name is stored as one.
    values.displayName = config.displayName.empty() ? config.serviceName : config.displayName;
    values.imagePath = config.imagePath;
    values.startType = config.startType;
    values.dependencies = config.dependencies;
    values.account = config.account;
    rc = WriteConfigValues(key, values);
  }
  if (rc != ERROR_SUCCESS) {
    Reg().DeleteKey(RegRoot::LocalMachine, key);
    return rc;
  }
  // A record left by an earlier service of the same name must not describe this one.
  if (StatusOf(ReadServiceRunRecord(config.serviceName)).state == ServiceState::Stopped) {
    RemoveServiceRunRecord(config.serviceName);
  }
  return ERROR_SUCCESS;
}

uint32_t DeleteService(std::string_view name) {
  if (!ValidName(name)) return ERROR_INVALID_NAME;
  // With the registry damaged this gives ERROR_REGISTRY_CORRUPT.
  if (!ServiceExists(name)) return Unregistered(name);
  if (Reg().DeleteKey(RegRoot::LocalMachine, ServiceKey(name)) != RegStatus::Ok) {
    return RegistryFailure();
  }
  ServiceStatus status = StatusOf(ReadServiceRunRecord(name));
  // The record is removed only when StatusOf finds neither process alive; a live service keeps its
  // record.
  if (status.state == ServiceState::Stopped) RemoveServiceRunRecord(name);
  return ERROR_SUCCESS;
}

uint32_t OpenService(std::string_view name) {
  return Known(name);
}

bool ServiceExists(std::string_view name) {
  return ValidName(name) && Reg().KeyExists(RegRoot::LocalMachine, ServiceKey(name));
}

uint32_t QueryServiceConfig(std::string_view name, ServiceConfig& config) {
  if (!ServiceExists(name)) return Unregistered(name);
  std::string key = ServiceKey(name);
  // Values missing from the registry keep the ServiceConfig defaults, e.g. a start type of Demand.
  config = ServiceConfig{};
  // The registry keeps the key's spelling; the caller's may differ in case.
  config.serviceName = std::string(name);
  for (const std::string& sub : Reg().SubKeyNames(RegRoot::LocalMachine, kServicesKey)) {
    // E.g. a query for "foo" of a key stored as "Foo" returns "Foo".
    if (Lower(sub) == Lower(name)) config.serviceName = sub;
  }
  ReadText(key, "DisplayName", config.displayName);
  ReadText(key, "Description", config.description);
  ReadText(key, "ImagePath", config.imagePath);
  ReadText(key, "ObjectName", config.account);
  if (config.account == "LocalSystem") config.account.clear();
  RegValue data;
  if (Reg().ReadValue(RegRoot::LocalMachine, key, "Start", data) == RegStatus::Ok &&
      data.AsDword()) {
    config.startType = static_cast<ServiceStartType>(*data.AsDword());
  }
  if (Reg().ReadValue(RegRoot::LocalMachine, key, "DependOnService", data) == RegStatus::Ok &&
      data.type == RegType::MultiSz) {
    for (std::string& dependency : data.AsMultiString()) {
      // Empty entries of the multi-string are dropped.
      if (!dependency.empty()) config.dependencies.push_back(std::move(dependency));
    }
  }
  return ERROR_SUCCESS;
}

uint32_t ChangeServiceConfig(std::string_view name, const ServiceConfigChange& change) {
  if (!ServiceExists(name)) return Unregistered(name);
  // Values above 4 (Disabled) are rejected before anything is written.
  if (change.startType && static_cast<uint32_t>(*change.startType) > 4) {
    return ERROR_INVALID_PARAMETER;
  }
  return WriteConfigValues(ServiceKey(name), change);
}

uint32_t ChangeServiceStartType(std::string_view name, ServiceStartType startType) {
  ServiceConfigChange change;
  change.startType = startType;
  return ChangeServiceConfig(name, change);
}

uint32_t SetFailureActions(std::string_view name, const FailureActions& actions) {
  if (!ServiceExists(name)) return Unregistered(name);
  // The whole stored value is replaced by the new encoding.
  return Written(Reg().WriteValue(RegRoot::LocalMachine, ServiceKey(name), "FailureActions",
                                  RegValue::Binary(EncodeFailureActions(actions)), false));
}

uint32_t QueryFailureActions(std::string_view name, FailureActions& actions) {
  if (!ServiceExists(name)) return Unregistered(name);
  actions = FailureActions{};
  RegValue data;
  switch (Reg().ReadValue(RegRoot::LocalMachine, ServiceKey(name), "FailureActions", data)) {
    case RegStatus::Ok:
      break;
    case RegStatus::NotFound:
      return ERROR_FILE_NOT_FOUND;
    default:
      return RegistryFailure();
  }
  // A value of the wrong type or size reads as damaged and leaves actions empty.
  if (data.type != RegType::Binary || !DecodeFailureActions(data.data, actions)) {
    actions = FailureActions{};
    return ERROR_REGISTRY_CORRUPT;
  }
  return ERROR_SUCCESS;
}

uint32_t StartService(std::string_view name) {
  if (!ValidName(name)) return ERROR_INVALID_NAME;
  // A fresh set for each start, so names from an earlier start do not count as a cycle.
  std::set<std::string> starting;
  return StartChain(name, starting);
}

uint32_t StartAutomaticServices() {
  uint32_t result = ERROR_SUCCESS;
  // Services that are not Auto, cannot be read or are not stopped are skipped;
  // ERROR_SERVICE_ALREADY_RUNNING is not counted as an error.
  for (const std::string& name : Reg().SubKeyNames(RegRoot::LocalMachine, kServicesKey)) {
    ServiceConfig config;
    ServiceStatus status;
    if (QueryServiceConfig(name, config) != ERROR_SUCCESS ||
        config.startType != ServiceStartType::Auto ||
        QueryServiceStatus(name, status) != ERROR_SUCCESS ||
        status.state != ServiceState::Stopped) {
      continue;
    }
    uint32_t error = StartService(name);
    if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING &&
        result == ERROR_SUCCESS) {
      result = error;
    }
  }
  return result;
}

uint32_t ControlStop(std::string_view name) {
  if (uint32_t rc = Known(name); rc != ERROR_SUCCESS) return rc;
  std::optional<ServiceRunRecord> record = ReadServiceRunRecord(name);
  ServiceStatus status = StatusOf(record);
  // Running, Paused and the other states fall to default and get SIGTERM at the recorded pid.
  switch (status.state) {
    case ServiceState::Stopped:
      return ERROR_SERVICE_NOT_ACTIVE;
    case ServiceState::StopPending:
      return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    case ServiceState::StartPending:
      // processId is non-zero only when the service process is alive, so zero here means only the
      // supervisor lives.
      if (status.processId != 0) {
        if (!status.acceptsStop) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        if (::kill(status.processId, SIGTERM) != 0) return ERROR_SERVICE_NOT_ACTIVE;
        return ERROR_SUCCESS;
      }
      // Restart pending: the supervisor cancels it and records the service stopped.
      if (::kill(record->supervisor, SIGTERM) != 0) return ERROR_SERVICE_NOT_ACTIVE;
      return ERROR_SUCCESS;
    default:
      if (::kill(status.processId, SIGTERM) != 0) return ERROR_SERVICE_NOT_ACTIVE;
      return ERROR_SUCCESS;
  }
}

uint32_t QueryServiceStatus(std::string_view name, ServiceStatus& status) {
  if (uint32_t rc = Known(name); rc != ERROR_SUCCESS) return rc;
  status = StatusOf(ReadServiceRunRecord(name));
  return ERROR_SUCCESS;
}

uint32_t SetServiceStatus(std::string_view name, ServiceState state, bool acceptsStop,
                          uint32_t checkPoint) {
  // Records the calling process's pid and start time (0 when unknown); the supervisor's fields of
  // the record are left as they are.
  if (!ValidName(name)) return ERROR_INVALID_NAME;
  pid_t self = ::getpid();
  uint64_t start = ProcessStartTime(self).value_or(0);
  bool ok = UpdateServiceRunRecord(name, [&](ServiceRunRecord& record) {
    record.state = static_cast<uint32_t>(state);
    record.acceptsStop = acceptsStop;
    record.checkPoint = checkPoint;
    record.pid = self;
    record.pidStart = start;
    return true;
  });
  return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

uint32_t ResumeSupervision(std::string_view name) {
  if (!ValidName(name)) return ERROR_INVALID_NAME;
  // The supervisor is looked for beside the running program, which is the service program, and
  // launched in adopt mode.
  std::string supervisor = FindSupervisor(SystemPaths::AppExe());
  if (supervisor.empty()) return ERROR_FILE_NOT_FOUND;
  return LaunchSupervisor(supervisor, name, true);
}

bool IsBuiltinService(std::string_view name) {
  // Only "tcpip", in any case.
  return Lower(name) == "tcpip";
}

}  // namespace platform::ServiceManager
