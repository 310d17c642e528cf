// The per-user filter settings: the settings file read by LoadFilters, the default file, and
// the category files the settings name.
#pragma once

#include <string>
#include <vector>

#include "filtersvc/lists/FilterInForce.h"
#include "foundation/StringList.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"

namespace morvane {

// The Windows user now logged on, kept by the service timer; read by LoadFilters.
extern platform::Guarded<std::string> CurrentUser;

// Appends ".dat" to a name without "." and adds it to `Files` unless they hold it (letters
// folded); a name that would lead out of the filter folder is not added. The name takes the
// spelling of the file in the filter folder that it means.
void AddCategoryFile(std::vector<std::string>& Files, const std::string& Name);

// What one settings file says, read at the moment given; the settings token and language tag
// are left at their defaults.
struct TSettingsFileContent {
  TFilterSettings Settings;
  int ActiveCount = 0;  // categories on and not resting at that moment
};
TSettingsFileContent ReadFilterSettingsLines(const TStringList& Lines,
                                             platform::Clock::TimePoint Now);

// Reads the current user's settings file (or the default one) and puts the settings it gives
// in force, with lists reloaded unless OnlyWhenChanged finds the category files unchanged.
// Returns the number of active categories. Raises on a settings file that cannot be read,
// after turning the categories off and writing MaxCacheTtl.
int LoadFilters(bool OnlyWhenChanged);
// Writes CfgDir + "nffcfg.cfg" with the default categories.
void CreateDefaultFilterSettings();

}  // namespace morvane
