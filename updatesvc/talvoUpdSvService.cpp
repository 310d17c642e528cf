#include "updatesvc/talvoUpdSvService.h"

#include <sys/resource.h>

#include <filesystem>

#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Processes.h"
#include "platform/SystemPaths.h"

namespace morvane::updatesvc {
namespace {

// Every process of this program at the lowest priority, so that downloads and file writes
// yield to everything else. The walk stops at the first process that cannot be changed.
void LowerPriority() {
  const std::string program =
      std::filesystem::path(platform::SystemPaths::AppExe()).filename().string();
  for (const platform::ProcessInfo& process : platform::FindProcessesByProgramName(program)) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(process.pid), 19) != 0) return;
  }
}

}  // namespace

TzqsServiceSvc::TzqsServiceSvc(HttpClientFactory makeClient)
    : ServiceModule("TzqsServiceSvc"), Pass(std::move(makeClient)) {
  OnException = [this](const std::exception& error) { AppException(error); };
  ServiceName = kUpdateServiceName;
  DisplayName = kUpdateServiceDisplayName;
  Description = kUpdateServiceDisplayName;
  OnStart = [this](bool& started) { NtServiceStart(started); };
  OnStop = [this](bool& stopped) { NtServiceStop(stopped); };
  // The stop control is seen during a pass, so that a slow download does not hold up the stop.
  Pass.StopRequested = [this] { return ServiceModule::StopRequested(); };
}

void TzqsServiceSvc::AppException(const std::exception& error) const {
  LogMessage(DisplayName + " terminated with exception " + error.what());
}

void TzqsServiceSvc::NtServiceStart(bool&) {
  LowerPriority();
  StartWork();
}

void TzqsServiceSvc::NtServiceStop(bool&) {
  StopWork();
}

void TzqsServiceSvc::StartWork() {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "InstallPath", Variant(AppDir.Get()));
  svTimer = std::make_unique<platform::ServiceTimer>(IoContext(), kFirstPassDelay,
                                                     [this] { svTimerTimer(); });
}

void TzqsServiceSvc::StopWork() {
  svTimer.reset();
}

void TzqsServiceSvc::svTimerTimer() {
  Pass.svTimerTimer(*svTimer);
}

}  // namespace morvane::updatesvc
