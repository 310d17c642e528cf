// The service framework's stand-in: a service object with its registration data, the install
// hooks, the start and stop handlers, and the run under the service manager. A service program
// derives from it (or fills in the events) on its main thread, before Run.
//
// Run: the thread that calls it becomes the service thread, an Asio io_context on which the start
// handler, the stop handler (for SIGTERM or SIGINT, the stop control) and every timer the service
// arms on IoContext() run one at a time. An exception escaping one of them goes to OnException.
// The stop control is caught on a thread of its own, so that a start still running learns of it,
// and each one is noted in the event log with its signal and sender. That thread also watches
// the service's supervisor and, when it ends first, has a new one adopt the service
// (platform/ServiceSupervisor.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLog.h"
#include "platform/ServiceManager.h"

namespace asio {
class io_context;
}

namespace platform {

class ServiceModule {
 public:
  // name: the object's component name, the service name while ServiceName is empty.
  explicit ServiceModule(std::string name);
  virtual ~ServiceModule();
  ServiceModule(const ServiceModule&) = delete;
  ServiceModule& operator=(const ServiceModule&) = delete;

  // Registration data; set on the main thread before Install or Run, read-only afterwards.
  std::string Name;
  std::string ServiceName;
  std::string DisplayName;
  std::string Description;
  ServiceStartType StartType = ServiceStartType::Auto;
  std::vector<std::string> Dependencies;
  std::string Account;  // empty: the local system account

  // Events; any may be left empty. The install hooks run in the process that installs, the
  // others on the service thread.
  std::function<void(bool& install)> BeforeInstall;
  std::function<void()> AfterInstall;
  std::function<void(bool& uninstall)> BeforeUninstall;
  std::function<void()> AfterUninstall;
  std::function<void(bool& started)> OnStart;  // started is true on entry
  std::function<void(bool& stopped)> OnStop;   // stopped is true on entry; false keeps running
  // Set when OnStart gives way to a stop: it looks at StopRequested between its steps and
  // waits with SleepUnlessStopRequested, and the manager sends the stop control while the start
  // runs. A start that ends so, with started still true, is followed at once by OnStop.
  bool AcceptsStopWhileStarting = false;
  // The application's handler of exceptions that escape a handler or timer; when empty they are
  // written to the event log as errors.
  std::function<void(const std::exception& error)> OnException;

  // ServiceName, or Name when that is empty.
  std::string EffectiveName() const;

  // Registers the service with the manager, this program's full path as its program; the hooks
  // are not called here. Throws OSError.
  void Install();
  // Removes the registration. Throws OSError.
  void Uninstall();

  // Runs the service under the manager and returns when it has stopped: ERROR_SUCCESS, or
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (its message written to standard error) when the
  // manager did not start this program as this service.
  uint32_t Run();

  // The service thread's io_context, for the service's timers and sockets.
  asio::io_context& IoContext();

  // True from the stop control's coming until the stop handler runs. Any thread.
  bool StopRequested() const { return stopRequested_; }
  // Waits the given time on the settable clock (platform/Clock), or less when the stop control
  // comes; true when a stop is requested. Called by OnStart on the service thread, it first
  // moves the start's checkpoint: a waiter for the start (ZqSvCom) gives up only after 10 s
  // without one, so a long start waits between its steps with this, a few seconds at a time.
  bool SleepUnlessStopRequested(std::chrono::milliseconds duration);

  // An event-log entry with the service's name as its source.
  void LogMessage(std::string_view message, EventType type = EventType::Error) const;

 private:
  void Report(ServiceState state, uint32_t checkPoint = 0);
  void HandleException(const std::exception& error);
  void StartHandler();
  void StopHandler();
  void StopControl();

  std::unique_ptr<asio::io_context> io_;
  struct StopSignal;
  std::unique_ptr<StopSignal> stopSignal_;  // exists while Run runs
  std::atomic<bool> stopRequested_{false};  // set by StopSignal's thread, cleared by StopHandler
  bool running_ = false;          // service thread: reported running and not stopped since
  bool starting_ = false;         // service thread: OnStart runs
  uint32_t startCheckPoint_ = 0;  // service thread: progress reported by the start so far
  std::string runName_;           // the name the manager started this process under
};

}  // namespace platform
