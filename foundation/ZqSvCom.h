// Service self-control: install, uninstall, start, stop and query a service through the service
// manager, and the service command line ("/install", "/start", "/query", ...). Waits poll every
// 100 ms for at most 10 s without progress: while a pending service moves its checkpoint, the
// wait goes on. Nothing is caught here: manager failures raise platform::OSError with the
// system's message, time-outs raise EZqSvCom.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ServiceModule.h"

namespace morvane {

enum class TServiceState {
  ssUnknown = 0,
  ssNotInstalled = 1,
  ssStopped = 2,
  ssStarting = 3,
  ssStopping = 4,
  ssRunning = 5,
  ssResuming = 6,
  ssPausing = 7,
  ssPaused = 8,
};

extern const std::array<std::string, 9> ServiceStateNames;

class EZqSvCom : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string GetServiceName(const platform::ServiceModule& Service);

// True when more than 10000 ms of the tick counter have passed since StartTick; a counter that
// has wrapped past 2^32 since then counts as wrapped once.
bool WaitTimedOut(uint32_t StartTick);

void ServiceInstall(platform::ServiceModule& Service, bool SetFailureAction);
void ServiceUninstall(platform::ServiceModule& Service);
// Service may be null; when given, a service that is not installed is installed first.
void ServiceStartByName(platform::ServiceModule* Service, const std::string& Name, bool Wait);
void ServiceStart(platform::ServiceModule& Service, bool Wait);
void ServiceStopByName(const std::string& Name, bool Wait);
void ServiceStop(platform::ServiceModule& Service, bool Wait);
TServiceState ServiceQueryStateByName(const std::string& Name);
TServiceState ServiceQueryState(platform::ServiceModule& Service);

// True when some parameter is "-" or "/" followed by Switch (ignoring case) and then by nothing,
// ":" or "=".
bool FindCmdLineSwitch(const std::vector<std::string>& Params, std::string_view Switch);

// Runs the commands among the program's parameters (argv without the program). "/query" with
// the switch "silent" sets ExitCode to the state + 1; without it the query box is captioned
// with the service's display name. Returns true when a command other than "/query" ran.
bool ProcessCommandLine(platform::ServiceModule& Service, const std::vector<std::string>& Params,
                        int& ExitCode);

// The usage box, captioned with the service name.
void ShowUsage(const std::string& ServiceName, const std::string& DisplayName);
// The usage box's text.
std::string UsageText(const std::string& ServiceName, const std::string& DisplayName);

// The maker's notice of the usage box.
inline constexpr std::string_view kMakerNotice = "Copyright (c) Kelderan";

}  // namespace morvane
