#include "platform/ServiceSupervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/EventLog.h"
#include "platform/FileDescriptor.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceRunRecord.h"
#include "platform/SupervisorExit.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kEventSource = "Service Control Manager";

struct Identity {
  pid_t pid = 0;
  uint64_t start = 0;
};

// ImagePath is an expandable text: %NAME% stands for the environment variable's value.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('%', at);
    size_t close = open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) break;
    out += text.substr(at, open - at);
    std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    out += value != nullptr ? std::string(value) : text.substr(open, close - open + 1);
    at = close + 1;
  }
  return out + text.substr(std::min(at, text.size()));
}

void SendError(int fd, uint32_t error) {
  [[maybe_unused]] ssize_t written = ::write(fd, &error, sizeof error);
}

// Runs the service program in a child that first records itself as the start-pending service
// process, so that no query sees the service stopped between the start and the program's own
// first report. Returns the child's pid, or -1 with the errno of the failed fork or exec.
pid_t SpawnService(const std::string& name, std::string program, Identity self, int& error) {
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(status[0]);
    pid_t me = ::getpid();
    uint64_t myStart = ProcessStartTime(me).value_or(0);
    UpdateServiceRunRecord(name, [&](ServiceRunRecord& record) {
      record.state = static_cast<uint32_t>(ServiceState::StartPending);
      record.acceptsStop = false;
      record.checkPoint = 0;
      record.pid = me;
      record.pidStart = myStart;
      record.supervisor = self.pid;
      record.supervisorStart = self.start;
      return true;
    });
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setenv(kServiceEnvironmentVariable, name.c_str(), 1);
    char* argv[] = {program.data(), nullptr};
    ::execv(program.c_str(), argv);
    int failure = errno;
    [[maybe_unused]] ssize_t written = ::write(status[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(status[1]);
  if (pid < 0) {
    error = errno;
    ::close(status[0]);
    return -1;
  }
  int failure = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error = failure;
    return -1;
  }
  return pid;
}

bool IsStopSignal(int signal) {
  return signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
}

// Waits for the service process to end, whether it is this supervisor's child or an adopted one.
// A stop signal to the supervisor is passed on to it. Returns true when a stop was asked for.
bool WaitForExit(Identity service, const sigset_t& watched) {
  FileDescriptor process = WatchProcess(service.pid, service.start);
  FileDescriptor signals(::signalfd(-1, &watched, SFD_CLOEXEC));
  bool stopRequested = false;
  for (;;) {
    pollfd fds[] = {{process.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
    // Without a pidfd to be had, the process is looked at once a second: taking a living
    // service for ended would start a second one.
    int ready = ::poll(fds, 2, process.valid() ? -1 : 1000);
    if (process.valid() ? fds[0].revents != 0 : !ProcessAlive(service.pid, service.start)) break;
    signalfd_siginfo info;
    if (ready > 0 && fds[1].revents != 0 &&
        ::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
        IsStopSignal(static_cast<int>(info.ssi_signo))) {
      stopRequested = true;
      ::kill(service.pid, SIGTERM);
    }
  }
  // An adopted process is not ours to reap (ECHILD).
  while (::waitpid(service.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return stopRequested;
}

// Sleeps for the restart delay; true when a stop signal cut it short.
bool StopDuringDelay(uint32_t delayMs, const sigset_t& watched) {
  auto deadline = steady_clock::now() + milliseconds(delayMs);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                     static_cast<long>(left.count() % 1000000000)};
    int signal = ::sigtimedwait(&watched, nullptr, &timeout);
    if (signal > 0 && IsStopSignal(signal)) return true;
  }
}

bool RecordedStopped(const std::string& name, pid_t child) {
  std::optional<ServiceRunRecord> record = ReadServiceRunRecord(name);
  return record && record->pid == child &&
         record->state == static_cast<uint32_t>(ServiceState::Stopped);
}

// Takes over a living service process whose supervisor has ended; none when there is no such
// process or another supervisor guards it already.
std::optional<Identity> Adopt(const std::string& name, Identity self) {
  std::optional<Identity> service;
  UpdateServiceRunRecord(name, [&](ServiceRunRecord& record) {
    if (!ProcessAlive(record.pid, record.pidStart)) return false;
    if (ProcessAlive(record.supervisor, record.supervisorStart)) return false;
    record.supervisor = self.pid;
    record.supervisorStart = self.start;
    service = Identity{record.pid, record.pidStart};
    return true;
  });
  return service;
}

// Records the service stopped, unless a later start has taken the record over.
void RecordStopped(const std::string& name, Identity self) {
  UpdateServiceRunRecord(name, [&](ServiceRunRecord& record) {
    if (record.supervisor != self.pid || record.supervisorStart != self.start) return false;
    if (record.state == static_cast<uint32_t>(ServiceState::Stopped) && record.pid == 0) {
      return false;
    }
    record.state = static_cast<uint32_t>(ServiceState::Stopped);
    record.checkPoint = 0;
    record.pid = 0;
    record.pidStart = 0;
    return true;
  });
}

// The actions for a crash. When the registry cannot say, or the value the service had at its
// start has gone, the defaults keep a service of the system from staying down for want of a setting.
FailureActions ActionsForCrash(const std::string& name, bool setAtStart) {
  FailureActions actions;
  uint32_t rc = ServiceManager::QueryFailureActions(name, actions);
  if (rc == ERROR_SUCCESS) return actions;
  if (rc == ERROR_SERVICE_DOES_NOT_EXIST || (rc == ERROR_FILE_NOT_FOUND && !setAtStart)) return {};
  return kRestartAtOnce;
}

int Supervise(const std::string& name, int reportFd, bool adopt) {
  [[maybe_unused]] int ignored = ::chdir("/");
  Identity self{::getpid(), ProcessStartTime(::getpid()).value_or(0)};
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&watched, signal);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);

  std::optional<Identity> adopted;
  if (adopt) {
    adopted = Adopt(name, self);
    if (!adopted) {
      SendError(reportFd, ERROR_SERVICE_NOT_ACTIVE);
      return 0;
    }
  }

  uint32_t failures = 0;
  steady_clock::time_point lastFailure;
  // Read at the start; a restart whose registry has been damaged since runs the program it knows.
  std::optional<ServiceConfig> config;
  bool actionsSetAtStart = false;
  for (;;) {
    ServiceConfig read;
    uint32_t rc = ServiceManager::QueryServiceConfig(name, read);
    if (rc == ERROR_SUCCESS) {
      if (!config) {
        FailureActions atStart;
        actionsSetAtStart =
            ServiceManager::QueryFailureActions(name, atStart) != ERROR_FILE_NOT_FOUND;
      }
      config = std::move(read);
    } else if (!adopted && (!config || rc != ERROR_REGISTRY_CORRUPT)) {
      // Recorded before the caller's start returns, so it never sees the start pending.
      RecordStopped(name, self);
      if (reportFd >= 0) SendError(reportFd, ERROR_SERVICE_DOES_NOT_EXIST);
      return 0;
    }
    std::string displayName = config && !config->displayName.empty() ? config->displayName : name;

    Identity service;
    int error = 0;
    if (adopted) {
      service = *std::exchange(adopted, std::nullopt);
    } else {
      service.pid = SpawnService(name, ExpandEnvironment(config->imagePath), self, error);
      service.start = ProcessStartTime(service.pid).value_or(0);
    }
    if (service.pid < 0) {
      uint32_t code = WindowsErrorFromErrno(error);
      RecordStopped(name, self);
      if (reportFd >= 0) {
        SendError(reportFd, code);
      } else {
        ReportEvent(kEventSource, EventType::Error,
                    "The " + displayName + " service failed to start due to the following error: " +
                        SysErrorMessage(code));
      }
      return 0;
    }
    if (reportFd >= 0) {
      ::close(reportFd);  // the caller's start returns now
      reportFd = -1;
    }

    bool stopRequested = WaitForExit(service, watched);
    if (stopRequested || RecordedStopped(name, service.pid)) {
      RecordStopped(name, self);
      return 0;
    }

    // The service process ended without reporting "stopped": a failure.
    FailureActions actions = ActionsForCrash(name, actionsSetAtStart);
    auto now = steady_clock::now();
    if (failures > 0 && now - lastFailure >= std::chrono::seconds(actions.resetPeriodSec)) {
      failures = 0;
    }
    ++failures;
    lastFailure = now;
    std::string text = "The " + displayName +
                       " service terminated unexpectedly.  It has done this " +
                       std::to_string(failures) + " time(s).";
    const ScAction* action = nullptr;
    if (!actions.actions.empty()) {
      action = &actions.actions[std::min<size_t>(failures, actions.actions.size()) - 1];
    }
    if (action == nullptr || action->type != ScActionType::Restart) {
      ReportEvent(kEventSource, EventType::Error, text);
      RecordStopped(name, self);
      return 0;
    }
    ReportEvent(kEventSource, EventType::Error,
                text + "  The following corrective action will be taken in " +
                    std::to_string(action->delayMs) + " milliseconds: Restart the service.");
    if (StopDuringDelay(action->delayMs, watched)) {
      RecordStopped(name, self);
      return 0;
    }
  }
}

}  // namespace

int RunSupervisor(int argc, char** argv) {
  const bool adopt = argc == 3 && std::string_view(argv[1]) == kAdoptOption;
  if (argc != (adopt ? 3 : 2) || argv[argc - 1][0] == '\0') {
    return SupervisorExitStatus(ERROR_INVALID_PARAMETER);
  }
  std::string name = argv[argc - 1];
  // Nothing of the caller's stays open in a process that may run for the machine's lifetime.
  ::close_range(3, ~0U, 0);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SupervisorExitStatus(WindowsErrorFromErrno(errno));
  pid_t supervisor = ::fork();
  if (supervisor < 0) return SupervisorExitStatus(WindowsErrorFromErrno(errno));
  if (supervisor == 0) {
    ::close(report[0]);
    ::setsid();
    ::_exit(Supervise(name, report[1], adopt));
  }
  ::close(report[1]);
  uint32_t error = ERROR_SUCCESS;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof error)) error = ERROR_SUCCESS;
  return SupervisorExitStatus(error);
}

}  // namespace platform
