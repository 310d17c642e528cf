#include "filtersvc/lists/FilterStore.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "filtersvc/lists/FilterListFile.h"
#include "filtersvc/lists/FilterSettingsFile.h"
#include "filtersvc/lists/FilterText.h"
#include "filtersvc/service/FilterServiceSettings.h"
#include "foundation/CompressStuff.h"
#include "foundation/LoggerUDP.h"
#include "foundation/QVFolderStuff.h"
#include "platform/Processes.h"

namespace morvane {

TFilterStore FilterStore;
std::atomic<bool> ListsLoading{false};
std::atomic<bool> ProcessReportOn{false};
std::atomic<bool> DNSReportOn{false};
std::atomic<bool> UserReportOn{false};
std::atomic<bool> SearchReportOn{false};
std::atomic<int32_t> WantedFTI{30};

namespace {

namespace fs = std::filesystem;

// One reload at a time, whoever asks.
std::mutex reloadMutex;

// ListsLoading is set for the life of a reload and cleared however it ends.
class LoadingFlag {
 public:
  LoadingFlag() { ListsLoading = true; }
  ~LoadingFlag() { ListsLoading = false; }
  LoadingFlag(const LoadingFlag&) = delete;
  LoadingFlag& operator=(const LoadingFlag&) = delete;
};

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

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

// Replaces the hosts file by a copy of source beside it, renamed over it, so the resolver
// never reads half a file.
void CopyOverHosts(const std::string& source) {
  const std::string hosts = HostsDir.Get() + "hosts";
  const std::string temporary = hosts + ".tmp" + std::to_string(::getpid());
  std::error_code error;
  if (fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) {
    fs::rename(temporary, hosts, error);
  }
  if (error) fs::remove(temporary, error);
}

std::unique_ptr<const TFilterLists> EmptyLists() {
  return TFilterListsBuilder().Build();
}

}  // namespace

TFilterStore::TFilterStore() : lists_(EmptyLists()) {}

void LoadFilterFile(const std::string& Path, TFilterListsBuilder& Lists) {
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
    FileFilterListFile(Path, *file, Lists);
  } catch (const EDataFileError& error) {
    // Changed in place or unreadable since the check: what was filed before stays, as after
    // any fault while filing.
    decompressError(error);
  } catch (const std::exception& error) {
    WriteLogFile(std::string("[ERR] FILTER LOAD: ") + error.what());
    WriteDebugLog(std::string("Filter load error: ") + error.what());
  }
}

int LoadFilterLists() {
  std::lock_guard reload(reloadMutex);
  LoadingFlag loading;
  TFilterListsBuilder lists;
  int count = 0;

  const std::vector<std::string> userFiles = DatFilesOf(UserDir.Get());
  for (const std::string& name : userFiles)
    SendConsoleLog("Found user filter: " + UserDir.Get() + name);
  for (const std::string& name : userFiles) {
    const std::string path = UserDir.Get() + name;
    if (!FileExists(path)) continue;
    SendConsoleLog("Loading user filter: " + path);
    LoadFilterFile(path, lists);
    ++count;
  }

  for (const std::string& name : DatFilesOf(CustomDir.Get())) {
    const std::string path = CustomDir.Get() + name;
    if (!FileExists(path)) continue;
    SendConsoleLog("Loading custom filter: " + path);
    LoadFilterFile(path, lists);
    ++count;
  }

  bool adult = false;
  for (const std::string& name : CategoryFiles()) {
    const std::string path = FiltDir.Get() + name;
    if (!FileExists(path)) continue;
    SendConsoleLog("Loading filter: " + path);
    if (FindFolded(path, "qvadult") != std::string::npos) adult = true;
    LoadFilterFile(path, lists);
    ++count;
  }

  // Part of the new lists from their first moment, not added after the swap.
  if (FilterServiceSettings.BLKFS()) {
    for (const char* program : {"frostwire.exe", "limewire.exe", "torrent.exe"}) {
      lists.AddBlockedProgram(program);
    }
  }
  FilterStore.Replace(std::move(lists).Build());
  // The replaced lists leave large holes in the heap: give them back, or every reload would
  // leave the service near twice its size.
  malloc_trim(0);

  const std::string hostsSource = HostsDir.Get() + (adult ? "hosts.ss" : "hosts.std");
  if (FileExists(hostsSource)) CopyOverHosts(hostsSource);
  return count;
}

void ClearFilterLists() {
  FilterStore.Replace(EmptyLists());
}

bool FindFlaggedProcesses(std::string& Text) {
  std::vector<std::string> paths;
  for (const platform::ProcessInfo& process : platform::ListProcesses()) {
    paths.push_back(process.programPath);
  }
  bool found = false;
  TFilterStore::View lists = FilterStore.Read();
  for (const std::string& entry : lists->FlaggedPrograms()) {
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
