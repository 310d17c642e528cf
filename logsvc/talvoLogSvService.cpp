/*
 * Runs the log service. Start reads the search port from the SLPort setting, opens the activity
 * listener and then the search listener, and writes a listening line to each log; if any of that
 * fails, both listeners close and the start is reported as failed. Each datagram is gunzipped into
 * its own listener's buffer. When that listener's run ends, the buffer goes to the logger as one
 * batch and is cleared. A timer writes activity lines that have waited, and stop closes the
 * listeners before flushing the rest.
 */
#include "logsvc/talvoLogSvService.h"

#include <stdexcept>

#include "foundation/GzipMember.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/IgnoredError.h"

namespace morvane::logsvc {

// The timer fires every quarter of Logger::kMaxWait, so a waiting activity line is written at most
// about that long after its quiet time ends; the sender address and last argument of each datagram
// are ignored.
TzqsServiceSvc::TzqsServiceSvc()
    : ServiceModule("TzqsServiceSvc"),
      flushTimer_(IoContext(), Logger::kMaxWait / 4, [this] { logger_.FlushWaitedActivity(); }),
      IdUDPServer1([this](std::string_view datagram, const sockaddr_in&,
                          std::uint32_t) { IdUDPServer1UDPRead(datagram); },
                   [this](std::exception_ptr error) { ListenerError(error); },
                   [this] { IdUDPServer1RunEnd(); }),
      IdUDPServer2([this](std::string_view datagram, const sockaddr_in&,
                          std::uint32_t) { IdUDPServer2UDPRead(datagram); },
                   [this](std::exception_ptr error) { ListenerError(error); },
                   [this] { IdUDPServer2RunEnd(); }) {
  OnException = [this](const std::exception& error) { AppException(error); };
  ServiceName = kLogServiceName;
  DisplayName = kLogServiceDisplayName;
  Description = kLogServiceDisplayName;
  OnStart = [this](bool& started) { NtServiceStart(started); };
  OnStop = [this](bool& stopped) { NtServiceStop(stopped); };
}

// Stopping both listeners first means no handler thread is still touching the buffers or the
// logger while the members are destroyed.
TzqsServiceSvc::~TzqsServiceSvc() {
  IdUDPServer1.Deactivate();
  IdUDPServer2.Deactivate();
}

void TzqsServiceSvc::AppException(const std::exception& error) const {
  LogMessage(DisplayName + " terminated with exception " + error.what());
}

void TzqsServiceSvc::NtServiceStart(bool& started) {
  try {
    StartWork();
  } catch (const std::exception& error) {
    LogMessage("Cannot start the " + DisplayName + " service. " + error.what());
    // A log service that cannot take the lines is not running, whatever it opened before.
    IdUDPServer1.Deactivate();
    IdUDPServer2.Deactivate();
    // False tells the service manager that the start failed, so the service ends up stopped.
    started = false;
  }
}

void TzqsServiceSvc::StartWork() {
  int searchPort = ReadScrambledIntSetting(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "SLPort",
                                           kDefaultSearchLogPort);
  // The activity port is bound first; if it cannot bind, the search listener is never opened.
  IdUDPServer1.Activate(kLogListenAddress, kActivityLogPort);
  IdUDPServer2.Activate(kLogListenAddress, searchPort);
  logger_.WriteActivityLog("Activity logging service listening...");
  logger_.WriteSearchLog("Search logging service listening...");
}

void TzqsServiceSvc::NtServiceStop(bool&) {
  // What has arrived is taken and written before the manager hears "stopped", so nothing
  // accepted is lost and a restart finds the ports free.
  IdUDPServer1.Deactivate();
  IdUDPServer2.Deactivate();
  logger_.FlushActivityLog();
}

// A datagram that does not decompress as one gzip member throws and is skipped; good texts wait in
// the buffer until the run ends.
void TzqsServiceSvc::IdUDPServer1UDPRead(std::string_view datagram) {
  try {
    activityTexts_.push_back(GzipDecompressDatagram(datagram));
  } catch (const std::exception&) {
    // Not a line of ours: dropped.
  }
}

void TzqsServiceSvc::IdUDPServer2UDPRead(std::string_view datagram) {
  try {
    searchTexts_.push_back(GzipDecompressDatagram(datagram));
  } catch (const std::exception&) {
  }
}

void TzqsServiceSvc::IdUDPServer1RunEnd() {
  // Lines that cannot be written are dropped.
  try {
    logger_.LogActivity(activityTexts_);
  } catch (const std::exception&) {
    platform::NoteIgnoredError("writing activity lines");
  }
  // Cleared even after a failed write, so a later run never writes these texts a second time.
  activityTexts_.clear();
}

void TzqsServiceSvc::IdUDPServer2RunEnd() {
  try {
    logger_.WriteSearchLog(searchTexts_);
  } catch (const std::exception&) {
    platform::NoteIgnoredError("writing search lines");
  }
  searchTexts_.clear();
}

void TzqsServiceSvc::ListenerError(std::exception_ptr error) const {
  try {
    // Rethrowing recovers the exception's type; anything not derived from std::exception is
    // reported as an unknown exception.
    std::rethrow_exception(error);
  } catch (const std::exception& unhandled) {
    AppException(unhandled);
  } catch (...) {
    AppException(std::runtime_error("unknown exception"));
  }
}

}  // namespace morvane::logsvc
