#include "platform/testing/ProcessCounts.h"

#include <dirent.h>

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

}  // namespace platform::testing
