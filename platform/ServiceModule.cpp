#include "platform/ServiceModule.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/ServiceRunRecord.h"
#include "platform/SystemPaths.h"

namespace platform {

namespace {

// What the handler of a stop signal passes to StopSignal's thread through its pipe.
struct StopSignalNote {
  int signal;
  pid_t sender;  // 0 when the system does not name one
};

// The write end of the running module's stop-signal pipe; one module runs per process.
std::atomic<int> stopSignalPipe{-1};

void OnStopSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // A code of zero or less means a process sent it (kill, sigqueue, tgkill), and names it.
  const StopSignalNote note{signal, info != nullptr && info->si_code <= 0 ? info->si_pid : 0};
  [[maybe_unused]] ssize_t written = ::write(stopSignalPipe.load(), &note, sizeof note);
  errno = savedErrno;
}

std::string StopSignalText(const StopSignalNote& note) {
  const char* abbreviation = ::sigabbrev_np(note.signal);
  std::string text = "The service is stopping on " +
                     (abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                              : "signal " + std::to_string(note.signal));
  if (note.sender > 0) text += " from process " + std::to_string(note.sender);
  return text + ".";
}

}  // namespace

// SIGTERM and SIGINT, the stop control, caught on a thread of its own: it notes the signal and
// its sender in the event log, marks the stop requested at once, for a start that is still
// running, and hands the stop to the service thread. The same thread watches the supervisor,
// so that a busy service thread does not keep it from being replaced.
struct ServiceModule::StopSignal {
  static constexpr int kSignals[] = {SIGTERM, SIGINT};

  explicit StopSignal(ServiceModule& owner) : module(owner) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "the stop-signal pipe");
    }
    notes.assign(ends[0]);
    writeEnd = FileDescriptor(ends[1]);
    stopSignalPipe = writeEnd.get();
    struct sigaction action {};
    action.sa_sigaction = OnStopSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    Wait();
    WatchSupervisor(false);
    thread = std::thread([this] { io.run(); });
  }
  ~StopSignal() {
    for (int signal : kSignals) ::signal(signal, SIG_DFL);
    stopSignalPipe = -1;
    io.stop();
    thread.join();
  }
  void Wait() {
    notes.async_wait(asio::posix::descriptor_base::wait_read, [this](const std::error_code& error) {
      if (error) return;
      StopSignalNote note;
      while (::read(notes.native_handle(), &note, sizeof note) ==
             static_cast<ssize_t>(sizeof note)) {
        module.LogMessage(StopSignalText(note), EventType::Information);
        module.stopRequested_ = true;
        asio::post(*module.io_, [target = &module] { target->StopControl(); });
      }
      Wait();
    });
  }
  // A supervisor that ends before the service is replaced by one that adopts it. One that has
  // ended already when its replacement is looked for is not replaced again and again.
  void WatchSupervisor(bool replaced) {
    std::optional<ServiceRunRecord> record = ReadServiceRunRecord(module.runName_);
    if (!record || record->supervisor == 0) return;
    FileDescriptor process = WatchProcess(record->supervisor, record->supervisorStart);
    if (process.valid()) {
      supervisor.assign(process.release());
      supervisor.async_wait(asio::posix::descriptor_base::wait_read,
                            [this](const std::error_code& error) {
                              if (error) return;
                              supervisor.close();
                              Replace();
                            });
    } else if (!replaced) {
      Replace();
    } else {
      module.LogMessage("The service's supervisor ended as soon as it was replaced.");
    }
  }
  void Replace() {
    if (uint32_t rc = ServiceManager::ResumeSupervision(module.runName_); rc != ERROR_SUCCESS) {
      module.LogMessage("The service's supervisor ended and could not be replaced: " +
                        SysErrorMessage(rc));
      return;
    }
    WatchSupervisor(true);
  }

  ServiceModule& module;
  // The service thread runs until the stop, whether or not the service arms anything on it.
  asio::executor_work_guard<asio::io_context::executor_type> serviceThreadWork =
      asio::make_work_guard(*module.io_);
  asio::io_context io{1};
  asio::posix::stream_descriptor notes{io};  // the read end of the stop-signal pipe
  FileDescriptor writeEnd;                   // the handler's end
  asio::posix::stream_descriptor supervisor{io};  // the supervisor's pidfd while it is watched
  std::thread thread;
};

