/*
 * Holds the shared folder paths and presence flags as globals and fills them in InitFolders, which
 * must run before they are read, since nothing else here sets them. Data folders are built under
 * the platform data root and made on disk, system folders come straight from SystemPaths, and
 * CountCfgFiles counts the configuration files in CfgDir.
 */
#include "foundation/QVFolderStuff.h"

#include <strings.h>

#include <filesystem>

#include "foundation/QXLogger.h"
#include "platform/Files.h"
#include "platform/SystemPaths.h"

namespace morvane {

platform::Guarded<std::string> AppDir;
platform::Guarded<std::string> FiltDir;
platform::Guarded<std::string> ActivityLogDir;
platform::Guarded<std::string> SearchLogDir;
platform::Guarded<std::string> UpdateLogDir;
platform::Guarded<std::string> HotfixLogDir;
platform::Guarded<std::string> QXUpdateLogDir;
platform::Guarded<std::string> DebugLogDir;
platform::Guarded<std::string> LogsDir;
platform::Guarded<std::string> TempDir;
platform::Guarded<std::string> MailDir;
platform::Guarded<std::string> SearchDir;
platform::Guarded<std::string> UserDir;
platform::Guarded<std::string> CustomDir;
platform::Guarded<std::string> CfgDir;
platform::Guarded<std::string> DriversDir;
platform::Guarded<std::string> HostsDir;

// The flags start out as a QV-only install, and each InitFolders call sets them back to that.
std::atomic<bool> QXPresent{false};
std::atomic<bool> QVPresent{true};
std::atomic<bool> QWPresent{false};

platform::Guarded<std::string> BlockHost;
platform::Guarded<std::string> AdHost;
platform::Guarded<std::string> BlockIP;

namespace {

std::string DataRoot() {
  std::string root = platform::SystemPaths::DataRoot();
  while (!root.empty() && root.back() == ' ') root.pop_back();
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// The data root is fetched anew for each folder, as the tree may be looked up by then.
std::string MakeDataFolder(const char* relative) {
  std::string folder = DataRoot() + relative;
  std::error_code ignored;  // a folder that cannot be made stays missing; its writers report
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

}  // namespace

void InitFolders() {
  AppDir.Set(platform::SystemPaths::AppDir());
  QXPresent = false;
  QWPresent = false;
  QVPresent = true;

  FiltDir.Set(MakeDataFolder("Kelderan/Morvane/Filt/"));
  // Every user's activity is in the logs: only root opens their folders, and so the files of
  // days past that an older install made readable by all.
  platform::MakeOwnersFolder(DataRoot() + "Kelderan/Morvane/Logs/");
  // Runs after the Logs folder is restricted and before its subfolders are made, so every Logs
  // subfolder below is created inside the owner-only folder.
  GetQXLogDir();
  ActivityLogDir.Set(MakeDataFolder("Kelderan/Morvane/Logs/Activity/"));
  SearchLogDir.Set(MakeDataFolder("Kelderan/Morvane/Logs/Search/"));
  UpdateLogDir.Set(MakeDataFolder("Kelderan/Morvane/Logs/Updates/"));
  HotfixLogDir.Set(MakeDataFolder("Kelderan/Morvane/Logs/Hotfix/"));
  QXUpdateLogDir.Set(MakeDataFolder("Kelderan/Fennack/Logs/Updates/"));
  DebugLogDir.Set(MakeDataFolder("Kelderan/Morvane/Logs/Debug/"));
  // LogsDir is only recorded here, not created; the folder itself was passed to MakeOwnersFolder
  // above.
  LogsDir.Set(DataRoot() + "Kelderan/Morvane/Logs/");
  TempDir.Set(MakeDataFolder("Kelderan/Morvane/Temp/"));
  MailDir.Set(MakeDataFolder("Kelderan/Morvane/Mail/"));
  SearchDir.Set(MakeDataFolder("Kelderan/Morvane/Search/"));
  UserDir.Set(MakeDataFolder("Kelderan/Morvane/User/"));
  CustomDir.Set(MakeDataFolder("Kelderan/Morvane/Custom/"));
  CfgDir.Set(MakeDataFolder("Kelderan/Morvane/Cfg/"));

  // System folders are taken as SystemPaths reports them, with no trimming and no folder creation.
  DriversDir.Set(platform::SystemPaths::DriversDir());
  HostsDir.Set(platform::SystemPaths::SystemEtcDir());
}

int CountCfgFiles() {
  int count = 0;
  std::error_code error;
  // A missing or unreadable CfgDir sets error and leaves the loop empty, giving 0.
  for (const auto& entry : std::filesystem::directory_iterator(CfgDir.Get(), error)) {
    std::string name = entry.path().filename().string();
    bool isFolder = entry.is_directory(error);
    // The suffix test ignores case, so "Rules.CFG" counts, while a folder named "old.cfg" is
    // skipped.
    if (!isFolder && name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".cfg") == 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace morvane
