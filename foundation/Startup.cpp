#include "foundation/Startup.h"

#include <time.h>

#include <cstdlib>

#include "foundation/BvDomCheck.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/QXLogger.h"
#include "foundation/SettingsKey.h"
#include "platform/IgnoredError.h"

namespace morvane {

void StartFoundation(WithLogSenders logSenders) {
  // The time zone is set up here, before any other thread runs, so that the local-time
  // conversions of the filter's threads only read it. With TZ unset glibc's mktime sets the zone
  // up anew at every call; TZ naming the default zone's file lets it see that nothing changed.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  tzset();
  StartQVPWStuf();
  StartBvDomCheck();
  StartSettingsKey();
  StartFlogFunctions();
  InitFolders();
  platform::SetIgnoredErrorSink(WriteDebugLog);
  if (logSenders == WithLogSenders::kYes) {
    StartQXLogger();
    StartLoggerUDP();
  } else if (logSenders == WithLogSenders::kUpdateService) {
    StartLoggerUDP(UpdateServiceSenders{kReportServerHost, kReportPort});
  }
}

}  // namespace morvane
