#include "foundation/Startup.h"

#include <time.h>

#include "foundation/BvDomCheck.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/QXLogger.h"
#include "foundation/SettingsKey.h"

namespace morvane {

void StartFoundation(WithLogSenders logSenders) {
  // The time zone is set up here, before any other thread runs: the local-time conversions of
  // the filter's threads then only read it.
  tzset();
  StartQVPWStuf();
  StartBvDomCheck();
  StartSettingsKey();
  StartFlogFunctions();
  InitFolders();
  if (logSenders == WithLogSenders::kYes) {
    StartQXLogger();
    StartLoggerUDP();
  }
}

}  // namespace morvane
