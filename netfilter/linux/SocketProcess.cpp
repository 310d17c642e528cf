#include "netfilter/linux/SocketProcess.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "netfilter/linux/SockDiag.h"

namespace netfilter {
namespace {

// Past this many file descriptors looked at, a search gives up: a lookup must stay cheap
// even on a machine with a process that holds a huge number of files.
constexpr std::size_t kMaxDescriptorsSearched = 1 << 18;
constexpr std::size_t kCacheSize = 256;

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

// Whether the process holds the socket among its descriptors; counts what it looked at.
bool HoldsSocket(std::uint32_t pid, const std::string& link, std::size_t& searched) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DirectoryPtr descriptors = OpenDirectory(folder);
  if (!descriptors) return false;
  char target[64];
  while (dirent* entry = readdir(descriptors.get())) {
    if (entry->d_name[0] == '.') continue;
    if (++searched > kMaxDescriptorsSearched) return false;
    std::string path = folder + "/" + entry->d_name;
    ssize_t size = readlink(path.c_str(), target, sizeof target);
    if (size == static_cast<ssize_t>(link.size()) &&
        link.compare(0, link.size(), target, size) == 0) {
      return true;
    }
  }
  return false;
}

std::uint32_t SearchProcesses(const std::string& link) {
  DirectoryPtr processes = OpenDirectory("/proc");
  if (!processes) return 0;
  std::size_t searched = 0;
  while (dirent* entry = readdir(processes.get())) {
    std::optional<std::uint32_t> pid = Number(entry->d_name);
    if (!pid) continue;
    if (HoldsSocket(*pid, link, searched)) return *pid;
    if (searched > kMaxDescriptorsSearched) return 0;
  }
  return 0;
}

// Recent answers. An entry is only believed after the process is seen to hold the socket
// still, so a socket inode used again by another process never gives the old pid.
std::mutex cacheMutex;
std::unordered_map<std::uint64_t, std::uint32_t> cache;  // inode -> pid; guarded by cacheMutex

}  // namespace

std::uint32_t SocketProcess(std::int32_t protocol, const talvolib::SocketAddress& local,
                            const talvolib::SocketAddress& remote) {
  std::optional<std::uint64_t> inode = SocketInode(protocol, local, remote);
  if (!inode) return 0;
  std::string link = "socket:[" + std::to_string(*inode) + "]";
  std::optional<std::uint32_t> cached;
  {
    std::lock_guard lock(cacheMutex);
    auto found = cache.find(*inode);
    if (found != cache.end()) cached = found->second;
  }
  std::size_t searched = 0;
  if (cached && HoldsSocket(*cached, link, searched)) return *cached;
  std::uint32_t pid = SearchProcesses(link);
  std::lock_guard lock(cacheMutex);
  if (pid == 0) {
    cache.erase(*inode);
    return 0;
  }
  if (cache.size() >= kCacheSize) cache.clear();
  cache[*inode] = pid;
  return pid;
}

}  // namespace netfilter
