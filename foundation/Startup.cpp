#include "foundation/Startup.h"

#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"

namespace morvane {

void StartFoundation() {
  StartSettingsKey();
  InitFolders();
}

}  // namespace morvane
