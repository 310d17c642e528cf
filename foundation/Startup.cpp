#include "foundation/Startup.h"

#include "foundation/BvDomCheck.h"
#include "foundation/FlogFunctions.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/QXLogger.h"
#include "foundation/SettingsKey.h"

namespace morvane {

void StartFoundation(WithLogSenders logSenders) {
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
