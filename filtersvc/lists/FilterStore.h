// The filter store: every rule the filter service filters by, in one set of lists filled from
// the list files. A reload builds a whole new set aside and swaps it in, so a reader sees the
// old lists or the new ones, never a half-filled one, and never waits for a lock.
//
// Who touches what: reloads run on the service thread (timers); readers are the packet-filter
// handlers on any thread. The flags below are atomics for any thread; the control lines of the
// list files set the report switches and WantedFTI during a reload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "filtersvc/lists/FilterLists.h"
#include "filtersvc/lists/ReadMostly.h"

namespace morvane {

class TFilterStore {
 public:
  // A reader's hold on the lists in force: they stay as they are while the view lives. Hold a
  // view for one decision, not across waits: a reload frees the lists it replaced only once
  // every view taken before the swap has gone.
  class View {
   public:
    explicit View(const ReadMostly<TFilterLists>& lists) : lists_(&lists.Get()) {}
    const TFilterLists& operator*() const { return *lists_; }
    const TFilterLists* operator->() const { return lists_; }

   private:
    ReadSection section_;  // opened before lists_ is read
    const TFilterLists* lists_;
  };

  TFilterStore();
  View Read() const { return View(lists_); }
  // Puts the lists in force; returns once no reader can still see the ones replaced. Not from
  // inside a view.
  void Replace(std::unique_ptr<const TFilterLists> lists) { lists_.Replace(std::move(lists)); }

 private:
  ReadMostly<TFilterLists> lists_;
};

// The service's store, empty until the first reload.
extern TFilterStore FilterStore;

// True from the start to the end of a reload. The combined host checks wait while it is set,
// so that they answer by the lists the reload puts in force.
extern std::atomic<bool> ListsLoading;

// Set by the list files' control lines for this machine; false at start-up, and kept across
// reloads.
extern std::atomic<bool> ProcessReportOn;
extern std::atomic<bool> DNSReportOn;
extern std::atomic<bool> UserReportOn;
extern std::atomic<bool> SearchReportOn;
// The optional-report period in minutes that the service wants: `FTI` as the start reads it,
// changed by a control line. Read by the minute timer.
extern std::atomic<int32_t> WantedFTI;

// Files the lines of one list file into the lists being built. Logs and swallows every
// failure; nothing of a file that cannot be decoded is added.
void LoadFilterFile(const std::string& Path, TFilterListsBuilder& Lists);
// The reload: the user lists, the custom lists and the category files, in that order, into new
// lists that replace the store's whole; then the hosts-file copy. Returns the number of files
// loaded. The old lists stay in force if the reload fails.
int LoadFilterLists();
// Empties every list.
void ClearFilterLists();
// Appends each entry of FlaggedPrograms and a blank to Text, once for every running program
// whose path contains the entry ("?" matching any character, letters folded). True when
// anything was appended.
bool FindFlaggedProcesses(std::string& Text);

}  // namespace morvane
