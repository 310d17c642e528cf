#include "filtersvc/service/HostsFile.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/QVFolderStuff.h"
#include "platform/Files.h"

namespace morvane {

void RestoreHostsFile() {
  namespace fs = std::filesystem;
  const std::string saved = HostsDir.Get() + "QVstate";
  if (!platform::FileExists(saved)) return;
  std::error_code error;
  // The saved copy is the only one of the user's hosts file: it goes only once restored.
  if (fs::copy_file(saved, HostsDir.Get() + "hosts", fs::copy_options::overwrite_existing, error)) {
    fs::remove(saved, error);
  }
}

}  // namespace morvane
