/*
 * Locates service programs in the program folder, checks the machine's processes by name or path,
 * and starts programs in a process group of their own. Names and paths are compared
 * case-insensitively through EqualsFolded. ExecNewProcess reaps each child it starts, waiting
 * either on the caller's thread or on a detached thread. The start-type setters report success
 * only when ServiceManager answers ERROR_SUCCESS.
 */
#include "controlpanel/system/ServiceControl.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "foundation/QVFolderStuff.h"
#include "platform/FoldedText.h"
#include "platform/OSError.h"
#include "platform/Processes.h"
#include "platform/ServiceManager.h"

extern char** environ;

namespace morvane {
namespace {

bool ContainsFolded(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  // Tries every start position where the part still fits, comparing that many characters
  // case-folded.
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (platform::EqualsFolded(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

}  // namespace

std::string ServiceProgramFile(std::string_view Name) {
  const std::string folder = AppDir.Get();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (platform::EqualsFolded(entry.path().filename().string(), Name)) {
      return entry.path().string();
    }
  }
  // With no match, or a folder that cannot be read, the name is appended to the folder as given,
  // so the caller still gets a path.
  return folder + std::string(Name);
}

bool IsProcessRunning(std::string_view Name) {
  for (const platform::ProcessInfo& process : platform::ListMachineProcesses()) {
    if (platform::EqualsFolded(process.programName, Name) ||
        platform::EqualsFolded(process.programPath, Name)) {
      return true;
    }
  }
  return false;
}

bool IsProgramPathListed(std::string_view Text) {
  for (const platform::ProcessInfo& process : platform::ListMachineProcesses()) {
    // Matches a part of the path anywhere, not only the whole path.
    if (ContainsFolded(process.programPath, Text)) return true;
  }
  return false;
}

void ExecNewProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                    bool Wait) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& argument : Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so Program must be a path to the file.
  const int failed = posix_spawn(&pid, Program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // A failed start returns silently; the caller cannot tell it apart from a started program.
  if (failed != 0) return;
  // Whoever does not wait still reaps the child when it ends, so that no zombie stays listed.
  auto reap = [pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  if (Wait) {
    reap();
  } else {
    std::thread(reap).detach();
  }
}

bool SetServiceStartAuto(std::string_view Name) {
  return platform::ServiceManager::ChangeServiceStartType(Name, platform::ServiceStartType::Auto) ==
         platform::ERROR_SUCCESS;
}

bool SetServiceStartDemand(std::string_view Name) {
  return platform::ServiceManager::ChangeServiceStartType(
             Name, platform::ServiceStartType::Demand) == platform::ERROR_SUCCESS;
}

}  // namespace morvane
