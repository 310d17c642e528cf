#include "netfilter/linux/SocketProcess.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace netfilter {
namespace {

// Past this many file descriptors looked at, a search gives up: a lookup must stay cheap
// even on a machine with a process that holds a huge number of files.
constexpr std::size_t kMaxDescriptorsSearched = 1 << 18;
// The descriptors a glance at the recent processes reads at most.
constexpr std::size_t kMaxDescriptorsGlanced = 32;
constexpr std::size_t kRecentProcesses = 8;
// A program that keeps its sockets open takes the next free descriptors for its new ones; one
// that closes each takes its number again, or one of the few that its other threads free.
constexpr int kDescriptorsProbed = 4;
constexpr std::size_t kPlacesKept = 4;

template <class Integer>
std::optional<Integer> Number(std::string_view text) {
  Integer value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// What a process was last seen holding: the descriptor of each socket inode, and where its
// last sockets asked about were. Only a hint: a descriptor is read again before it names the
// process, since it may have been closed and taken by another socket since.
struct Sightings {
  std::shared_ptr<const std::unordered_map<std::uint64_t, int>> sockets;
  std::array<int, kPlacesKept> places = {-1, -1, -1, -1};  // latest first; -1: none

  void Found(int fd) {
    auto at = std::find(places.begin(), places.end(), fd);
    if (at == places.end()) --at;
    std::rotate(places.begin(), at, at + 1);
    places.front() = fd;
  }
};

using DirectoryPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// One process's descriptor folder, looked at for one socket. The folder is opened only to be
// read whole: a glance at a few descriptors costs a call each.
class Descriptors {
 public:
  // left: how many descriptors the search may still read, counted down.
  Descriptors(std::uint32_t pid, std::uint64_t inode, std::size_t& left)
      : path_("/proc/" + std::to_string(pid) + "/fd/"), inode_(inode), left_(left) {}

  // Whether the process holds the socket where the sightings point; then sightings hold what
  // was seen this time.
  bool SeenHolding(Sightings& sightings) {
    if (sightings.sockets) {
      auto known = sightings.sockets->find(inode_);
      if (known != sightings.sockets->end() && Holds(known->second)) {
        sightings.Found(known->second);
        return true;
      }
    }
    for (const int place : sightings.places) {
      for (int fd = place; place >= 0 && fd <= place + kDescriptorsProbed; ++fd) {
        if (Holds(fd)) {
          sightings.Found(fd);
          return true;
        }
      }
    }
    return false;
  }

  // The same, reading every descriptor, newest numbers first: a socket asked about was opened
  // a moment ago. All are read, so that the sockets opened along with it are found at once
  // when asked about next.
  bool HoldsAny(Sightings& sightings) {
    folder_.reset(opendir(path_.c_str()));
    if (!folder_) return false;
    std::vector<int> numbers;
    while (dirent* entry = readdir(folder_.get())) {
      if (std::optional<int> fd = Number<int>(entry->d_name)) numbers.push_back(*fd);
    }
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    auto sockets = std::make_shared<std::unordered_map<std::uint64_t, int>>();
    std::optional<int> held;
    for (int fd : numbers) {
      std::optional<std::uint64_t> inode = SocketAt(fd);
      if (!inode) continue;
      (*sockets)[*inode] = fd;
      if (*inode == inode_ && !held) held = fd;
    }
    if (!held) return false;
    sightings.sockets = std::move(sockets);
    sightings.Found(*held);
    return true;
  }

 private:
  // The inode of the socket descriptor fd holds; none for anything else.
  std::optional<std::uint64_t> SocketAt(int fd) {
    if (left_ == 0) return std::nullopt;
    --left_;
    char link[64];
    const ssize_t size =
        folder_ ? readlinkat(dirfd(folder_.get()), std::to_string(fd).c_str(), link, sizeof link)
                : readlink((path_ + std::to_string(fd)).c_str(), link, sizeof link);
    if (size <= 0) return std::nullopt;
    std::string_view text(link, static_cast<std::size_t>(size));
    constexpr std::string_view kPrefix = "socket:[";
    if (!text.starts_with(kPrefix) || !text.ends_with(']')) return std::nullopt;
    return Number<std::uint64_t>(text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1));
  }

  bool Holds(int fd) { return SocketAt(fd) == inode_; }

  const std::string path_;
  DirectoryPtr folder_{nullptr, closedir};
  const std::uint64_t inode_;
  std::size_t& left_;
};

struct Recent {
  std::uint32_t pid;
  Sightings seen;
};

// The processes found last, latest first, with what they were seen holding. Programs that ask
// once usually ask again, each time from a new socket: looking at them first spares most
// searches of the whole process list. A process is only named after it is seen to hold the
// socket, so a socket inode used again by another process never gives the old one.
std::mutex recentMutex;
std::deque<Recent> recent;  // guarded by recentMutex

// How far a search goes: where the recent processes were seen keeping their sockets, or on to
// every descriptor of every process.
enum class Reach { kSightings, kEverywhere };

std::optional<Recent> Search(std::uint64_t inode, std::deque<Recent> candidates, Reach reach) {
  std::size_t left = reach == Reach::kSightings ? kMaxDescriptorsGlanced : kMaxDescriptorsSearched;
  // Every recent process is looked at where it was seen before any is read whole: one that
  // holds thousands of descriptors is read only when none was seen holding the socket.
  for (Recent& candidate : candidates) {
    if (Descriptors(candidate.pid, inode, left).SeenHolding(candidate.seen)) return candidate;
  }
  if (reach == Reach::kSightings) return std::nullopt;
  for (Recent& candidate : candidates) {
    if (Descriptors(candidate.pid, inode, left).HoldsAny(candidate.seen)) return candidate;
  }
  DirectoryPtr processes(opendir("/proc"), closedir);
  if (!processes) return std::nullopt;
  while (dirent* entry = readdir(processes.get())) {
    std::optional<std::uint32_t> pid = Number<std::uint32_t>(entry->d_name);
    if (!pid || std::any_of(candidates.begin(), candidates.end(),
                            [&pid](const Recent& read) { return read.pid == *pid; })) {
      continue;
    }
    Recent found{*pid, {}};
    if (Descriptors(*pid, inode, left).HoldsAny(found.seen)) return found;
    if (left == 0) return std::nullopt;
  }
  return std::nullopt;
}

// 0 for a socket nobody holds; none when the search did not reach far enough to say.
std::optional<std::uint32_t> Lookup(std::uint64_t inode, Reach reach) {
  std::deque<Recent> candidates;
  {
    std::lock_guard lock(recentMutex);
    candidates = recent;
  }
  std::optional<Recent> found = Search(inode, std::move(candidates), reach);
  if (!found) return reach == Reach::kEverywhere ? std::optional<std::uint32_t>(0) : std::nullopt;
  std::lock_guard lock(recentMutex);
  std::erase_if(recent, [&found](const Recent& r) { return r.pid == found->pid; });
  recent.push_front(*found);
  if (recent.size() > kRecentProcesses) recent.pop_back();
  return found->pid;
}

}  // namespace

std::uint32_t SocketInodeProcess(std::uint64_t inode) {
  return *Lookup(inode, Reach::kEverywhere);
}

std::optional<std::uint32_t> RecentSocketInodeProcess(std::uint64_t inode) {
  return Lookup(inode, Reach::kSightings);
}

}  // namespace netfilter
