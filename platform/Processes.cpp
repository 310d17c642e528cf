/*
 * Builds snapshots of running processes from the numeric folders of /proc: the program path from
 * the exe link, the name from that path or else the command line, and the owner from the effective
 * uid in status. ListProcesses makes the full list sorted by pid; the other two filter a fresh
 * listing, by MORVANE_ROOT in each environment or by a case-folded name match.
 */
#include "platform/Processes.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/Accounts.h"
#include "platform/FoldedText.h"

namespace platform {
namespace {

std::optional<int> ParsePid(const std::string& text) {
  int pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return pid;
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so "sshd" stays whole, while
// "/usr/bin/sshd" gives "sshd".
std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string ProgramPath(const std::string& folder) {
  std::error_code error;
  std::string path = std::filesystem::read_symlink(folder + "exe", error).string();
  if (error) return {};
  // A program file replaced or removed after the start still names the old path.
  constexpr std::string_view kDeleted = " (deleted)";
  // The size test keeps a path that is nothing but the marker.
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// The first word of the command line; readable also where the program file is not.
std::string CommandName(const std::string& folder) {
  std::ifstream in(folder + "cmdline", std::ios::binary);
  std::string first;
  // Arguments are NUL-separated, so this reads the program as started; an empty command line gives
  // an empty name.
  std::getline(in, first, '\0');
  return BaseName(first);
}

std::optional<uint32_t> EffectiveUid(const std::string& folder) {
  std::ifstream in(folder + "status");
  std::string line;
  while (std::getline(in, line)) {
    // The Uid line lists real, effective, saved and filesystem uids; the second is returned.
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    uint32_t real = 0, effective = 0;
    if (ids >> real >> effective) return effective;
    return {};
  }
  return {};
}

// The value of MORVANE_ROOT in a process's environment; empty when unset or unreadable.
std::string MachineRootOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  constexpr std::string_view kName = "MORVANE_ROOT=";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.starts_with(kName)) return entry.substr(kName.size());
  }
  return {};
}

}  // namespace

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> processes;
  // Owner names are looked up once per uid and reused for later processes of that owner.
  std::map<uint32_t, std::string> ownerNames;
  std::error_code error;
  // An unreadable /proc gives an empty list rather than an exception; directory order is not pid
  // order, hence the sort.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::optional<int> pid = ParsePid(entry.path().filename().string());
    if (!pid) continue;
    std::string folder = entry.path().string() + "/";
    std::optional<uint32_t> uid = EffectiveUid(folder);
    if (!uid) continue;  // gone meanwhile
    ProcessInfo process;
    process.pid = *pid;
    process.programPath = ProgramPath(folder);
    process.programName =
        process.programPath.empty() ? CommandName(folder) : BaseName(process.programPath);
    process.ownerUid = *uid;
    auto known = ownerNames.find(*uid);
    if (known == ownerNames.end()) known = ownerNames.emplace(*uid, ProcessOwnerName(*uid)).first;
    process.owner = known->second;
    processes.push_back(std::move(process));
  }
  std::sort(processes.begin(), processes.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return processes;
}

std::vector<ProcessInfo> ListMachineProcesses() {
  std::vector<ProcessInfo> processes = ListProcesses();
  const char* root = std::getenv("MORVANE_ROOT");
  if (root == nullptr || *root == '\0') return processes;
  std::erase_if(processes,
                [&](const ProcessInfo& process) { return MachineRootOf(process.pid) != root; });
  return processes;
}

std::vector<ProcessInfo> FindProcessesByProgramName(std::string_view programName) {
  std::vector<ProcessInfo> found;
  for (ProcessInfo& process : ListProcesses()) {
    // Processes without a readable name never match; moving is allowed because the listing is a
    // temporary that lives until the loop ends.
    if (!process.programName.empty() && EqualsFolded(process.programName, programName)) {
      found.push_back(std::move(process));
    }
  }
  return found;
}

}  // namespace platform
