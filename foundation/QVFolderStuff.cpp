#include "foundation/QVFolderStuff.h"

#include <strings.h>

#include <filesystem>

#include "platform/SystemPaths.h"

namespace morvane {

std::string AppDir;
std::string FiltDir;
std::string ActivityLogDir;
std::string SearchLogDir;
std::string UpdateLogDir;
std::string HotfixLogDir;
std::string QXUpdateLogDir;
std::string DebugLogDir;
std::string LogsDir;
std::string TempDir;
std::string MailDir;
std::string SearchDir;
std::string UserDir;
std::string CustomDir;
std::string CfgDir;
std::string DriversDir;
std::string HostsDir;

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
  AppDir = platform::SystemPaths::AppDir();
  QXPresent = false;
  QWPresent = false;
  QVPresent = true;

  FiltDir = MakeDataFolder("Kelderan/Morvane/Filt/");
  ActivityLogDir = MakeDataFolder("Kelderan/Morvane/Logs/Activity/");
  SearchLogDir = MakeDataFolder("Kelderan/Morvane/Logs/Search/");
  UpdateLogDir = MakeDataFolder("Kelderan/Morvane/Logs/Updates/");
  HotfixLogDir = MakeDataFolder("Kelderan/Morvane/Logs/Hotfix/");
  QXUpdateLogDir = MakeDataFolder("Kelderan/Fennack/Logs/Updates/");
  DebugLogDir = MakeDataFolder("Kelderan/Morvane/Logs/Debug/");
  LogsDir = DataRoot() + "Kelderan/Morvane/Logs/";
  TempDir = MakeDataFolder("Kelderan/Morvane/Temp/");
  MailDir = MakeDataFolder("Kelderan/Morvane/Mail/");
  SearchDir = MakeDataFolder("Kelderan/Morvane/Search/");
  UserDir = MakeDataFolder("Kelderan/Morvane/User/");
  CustomDir = MakeDataFolder("Kelderan/Morvane/Custom/");
  CfgDir = MakeDataFolder("Kelderan/Morvane/Cfg/");

  DriversDir = platform::SystemPaths::DriversDir();
  HostsDir = platform::SystemPaths::SystemEtcDir();
}

int CountCfgFiles() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(CfgDir, error)) {
    std::string name = entry.path().filename().string();
    bool isFolder = entry.is_directory(error);
    if (!isFolder && name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".cfg") == 0) {
      ++count;
    }
  }
  return count;
}

}  // namespace morvane
