// Test helpers: lists filed from list-file texts held in memory, the settings in force set as a
// test needs them, and every list's entries as lines that a test compares whole.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "filtersvc/lists/FilterListFile.h"
#include "filtersvc/lists/FilterLists.h"
#include "filtersvc/lists/FilterStore.h"

namespace morvane::testing {

using ListFile = std::pair<std::string, std::string>;  // path, decoded text

// Lists built in a test keep their entries' texts, so that Dump shows every list whole.
inline const bool kEntryTextsKept = (TFilterListsBuilder::KeepEntryTextsForDiagnostics(), true);

// Lists filed from the texts; their control lines go to `controls` when it is given.
inline std::unique_ptr<const TFilterLists> FileLists(const std::vector<ListFile>& files,
                                                     TListControls* controls = nullptr) {
  TFilterListsBuilder lists;
  TListControls ignored;
  for (const auto& [path, text] : files) {
    FileFilterListText(path, text, lists, controls ? *controls : ignored);
  }
  return std::move(lists).Build();
}

// Puts lists filed from the texts in force beside the settings in force.
inline void PublishLists(const std::vector<ListFile>& files) {
  std::shared_ptr<const TFilterLists> lists = FileLists(files);
  FilterStore.Update([&lists](TFilterInForce& inForce) { inForce.Lists = std::move(lists); });
}

// Changes the settings in force as a settings load would.
inline void ChangeSettings(const std::function<void(TFilterSettings&)>& change) {
  FilterStore.Update([&change](TFilterInForce& inForce) { change(inForce.Settings); });
}
inline TFilterSettings SettingsInForce() {
  return FilterStore.Read().Settings();
}
inline TReportSwitches SwitchesInForce() {
  return FilterStore.Read().Switches();
}
// Back to the store's state at start-up: empty lists, default settings, switches off.
inline void ResetFilterStore() {
  FilterStore.Update([](TFilterInForce& inForce) {
    inForce = TFilterInForce{FileLists({}), TFilterSettings{}, TReportSwitches{}};
  });
}

// "List:entry" per entry, with "|category name" for the lists that carry one; lists in a fixed
// order, entries in list order.
inline std::vector<std::string> Dump(const TFilterLists& lists) {
  std::vector<std::string> lines;
  // Of a host table, the domains (turned back the right way round) or the reversed endings.
  auto table = [&](const char* name, const FoldedTextTable& entries, bool categorised,
                   FoldedTextTable::Match match = FoldedTextTable::Match::kWhole,
                   bool reversed = false) {
    for (const FoldedTextTable::Entry& entry : entries.Entries()) {
      if (entry.match != match) continue;
      std::string text(entry.text);
      if (reversed) std::reverse(text.begin(), text.end());
      std::string line = std::string(name) + ":" + text;
      if (categorised) line += "|" + lists.CategoryName(entry.value);
      lines.push_back(line);
    }
  };
  auto patterns = [&](const char* name, const PatternList& entries, bool categorised) {
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string line = std::string(name) + ":" + entries.Pattern(i);
      if (categorised) line += "|" + lists.CategoryName(entries.Category(i));
      lines.push_back(line);
    }
  };
  auto texts = [&](const char* name, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) lines.push_back(std::string(name) + ":" + entry);
  };
  table("AllowedAddresses", lists.AllowedAddresses(), false);
  table("BlockedAddresses", lists.BlockedAddresses(), false);
  patterns("AllowedHostPatterns", lists.AllowedHostPatterns(), false);
  patterns("BlockedHostPatterns", lists.BlockedHostPatterns(), true);
  patterns("URLPatterns", lists.URLPatterns(), true);
  patterns("WordPatterns", lists.WordPatterns(), false);
  using Match = FoldedTextTable::Match;
  table("BlockedDomains", lists.BlockedHosts(), true, Match::kWhole, true);
  table("AllowedDomains", lists.AllowedHosts(), false, Match::kWhole, true);
  table("BlockedDomainEndings", lists.BlockedHosts(), true, Match::kBeginning);
  table("AllowedDomainEndings", lists.AllowedHosts(), false, Match::kBeginning);
  texts("BypassPrograms", lists.BypassPrograms());
  texts("BlockedPrograms", lists.BlockedPrograms());
  texts("FlaggedPrograms", lists.FlaggedPrograms());
  patterns("NewsgroupPatterns", lists.NewsgroupPatterns(), false);
  texts("PageTexts", lists.PageTexts());
  texts("SearchRewrites", lists.SearchRewrites());
  return lines;
}

inline std::vector<std::string> DumpStore() {
  return Dump(FilterStore.Read().Lists());
}

}  // namespace morvane::testing
