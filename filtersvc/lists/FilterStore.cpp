#include "filtersvc/lists/FilterStore.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <malloc.h>

#include "filtersvc/lists/FilterListFile.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/service/FilterServiceSettings.h"
#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "platform/Files.h"
#include "platform/Processes.h"

namespace morvane {

TFilterStore FilterStore;
std::atomic<bool> ListsLoading{false};

namespace {

namespace fs = std::filesystem;
using platform::FileExists;

// One reload at a time, whoever asks.
std::mutex reloadMutex;

// The content that the calling thread's outermost view holds, and its store: the one decision
// the thread is making.
thread_local const TFilterStore* decidingStore = nullptr;
thread_local const TFilterInForce* decidingInForce = nullptr;

// ListsLoading is set from the start of a reload until its lists are in force, and cleared
// however the reload ends; the host checks waiting on it wake at once.
class LoadingFlag {
 public:
  LoadingFlag() { ListsLoading = true; }
  ~LoadingFlag() { End(); }
  LoadingFlag(const LoadingFlag&) = delete;
  LoadingFlag& operator=(const LoadingFlag&) = delete;

  void End() {
    ListsLoading = false;
    ListsLoading.notify_all();
  }
};

// Every entry of the folder named "*.dat" (letters folded), in name order with letters folded,
// so that which list comes first does not hang on the file system.
std::vector<std::string> DatFilesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (name.size() >= 4 && EqualsFolded(std::string_view(name).substr(name.size() - 4), ".dat")) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end(), LessFolded);
  return names;
}

std::shared_ptr<const TFilterLists> EmptyLists() {
  return TFilterListsBuilder().Build();
}

std::unique_ptr<const TFilterInForce> EmptyContent() {
  auto content = std::make_unique<TFilterInForce>();
  content->Lists = EmptyLists();
  return content;
}

}  // namespace

TFilterStore::View::View(const TFilterStore& store)
    : outerStore_(decidingStore), outerInForce_(decidingInForce) {
  if (decidingStore == &store) {
    inForce_ = decidingInForce;
    return;
  }
  inForce_ = &store.inForce_.Get();
  decidingStore = &store;
  decidingInForce = inForce_;
}

TFilterStore::View::~View() {
  decidingStore = outerStore_;
  decidingInForce = outerInForce_;
}

TFilterStore::TFilterStore() : inForce_(EmptyContent()) {}

TFilterStore::View TFilterStore::ReadAfterReload() const {
  if (!InReadSection()) {
    while (ListsLoading) ListsLoading.wait(true);
  }
  return Read();
}

void TFilterStore::Update(const std::function<void(TFilterInForce&)>& change) {
  if (InReadSection()) throw std::logic_error("filter content changed from inside a view");
  std::lock_guard lock(writer_);
  std::unique_ptr<TFilterInForce> next;
  {
    ReadSection reading;
    next = std::make_unique<TFilterInForce>(inForce_.Get());
  }
  change(*next);
  inForce_.Replace(std::move(next));
}

void LoadFilterFile(const std::string& Path, TFilterListsBuilder& Lists, TListControls& Controls) {
  if (!FileExists(Path)) {
    WriteDebugLog("Decompress error - file not found: " + Path);
    return;
  }
  const auto decompressError = [&Path](const std::exception& error) {
    WriteLogFile("[ERR] Decompress error on " + Path + "; " + error.what());
    WriteDebugLog("Decompress error on " + Path + "; " + error.what());
  };
  // Opening checks the whole file, so one that cannot be decoded adds nothing; its lines are
  // then read a chunk at a time, never the whole text at once beside the old and new lists.
  std::optional<DataFileLines> file;
  try {
    file.emplace(Path);
  } catch (const std::exception& error) {
    decompressError(error);
    return;
  }
  try {
    FileFilterListFile(Path, *file, Lists, Controls);
  } catch (const EDataFileError& error) {
    // Changed in place or unreadable since the check: what was filed before stays, as after
    // any fault while filing.
    decompressError(error);
  } catch (const std::exception& error) {
    WriteLogFile(std::string("[ERR] FILTER LOAD: ") + error.what());
    WriteDebugLog(std::string("Filter load error: ") + error.what());
  }
}

int LoadFilterLists(const TFilterSettings& Settings) {
  if (InReadSection()) throw std::logic_error("lists reloaded from inside a view");
  std::lock_guard reload(reloadMutex);
  LoadingFlag loading;
  TFilterListsBuilder lists;
  TListControls controls;
  int count = 0;

  const std::vector<std::string> userFiles = DatFilesOf(UserDir.Get());
  for (const std::string& name : userFiles)
    SendConsoleLog("Found user filter: " + UserDir.Get() + name);
  for (const std::string& name : userFiles) {
    const std::string path = UserDir.Get() + name;
    if (!FileExists(path)) continue;
    SendConsoleLog("Loading user filter: " + path);
    LoadFilterFile(path, lists, controls);
    ++count;
  }

  for (const std::string& name : DatFilesOf(CustomDir.Get())) {
    const std::string path = CustomDir.Get() + name;
    if (!FileExists(path)) continue;
    SendConsoleLog("Loading custom filter: " + path);
    LoadFilterFile(path, lists, controls);
    ++count;
  }

  bool adult = false;
  for (const std::string& name : Settings.CategoryFiles) {
    const std::string path = FiltDir.Get() + name;
    if (!FileExists(path)) continue;
    SendConsoleLog("Loading filter: " + path);
    if (FindFolded(path, "qvadult") != std::string::npos) adult = true;
    LoadFilterFile(path, lists, controls);
    ++count;
  }

  // Part of the new lists from their first moment, not added after the swap.
  if (FilterServiceSettings.BLKFS()) {
    for (const char* program : {"frostwire.exe", "limewire.exe", "torrent.exe"}) {
      lists.AddBlockedProgram(program);
    }
  }
  std::shared_ptr<const TFilterLists> built = std::move(lists).Build();
  FilterStore.Update([&](TFilterInForce& content) {
    content.Lists = std::move(built);
    content.Settings = Settings;
    content.Switches = SwitchesAfter(controls, content.Switches);
  });
  loading.End();
  // The replaced lists leave large holes in the heap: give them back, or every reload would
  // leave the service near twice its size.
  malloc_trim(0);

  ApplyListControls(controls);
  const std::string hostsSource = HostsDir.Get() + (adult ? "hosts.ss" : "hosts.std");
  // A copy renamed over it: the resolver never reads half a file. A failure leaves it as it was.
  if (FileExists(hostsSource)) platform::CopyFileOver(hostsSource, HostsDir.Get() + "hosts");
  return count;
}

void ClearFilterLists() {
  FilterStore.Update([](TFilterInForce& content) { content.Lists = EmptyLists(); });
}

bool FindFlaggedProcesses(std::string& Text) {
  std::vector<std::string> paths;
  for (const platform::ProcessInfo& process : platform::ListProcesses()) {
    paths.push_back(process.programPath);
  }
  bool found = false;
  TFilterStore::View inForce = FilterStore.Read();
  for (const std::string& entry : inForce.Lists().FlaggedPrograms()) {
    for (const std::string& path : paths) {
      if (!ContainsWildText(path, entry)) continue;
      Text += entry;
      Text += ' ';
      found = true;
    }
  }
  return found;
}

}  // namespace morvane
