/*
 * Drives a service through the platform service manager from a program's command line.
 * ProcessCommandLine splits each parameter into switches and runs install, uninstall, start, stop,
 * restart or query against the ServiceModule. The module's optional Before and After hooks bracket
 * install and uninstall. Every operation first opens the manager through Check, so a failed open
 * raises OSError before anything else happens. Start and stop can wait for the service to settle,
 * polling every 100 ms against a 10 s limit that WaitTimedOut measures on the tick counter.
 * UsageText builds the help text that ShowUsage displays.
 */
#include "foundation/ZqSvCom.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/zyString.h"
#include "platform/Clock.h"
#include "platform/FoldedText.h"
#include "platform/MessageBox.h"
#include "platform/ServiceManager.h"
#include "platform/SystemPaths.h"

namespace morvane {

using platform::ERROR_SERVICE_ALREADY_RUNNING;
using platform::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
using platform::ERROR_SERVICE_DOES_NOT_EXIST;
using platform::ERROR_SERVICE_NOT_ACTIVE;
using platform::ERROR_SUCCESS;
using platform::ManagerAccess;
using platform::OSError;
using platform::ServiceState;
using platform::ServiceStatus;
namespace Manager = platform::ServiceManager;

// Indexed by TServiceState's value, as ProcessCommandLine does for /query.
const std::array<std::string, 9> ServiceStateNames = {
    "unknown", "not installed", "stopped", "starting", "stopping",
    "running", "resuming",      "pausing", "paused",
};

namespace {

constexpr uint32_t kWaitLimitMs = 10000;
constexpr std::chrono::milliseconds kPollInterval{100};

// Any result other than ERROR_SUCCESS becomes an OSError carrying that code.
void Check(uint32_t rc) {
  if (rc != ERROR_SUCCESS) throw OSError(rc);
}

// Returns false instead of raising, so a caller can treat an unreadable status as not running.
bool QueryState(const std::string& name, ServiceState& state) {
  ServiceStatus status;
  if (Manager::QueryServiceStatus(name, status) != ERROR_SUCCESS) return false;
  state = status.state;
  return true;
}

ServiceStatus QueryStatusOrRaise(const std::string& name) {
  ServiceStatus status;
  if (Manager::QueryServiceStatus(name, status) != ERROR_SUCCESS) {
    throw EZqSvCom("Failed to query service status.");
  }
  return status;
}

// The time-out of a wait for a pending state to end: 10 s with no progress. A service that
// moves its checkpoint is still getting on, however long that takes in all.
class ProgressWait {
 public:
  // Each change of checkpoint restarts the 10 s window. A status whose checkpoint never moves
  // times out 10 s after the object was made.
  bool TimedOut(const ServiceStatus& status) {
    if (status.checkPoint != checkPoint_) {
      checkPoint_ = status.checkPoint;
      since_ = platform::Clock::TickCount();
    }
    return WaitTimedOut(since_);
  }

