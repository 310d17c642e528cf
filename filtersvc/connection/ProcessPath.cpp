#include "filtersvc/connection/ProcessPath.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace morvane {

bool GetProcessPath(uint32_t ProcessId, std::string& Path) {
  // Process 0 is no process here; /proc/0 does not exist anyway, but say so plainly.
  if (ProcessId == 0) return false;
  std::error_code error;
  std::string path =
      std::filesystem::read_symlink("/proc/" + std::to_string(ProcessId) + "/exe", error).string();
  if (error || path.empty()) return false;
  // A program file replaced after the start is still the program that runs.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  Path = std::move(path);
  return true;
}

std::string ProgramPathOrSystem(uint32_t ProcessId) {
  std::string path;
  return GetProcessPath(ProcessId, path) ? path : "System";
}

std::string ProgramBaseName(const std::string& Path) {
  std::string name = Path.substr(Path.rfind('/') + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace morvane
