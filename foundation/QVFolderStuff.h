// Where every program finds its files: the program folder, the data-folder tree under the
// common application-data folder, and the drivers and hosts folders. Folder texts end in "/".
#pragma once

#include <atomic>
#include <string>

#include "platform/Guarded.h"

namespace morvane {

// The folders, each ending in "/". InitFolders writes them all at start, before the program's
// other threads run. FiltDir moves later too: the update pass sets the lock-out product's folder
// on the update service's service thread while its other threads may read it. All are guarded
// alike, so that no reader has to know which may move: any thread reads a copy with Get().
extern platform::Guarded<std::string> AppDir;
extern platform::Guarded<std::string> FiltDir;
extern platform::Guarded<std::string> ActivityLogDir;
extern platform::Guarded<std::string> SearchLogDir;
extern platform::Guarded<std::string> UpdateLogDir;
extern platform::Guarded<std::string> HotfixLogDir;
extern platform::Guarded<std::string> QXUpdateLogDir;
extern platform::Guarded<std::string> DebugLogDir;
extern platform::Guarded<std::string> LogsDir;
extern platform::Guarded<std::string> TempDir;
extern platform::Guarded<std::string> MailDir;
extern platform::Guarded<std::string> SearchDir;
extern platform::Guarded<std::string> UserDir;
extern platform::Guarded<std::string> CustomDir;
extern platform::Guarded<std::string> CfgDir;
extern platform::Guarded<std::string> DriversDir;
extern platform::Guarded<std::string> HostsDir;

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
