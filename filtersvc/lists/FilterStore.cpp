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
#include "filtersvc/state/FilterServiceSettings.h"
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

namespace {

void LogDecompressError(const std::string& Path, const std::string& error) {
  WriteLogFile("[ERR] Decompress error on " + Path + "; " + error);
  WriteDebugLog("Decompress error on " + Path + "; " + error);
}

void FileCheckedFile(const std::string& Path, const DataFileLines& File, TFilterListsBuilder& Lists,
                     TListControls& Controls) {
  try {
    FileFilterListFile(Path, File, Lists, Controls);
  } catch (const EDataFileError& error) {
    // Changed in place or unreadable since the check: what was filed before stays, as after
    // any fault while filing.
    LogDecompressError(Path, error.what());
  } catch (const std::exception& error) {
    WriteLogFile(std::string("[ERR] FILTER LOAD: ") + error.what());
    WriteDebugLog(std::string("Filter load error: ") + error.what());
  }
}

// A list file of a reload: every file is opened, checked and counted before any is filed, so
// that the hashed lists are built at their final size.
struct ListFile {
  std::string path;
  std::string announcement;  // logged as it is filed
  std::unique_ptr<DataFileLines> lines;
  std::string error;  // why it could not be opened, when it could not
};

// Files the list files, in order, into lists built at the size that a first pass over them
// counts. The builder and the files are gone on return, before the heap is trimmed: what they
// still held would stay in the process.
std::shared_ptr<const TFilterLists> BuildLists(std::vector<ListFile> files,
                                               TListControls& controls) {
  // Opening checks the whole file, so one that cannot be decoded adds nothing; the check's read
  // counts what the file will hold, and its lines are then filed a chunk at a time, never the
  // whole text at once beside the old and new lists.
  TFilterListsBuilder::Sizes sizes;
  for (ListFile& file : files) {
    TFilterListsBuilder counter = TFilterListsBuilder::Counter();
    try {
      file.lines = OpenFilterListFile(file.path, counter);
      sizes += counter.Counted();
    } catch (const std::exception& error) {
      file.error = error.what();
    }
  }
  TFilterListsBuilder lists;
  lists.Reserve(sizes);
  for (const ListFile& file : files) {
    SendConsoleLog(file.announcement);
    if (file.lines) {
      FileCheckedFile(file.path, *file.lines, lists, controls);
    } else {
      LogDecompressError(file.path, file.error);
    }
  }
  // Part of the new lists from their first moment, not added after the swap.
  if (FilterServiceSettings.BLKFS()) {
    for (const char* program : {"frostwire.exe", "limewire.exe", "torrent.exe"}) {
      lists.AddBlockedProgram(program);
    }
  }
  return std::move(lists).Build();
}

}  // namespace

void LoadFilterFile(const std::string& Path, TFilterListsBuilder& Lists, TListControls& Controls) {
  if (!FileExists(Path)) {
    WriteDebugLog("Decompress error - file not found: " + Path);
    return;
  }
  // Opening checks the whole file, so one that cannot be decoded adds nothing; its lines are
  // then read a chunk at a time, never the whole text at once beside the old and new lists.
  std::optional<DataFileLines> file;
  try {
    file.emplace(Path);
  } catch (const std::exception& error) {
    LogDecompressError(Path, error.what());
    return;
  }
  FileCheckedFile(Path, *file, Lists, Controls);
}

int LoadFilterLists(const TFilterSettings& Settings) {
  if (InReadSection()) throw std::logic_error("lists reloaded from inside a view");
  std::lock_guard reload(reloadMutex);
  LoadingFlag loading;
  std::vector<ListFile> files;
  TListControls controls;

  const std::vector<std::string> userFiles = DatFilesOf(UserDir.Get());
  for (const std::string& name : userFiles)
    SendConsoleLog("Found user filter: " + UserDir.Get() + name);
  for (const std::string& name : userFiles) {
    const std::string path = UserDir.Get() + name;
    if (FileExists(path)) files.push_back({path, "Loading user filter: " + path, nullptr, {}});
  }
  for (const std::string& name : DatFilesOf(CustomDir.Get())) {
    const std::string path = CustomDir.Get() + name;
    if (FileExists(path)) files.push_back({path, "Loading custom filter: " + path, nullptr, {}});
  }
  bool adult = false;
  for (const std::string& name : Settings.CategoryFiles) {
    const std::string path = FiltDir.Get() + name;
    if (!FileExists(path)) continue;
    files.push_back({path, "Loading filter: " + path, nullptr, {}});
    if (FindFolded(path, "qvadult") != std::string::npos) adult = true;
  }

  const int count = static_cast<int>(files.size());
  std::shared_ptr<const TFilterLists> built = BuildLists(std::move(files), controls);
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
