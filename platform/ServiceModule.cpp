#include "platform/ServiceModule.h"

#include <strings.h>

#include <asio.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/SystemPaths.h"

namespace platform {

struct ServiceModule::Signals {
  explicit Signals(asio::io_context& io) : set(io, SIGTERM) {}
  asio::signal_set set;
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

void ServiceModule::Report(ServiceState state) {
  ServiceManager::SetServiceStatus(runName_, state);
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
    try {
      OnStart(started);
    } catch (const std::exception& error) {
      HandleException(error);
      started = false;
    }
  }
  if (!started) {
    Report(ServiceState::Stopped);
    io_->stop();
    return;
  }
  Report(ServiceState::Running);
  WaitForStop();
}

void ServiceModule::WaitForStop() {
  signals_->set.async_wait([this](const std::error_code& error, int) {
    if (error) return;
    StopHandler();
  });
}

void ServiceModule::StopHandler() {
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
    WaitForStop();
    return;
  }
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

  // The stop control is caught from here on; one that comes during the start handler is handled
  // once the start has been reported.
  signals_ = std::make_unique<Signals>(*io_);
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
  signals_.reset();
  io_->restart();
  return ERROR_SUCCESS;
}

}  // namespace platform
