// What the filters decide by, as one value: the lists, the per-user settings in force and the
// report switches of the lists' control lines. A reload or a settings load builds a whole new
// one aside and the store swaps it in at once, so no decision mixes an old setting with new
// lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filtersvc/lists/FilterLists.h"

namespace morvane {

// The per-user settings in force, as the last settings load left them (the start sets some of
// them before the first load).
struct TFilterSettings {
  // Pattern hits that make a text match.
  int TextMatches = 3;
  bool AllowGoodOnly = false;
  // At least one category line is on, whatever its hours.
  bool AnyCategoryEnabled = false;
  // The proxies category is loaded: the proxy pattern is tested.
  bool ProxiesOn = false;
  // Block pages send the browser to the safe site.
  bool SafeSiteRedirect = false;
  // One digit per category line, "1" for on.
  std::string CategoryDigits;
  // The token header's settings text.
  std::string SettingsToken = "55555";
  std::string LanguageTag = "---";
  // The category files ("name.dat") the reload loads from the filter folder, in order.
  std::vector<std::string> CategoryFiles;
};

// Set by the list files' control lines for this machine; a switch that no line names keeps
// its value across reloads.
struct TReportSwitches {
  bool ProcessReportOn = false;
  bool DNSReportOn = false;
  bool UserReportOn = false;
  bool SearchReportOn = false;
};

struct TFilterInForce {
  std::shared_ptr<const TFilterLists> Lists;  // never null
  TFilterSettings Settings;
  TReportSwitches Switches;
};

}  // namespace morvane
