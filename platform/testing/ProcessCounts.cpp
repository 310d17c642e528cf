/*
 * Reads what a process holds from /proc. It counts entries in the fd and task folders, takes VmRSS
 * and VmHWM from status, and takes CPU ticks from stat. A pid of 0 means this process.
 */
#include "platform/testing/ProcessCounts.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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

std::string ProcessFolder(int pid) {
  return pid == 0 ? "/proc/self/" : "/proc/" + std::to_string(pid) + "/";
}

}  // namespace

std::size_t OpenDescriptorCount() {
  return EntryCount("/proc/self/fd");
}

std::size_t ThreadCount() {
  return EntryCount("/proc/self/task");
}

Resident ReadResident(int pid) {
  Resident resident;
  std::ifstream status(ProcessFolder(pid) + "status");
  for (std::string line; std::getline(status, line);) {
    // status reports kB, so "VmRSS:   2048 kB" becomes 2097152 bytes; a missing file leaves both
    // values 0.
    if (line.starts_with("VmRSS:")) resident.now = std::stod(line.substr(6)) * 1024;
    if (line.starts_with("VmHWM:")) resident.peak = std::stod(line.substr(6)) * 1024;
  }
  return resident;
}

void ResetPeakResident(int pid) {
  // Writing 5 to clear_refs resets the peak to the current resident size.
  std::ofstream(ProcessFolder(pid) + "clear_refs") << "5";
}

double CpuSeconds(int pid) {
  std::ifstream stat(ProcessFolder(pid) + "stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's name, which may hold spaces, from the state (field 3) on.
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(line.substr(end + 1));
  std::string field;
  double ticks = 0;
  // Counting from field 3 right after the ")", fields 14 and 15 are the user and system ticks.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  }
  // Converts ticks to seconds: 150 user plus 50 system ticks at 100 per second gives 2.0 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace platform::testing
