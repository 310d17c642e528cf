#include "platform/testing/ProcessCounts.h"

#include <dirent.h>

#include <fstream>
#include <string>

namespace platform::testing {
namespace {

std::size_t EntryCount(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

}  // namespace

std::size_t OpenDescriptorCount() {
  return EntryCount("/proc/self/fd");
}

std::size_t ThreadCount() {
  return EntryCount("/proc/self/task");
}

Resident ReadResident() {
  Resident resident;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) resident.now = std::stod(line.substr(6)) * 1024;
    if (line.starts_with("VmHWM:")) resident.peak = std::stod(line.substr(6)) * 1024;
  }
  return resident;
}

void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace platform::testing
