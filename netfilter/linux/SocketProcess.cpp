#include "netfilter/linux/SocketProcess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "netfilter/linux/SockDiag.h"

namespace netfilter {
namespace {

// Past this many file descriptors looked at, a search gives up: a lookup must stay cheap
// even on a machine with a process that holds a huge number of files.
constexpr std::size_t kMaxDescriptorsSearched = 1 << 18;
constexpr std::size_t kRecentProcesses = 8;

using DirectoryPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

DirectoryPtr OpenDirectory(const std::string& path) {
  return DirectoryPtr(opendir(path.c_str()), closedir);
}

std::optional<std::uint32_t> Number(const char* text) {
  std::uint32_t value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || text == end) return std::nullopt;
  return value;
}

// Whether the process holds the socket among its descriptors; counts what it looked at. Each
// descriptor's link is followed to its inode, which costs less than reading the link's text.
bool HoldsSocket(std::uint32_t pid, std::uint64_t inode, std::size_t& searched) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DirectoryPtr descriptors = OpenDirectory(folder);
  if (!descriptors) return false;
  int folderFd = dirfd(descriptors.get());
  while (dirent* entry = readdir(descriptors.get())) {
    if (entry->d_name[0] == '.') continue;
    if (++searched > kMaxDescriptorsSearched) return false;
    struct stat target;
    if (fstatat(folderFd, entry->d_name, &target, 0) == 0 && S_ISSOCK(target.st_mode) &&
        target.st_ino == inode) {
      return true;
    }
  }
  return false;
}

std::uint32_t SearchProcesses(std::uint64_t inode) {
  DirectoryPtr processes = OpenDirectory("/proc");
  if (!processes) return 0;
  std::size_t searched = 0;
  while (dirent* entry = readdir(processes.get())) {
    std::optional<std::uint32_t> pid = Number(entry->d_name);
    if (!pid) continue;
    if (HoldsSocket(*pid, inode, searched)) return *pid;
    if (searched > kMaxDescriptorsSearched) return 0;
  }
  return 0;
}

// The processes found last, latest first. Programs that ask once usually ask again, each time
// from a new socket: looking at them first spares most searches of the whole process list. A
// process is only named after it is seen to hold the socket, so a socket inode used again by
// another process never gives the old one.
std::mutex recentMutex;
std::deque<std::uint32_t> recent;  // guarded by recentMutex

}  // namespace

std::uint32_t SocketProcess(std::int32_t protocol, const talvolib::SocketAddress& local,
                            const talvolib::SocketAddress& remote) {
  std::optional<std::uint64_t> inode = SocketInode(protocol, local, remote);
  if (!inode) return 0;
  std::deque<std::uint32_t> candidates;
  {
    std::lock_guard lock(recentMutex);
    candidates = recent;
  }
  std::size_t searched = 0;
  std::uint32_t pid = 0;
  for (std::uint32_t candidate : candidates) {
    if (HoldsSocket(candidate, *inode, searched)) {
      pid = candidate;
      break;
    }
  }
  if (pid == 0) pid = SearchProcesses(*inode);
  if (pid == 0) return 0;
  std::lock_guard lock(recentMutex);
  std::erase(recent, pid);
  recent.push_front(pid);
  if (recent.size() > kRecentProcesses) recent.pop_back();
  return pid;
}

}  // namespace netfilter
