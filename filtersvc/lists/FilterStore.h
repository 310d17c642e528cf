// The filter store: what the filters decide by, in force as one TFilterInForce: the lists filled
// from the list files, the per-user settings and the report switches. A reload or a settings
// load builds a whole new content aside and swaps it in, so a reader sees the old content or
// the new one, never a half-filled or mixed one, and never waits for a lock.
//
// Who touches what: writers are the start and the reloads and settings loads on the service
// thread (tests call them from their own); they take turns on the store's writer lock. Readers
// are the packet-filter handlers on any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "filtersvc/lists/FilterInForce.h"
#include "filtersvc/lists/ListControls.h"
#include "filtersvc/lists/ReadMostly.h"

namespace morvane {

class TFilterStore {
 public:
  // A reader's hold on the content in force: it stays as it is while the view lives. The first
  // view a thread takes decides for every view it takes while that one lives, so one decision
  // never sees two contents. Hold a view for one decision, not across waits: a swap frees the
  // content it replaced only once every view taken before it has gone.
  class View {
   public:
    explicit View(const TFilterStore& store);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const TFilterLists& Lists() const { return *inForce_->Lists; }
    const TFilterSettings& Settings() const { return inForce_->Settings; }
    const TReportSwitches& Switches() const { return inForce_->Switches; }

   private:
    ReadSection section_;             // opened before inForce_ is read
    const TFilterStore* outerStore_;  // the thread's decision before this view
    const TFilterInForce* outerInForce_;
    const TFilterInForce* inForce_;
  };

  TFilterStore();
  View Read() const { return View(*this); }
  // The view after any reload under way has put its lists in force. A thread that already
  // holds a view is not made to wait: it answers by the content it holds.
  View ReadAfterReload() const;

  // Puts in force the content that `change` makes of a copy of the current one; returns once no
  // reader can still see the one replaced. Not from inside a view.
  void Update(const std::function<void(TFilterInForce&)>& change);

 private:
  ReadMostly<TFilterInForce> inForce_;
  std::mutex writer_;  // one Update at a time, so none is lost
};

// The service's store: empty lists and the settings before any load, until the first reload.
extern TFilterStore FilterStore;

// True from the start of a reload until its lists are in force. The combined host checks wait
// while it is set, so that they answer by the lists the reload puts in force.
extern std::atomic<bool> ListsLoading;

// Files the lines of one list file into the lists being built and records its control lines.
// Logs and swallows every failure; nothing of a file that cannot be decoded is added.
void LoadFilterFile(const std::string& Path, TFilterListsBuilder& Lists, TListControls& Controls);
// The reload: the user lists, the custom lists and the category files that `Settings` name, in
// that order, into new lists that are put in force with `Settings` in one swap; then the list
// files' control lines, in file order, and the hosts-file copy. Returns the number of files
// loaded. The old content stays in force if the reload fails.
int LoadFilterLists(const TFilterSettings& Settings);
// Empties every list.
void ClearFilterLists();
// Appends each entry of FlaggedPrograms and a blank to Text, once for every running program
// whose path contains the entry ("?" matching any character, letters folded). True when
// anything was appended.
bool FindFlaggedProcesses(std::string& Text);

}  // namespace morvane