 private:
  uint32_t checkPoint_ = 0;
  uint32_t since_ = platform::Clock::TickCount();
};

// Pending states other than StopPending. A wait for a stop to finish is handled on its own in
// ServiceStopByName.
bool Settling(ServiceState state) {
  return state == ServiceState::StartPending || state == ServiceState::ContinuePending ||
         state == ServiceState::PausePending;
}

// "/opt/x/filterd.bin" gives "filterd". A name with no "/" is taken whole, and ".hidden" keeps its
// leading dot because a dot at position 0 is not cut.
std::string ProgramFileStem() {
  std::string exe = platform::SystemPaths::AppExe();
  std::string name = exe.substr(exe.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& Params, std::string_view Switch) {
  for (const std::string& param : Params) {
    // The switch must follow a single "-" or "/". The letters compare folded to one case, and the
    // match must end the parameter or be followed by ":" or "=". So "/NoWait", "-nowait:1" and
    // "/nowait=x" match, while "/nowaiting" does not.
    if (param.size() < 1 + Switch.size() || (param[0] != '-' && param[0] != '/')) continue;
    if (!platform::StartsWithFolded(std::string_view(param).substr(1), Switch)) continue;
    size_t after = 1 + Switch.size();
    if (after == param.size() || param[after] == ':' || param[after] == '=') return true;
  }
  return false;
}

std::string GetServiceName(const platform::ServiceModule& Service) {
  return Service.ServiceName.empty() ? Service.Name : Service.ServiceName;
}

bool WaitTimedOut(uint32_t StartTick) {
  // Unsigned difference: a counter that wrapped once since StartTick still gives the time passed.
  uint32_t elapsed = platform::Clock::TickCount() - StartTick;
  return elapsed > kWaitLimitMs;
}

void ServiceInstall(platform::ServiceModule& Service, bool SetFailureAction) {
  bool install = true;
  // The hook can veto by clearing install. A veto skips AfterInstall too.
  if (Service.BeforeInstall) Service.BeforeInstall(install);
  if (!install) return;

  Check(Manager::OpenManager(ManagerAccess::Full));
  std::string name = GetServiceName(Service);
  // An existing service is not installed again and gets no failure actions, but AfterInstall still
  // runs.
  if (Manager::OpenService(name) == ERROR_SUCCESS) install = false;

  if (install) {
    Service.Install();
    if (SetFailureAction && Manager::OpenManager(ManagerAccess::Full) == ERROR_SUCCESS &&
        Manager::OpenService(name) == ERROR_SUCCESS) {
      Check(Manager::SetFailureActions(name, platform::kRestartAtOnce));
    }
  }
  if (Service.AfterInstall) Service.AfterInstall();
}

void ServiceUninstall(platform::ServiceModule& Service) {
  bool uninstall = true;
  if (Service.BeforeUninstall) Service.BeforeUninstall(uninstall);
  if (!uninstall) return;

  Check(Manager::OpenManager(ManagerAccess::Full));
  // A missing service skips Uninstall but still runs AfterUninstall.
  if (Manager::OpenService(GetServiceName(Service)) != ERROR_SUCCESS) uninstall = false;
  if (uninstall) Service.Uninstall();
  if (Service.AfterUninstall) Service.AfterUninstall();
}

void ServiceStartByName(platform::ServiceModule* Service, const std::string& Name, bool Wait) {
  Check(Manager::OpenManager(ManagerAccess::Full));
  uint32_t opened = Manager::OpenService(Name);
  // With a module given, a service that cannot be opened is installed and opened again. Only the
  // second failure raises.
  if (opened != ERROR_SUCCESS && Service != nullptr) {
    ServiceInstall(*Service, true);
    opened = Manager::OpenService(Name);
  }
  Check(opened);

  ServiceState state;
  // An unreadable status counts as not running, so a start is requested.
  // ERROR_SERVICE_ALREADY_RUNNING is tolerated for a service that started in the meantime.
  if (!QueryState(Name, state) ||
      (state != ServiceState::StartPending && state != ServiceState::Running)) {
    uint32_t rc = Manager::StartService(Name);
    if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_ALREADY_RUNNING) throw OSError(rc);
  }
  if (!Wait) return;

  ProgressWait progress;
  for (;;) {
    // A status that cannot be read here raises EZqSvCom. The wait ends only at Running, or when
    // the checkpoint has stopped moving for 10 s.
    const ServiceStatus status = QueryStatusOrRaise(Name);
    if (status.state == ServiceState::Running) break;
    if (progress.TimedOut(status)) throw EZqSvCom("Failed to start service.");
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ServiceStart(platform::ServiceModule& Service, bool Wait) {
  ServiceStartByName(&Service, GetServiceName(Service), Wait);
}

void ServiceStopByName(const std::string& Name, bool Wait) {
  Check(Manager::OpenManager(ManagerAccess::Full));
  const uint32_t opened = Manager::OpenService(Name);
  // Stopping a service that does not exist is no error.
  if (opened == ERROR_SERVICE_DOES_NOT_EXIST) return;
  Check(opened);

  // Let a start, continue or pause in progress finish first, unless the service takes the stop
  // control during it.
  ProgressWait progress;
  ServiceState state;
  for (;;) {
    ServiceStatus status;
    if (Manager::QueryServiceStatus(Name, status) != ERROR_SUCCESS) {
      // Status 0 is neither Stopped nor StopPending, so an unreadable status still leads to a stop
      // request.
      state = static_cast<ServiceState>(0);
      break;
    }
    state = status.state;
    if (!Wait || !Settling(state) || status.acceptsStop || progress.TimedOut(status)) break;
    std::this_thread::sleep_for(kPollInterval);
  }

  if (state != ServiceState::Stopped && state != ServiceState::StopPending) {
    uint32_t rc = Manager::ControlStop(Name);
    // A service that is not active or cannot take the stop control right now is left to the wait
    // below.
    if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_NOT_ACTIVE &&
        rc != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      throw OSError(rc);
    }
  }
  if (!Wait) return;

  // Unlike the start wait, this limit is a fixed 10 s from here, whatever the checkpoint does.
  const uint32_t start = platform::Clock::TickCount();
  do {
    state = QueryStatusOrRaise(Name).state;
    if (state == ServiceState::Stopped) break;
    std::this_thread::sleep_for(kPollInterval);
  } while (!WaitTimedOut(start));
  if (state != ServiceState::Stopped) throw EZqSvCom("Failed to stop service.");
}

void ServiceStop(platform::ServiceModule& Service, bool Wait) {
  ServiceStopByName(GetServiceName(Service), Wait);
}

TServiceState ServiceQueryStateByName(const std::string& Name) {
  Check(Manager::OpenManager(ManagerAccess::Read));
  uint32_t opened = Manager::OpenService(Name);
  if (opened == ERROR_SERVICE_DOES_NOT_EXIST) return TServiceState::ssNotInstalled;
  Check(opened);
  ServiceStatus status;
  Check(Manager::QueryServiceStatus(Name, status));
  uint32_t state = static_cast<uint32_t>(status.state);
  // Status codes 1 to 7 shift up by one past ssUnknown and ssNotInstalled. Code 1 becomes 2, whose
  // name in ServiceStateNames is "stopped"; anything else is ssUnknown.
  if (state < 1 || state > 7) return TServiceState::ssUnknown;
  return static_cast<TServiceState>(state + 1);
}

TServiceState ServiceQueryState(platform::ServiceModule& Service) {
  return ServiceQueryStateByName(GetServiceName(Service));
}

bool ProcessCommandLine(platform::ServiceModule& Service, const std::vector<std::string>& Params,
                        int& ExitCode) {
  bool ran = false;
  // /nowait applies to every start and stop on the line, wherever it stands.
  bool wait = !FindCmdLineSwitch(Params, "nowait");
  for (const std::string& param : Params) {
    // ReplaceAll rewrites the parameter so that its switches can be split at blanks. Leading
    // blanks are then dropped, so the first word is not empty.
    std::string rest = ReplaceAll(ReplaceAll(param, "-", "/", 1), "/", " /", 1);
    rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
    do {
      size_t blank = rest.find(' ');
      std::string word = rest.substr(0, blank);
      rest.erase(0, blank == std::string::npos ? rest.size() : blank + 1);

      if (platform::EqualsFolded(word, "/install")) {
        ServiceInstall(Service, true);
        ran = true;
      } else if (platform::EqualsFolded(word, "/start")) {
        ServiceStart(Service, wait);
        ran = true;
      } else if (platform::EqualsFolded(word, "/query")) {
        // /query does not set ran. With /silent the exit code is the state's value plus one, so
        // "stopped" (2) exits with 3.
        TServiceState state = ServiceQueryState(Service);
        if (FindCmdLineSwitch(Params, "silent")) {
          ExitCode = static_cast<int>(state) + 1;
        } else {
          platform::MessageBox(
              Service.DisplayName + " is " + ServiceStateNames[static_cast<size_t>(state)],
              Service.DisplayName, platform::MB_OK);
        }
      } else if (platform::EqualsFolded(word, "/stop")) {
        ServiceStop(Service, wait);
        ran = true;
      } else if (platform::EqualsFolded(word, "/restart")) {
        ServiceStop(Service, wait);
        ServiceStart(Service, wait);
        ran = true;
      } else if (platform::EqualsFolded(word, "/uninstall")) {
        ServiceUninstall(Service);
        ran = true;
      }
    } while (rest.find('/') != std::string::npos);
  }
  return ran;
}

std::string UsageText(const std::string& ServiceName, const std::string& DisplayName) {
  static constexpr const char* kUsage[] = {
      "%0:s, %1:s",
      "",
      "Usage:",
      "  %2:s [command] [command] ... [command]",
      "  Control the %3:s service",
      "",
      "  [command] is one of",
      "    /install [/user:username /password:pwd] ",
      "      Install the service [under the specified account]",
      "    /uninstall",
      "      Uninstall the service",
      "    /start",
      "      Start the service",
      "    /stop",
      "      Stop the service",
      "    /restart ",
      "      Restart the service",
      "    /query",
      "      Query the service status",
      "",
      "  Generic modifiers - affect all switches on the command line",
      "    /silent",
      "      No error messages are produced, errorlevel is set instead",
      "      Applies to: /install /start /query /stop /restart /uninstall",
      "    /nowait",
      "      Don't wait for the operation to finish",
      "      Applies to: /start /stop /restart",
      "",
      "  %2:s /help",
      "  Display this help message",
  };
  std::string format;
  for (const char* line : kUsage) {
    if (!format.empty()) format += "\r\n";
    format += line;
  }
  // One pass over the format, so an argument that holds "%1:s" is not expanded again.
  const std::string args[] = {ServiceName, std::string(kMakerNotice), ProgramFileStem(),
                              DisplayName};
  std::string text;
  // "%n:s" with n from 0 to 3 is replaced by args[n]: the service name, kMakerNotice, the
  // program's file stem or the display name. Every other character is copied, including a "%" that
  // starts no such pattern.
  for (size_t at = 0; at < format.size();) {
    if (format.compare(at, 1, "%") == 0 && at + 4 <= format.size() && format[at + 1] >= '0' &&
        format[at + 1] <= '3' && format.compare(at + 2, 2, ":s") == 0) {
      text += args[format[at + 1] - '0'];
      at += 4;
    } else {
      text += format[at++];
    }
  }
  return text;
}

void ShowUsage(const std::string& ServiceName, const std::string& DisplayName) {
  platform::MessageBox(UsageText(ServiceName, DisplayName), ServiceName,
                       platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace morvane