ServiceModule::ServiceModule(std::string name)
    : Name(std::move(name)), io_(std::make_unique<asio::io_context>(1)) {}

ServiceModule::~ServiceModule() = default;

std::string ServiceModule::EffectiveName() const {
  return ServiceName.empty() ? Name : ServiceName;
}

void ServiceModule::Install() {
  ServiceConfig config;
  config.serviceName = EffectiveName();
  config.displayName = DisplayName;
  config.description = Description;
  config.imagePath = SystemPaths::AppExe();
  config.startType = StartType;
  config.dependencies = Dependencies;
  config.account = Account;
  if (uint32_t rc = ServiceManager::CreateService(config); rc != ERROR_SUCCESS) throw OSError(rc);
}

void ServiceModule::Uninstall() {
  if (uint32_t rc = ServiceManager::DeleteService(EffectiveName()); rc != ERROR_SUCCESS) {
    throw OSError(rc);
  }
}

asio::io_context& ServiceModule::IoContext() {
  return *io_;
}

void ServiceModule::LogMessage(std::string_view message, EventType type) const {
  ReportEvent(EffectiveName(), type, message);
}

bool ServiceModule::SleepUnlessStopRequested(std::chrono::milliseconds duration) {
  if (starting_ && io_->get_executor().running_in_this_thread()) {
    Report(ServiceState::StartPending, ++startCheckPoint_);
  }
  // In slices, so that a stop is seen soon; a frozen test clock runs through them at once.
  constexpr std::chrono::milliseconds kSlice{50};
  while (duration.count() > 0 && !StopRequested()) {
    const std::chrono::milliseconds slice = std::min(duration, kSlice);
    Clock::Sleep(slice);
    duration -= slice;
  }
  return StopRequested();
}

void ServiceModule::Report(ServiceState state, uint32_t checkPoint) {
  const bool acceptsStop = state == ServiceState::Running ||
                           (state == ServiceState::StartPending && AcceptsStopWhileStarting);
  ServiceManager::SetServiceStatus(runName_, state, acceptsStop, checkPoint);
}

void ServiceModule::HandleException(const std::exception& error) {
  if (OnException) {
    try {
      OnException(error);
      return;
    } catch (const std::exception& again) {
      LogMessage(again.what());
      return;
    }
  }
  LogMessage(error.what());
}

void ServiceModule::StartHandler() {
  bool started = true;
  if (OnStart) {
    starting_ = true;
    try {
      OnStart(started);
    } catch (const std::exception& error) {
      HandleException(error);
      started = false;
    }
    starting_ = false;
  }
  if (!started) {
    Report(ServiceState::Stopped);
    io_->stop();
    return;
  }
  running_ = true;
  // A stop that came during the start is carried out now, before "running" is reported.
  if (StopRequested()) {
    StopHandler();
    return;
  }
  Report(ServiceState::Running);
}

void ServiceModule::StopControl() {
  if (running_ && StopRequested()) StopHandler();
}

void ServiceModule::StopHandler() {
  stopRequested_ = false;
  Report(ServiceState::StopPending);
  bool stopped = true;
  if (OnStop) {
    try {
      OnStop(stopped);
    } catch (const std::exception& error) {
      HandleException(error);
      stopped = true;
    }
  }
  if (!stopped) {
    Report(ServiceState::Running);
    return;
  }
  running_ = false;
  Report(ServiceState::Stopped);
  io_->stop();
}

uint32_t ServiceModule::Run() {
  const char* startedAs = std::getenv(kServiceEnvironmentVariable);
  if (startedAs == nullptr || strcasecmp(startedAs, EffectiveName().c_str()) != 0) {
    std::fprintf(stderr, "%s\n", SysErrorMessage(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).c_str());
    return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  }
  runName_ = startedAs;
  // Programs this service runs are not services themselves.
  ::unsetenv(kServiceEnvironmentVariable);

  // The stop control is caught from here on; one that comes during the start handler is carried
  // out when the start ends.
  stopSignal_ = std::make_unique<StopSignal>(*this);
  Report(ServiceState::StartPending);
  asio::post(*io_, [this] { StartHandler(); });
  for (;;) {
    try {
      io_->run();
      break;
    } catch (const std::exception& error) {
      HandleException(error);
    }
  }
  stopSignal_.reset();
  io_->restart();
  return ERROR_SUCCESS;
}

}  // namespace platform
