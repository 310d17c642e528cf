// Where every program finds its files: the program folder, the data-folder tree under the
// common application-data folder, and the drivers and hosts folders. Folder texts end in "/".
#pragma once

#include <atomic>
#include <string>

#include "platform/Guarded.h"

namespace morvane {

// Set by InitFolders before the program's other threads start; read-only afterwards, except
// FiltDir, which the update service moves for the lock-out product on its service thread.
extern std::string AppDir;
extern std::string FiltDir;
extern std::string ActivityLogDir;
extern std::string SearchLogDir;
extern std::string UpdateLogDir;
extern std::string HotfixLogDir;
extern std::string QXUpdateLogDir;
extern std::string DebugLogDir;
extern std::string LogsDir;
extern std::string TempDir;
extern std::string MailDir;
extern std::string SearchDir;
extern std::string UserDir;
extern std::string CustomDir;
extern std::string CfgDir;
extern std::string DriversDir;
extern std::string HostsDir;

// Which of the maker's products are present: set by the filter service's start, read by its
// filter callbacks on any thread.
extern std::atomic<bool> QXPresent;
extern std::atomic<bool> QVPresent;
extern std::atomic<bool> QWPresent;

// Set by the filter service's start and timers, read by its filter callbacks.
extern platform::Guarded<std::string> BlockHost;  // host of the block page
extern platform::Guarded<std::string> AdHost;     // where blocked advertisement requests go
extern platform::Guarded<std::string> BlockIP;    // the blocking address

// Computes every path and creates the data folders that are missing. Runs once at start.
void InitFolders();

// Number of "*.cfg" files (in any letter case; folders not counted) in CfgDir.
int CountCfgFiles();

}  // namespace morvane
