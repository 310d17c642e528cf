// The per-user filter settings: the settings file read by LoadFilters, the default file, and
// the settings in force that the filters read.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Guarded.h"

namespace morvane {

// Settings in force. Written by LoadFilters on the service thread (and SafeSiteRedirect by the
// start); read by the packet-filter handlers on any thread.
extern std::atomic<int> TextMatches;
extern std::atomic<bool> AllowGoodOnly;
extern std::atomic<bool> AnyCategoryEnabled;
extern std::atomic<bool> ProxiesOn;
extern std::atomic<bool> SafeSiteRedirect;
extern platform::Guarded<std::string> CategoryDigits;
extern platform::Guarded<std::string> SettingsToken;
extern platform::Guarded<std::string> LanguageTag;

// The Windows user now logged on, kept by the service timer; read by LoadFilters.
extern platform::Guarded<std::string> CurrentUser;

// The category files ("name.dat") a reload loads from FiltDir, in order. Written by
// LoadFilters and read by the reload, both on the service thread.
std::vector<std::string> CategoryFiles();
void AddCategoryFile(const std::string& Name);
void ClearCategoryFiles();

// Reads the current user's settings file (or the default one), sets the settings in force and
// the category files, and reloads the lists unless onlyWhenChanged finds the category files
// unchanged. Returns the number of active categories. Raises on a settings file that cannot be
// read, after writing MaxCacheTtl.
int LoadFilters(bool OnlyWhenChanged);
// Writes CfgDir + "nffcfg.cfg" with the default categories.
void CreateDefaultFilterSettings();

}  // namespace morvane
