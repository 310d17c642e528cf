/*
 * Lists the machine's IPv4 TCP and UDP sockets from the kernel's /proc/net tables, each with its
 * owning process. SocketOwners walks every process's descriptor links to map socket inodes to
 * process ids. ListTcpConnections builds that map once and passes it to ForEachRow for both
 * tables, which parses each row's endpoints and inode and hands them to a formatting callback.
 * GetProcessName and FormatIPv4 turn the pid and the address into text.
 */
#include "controlpanel/system/PortOwners.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/Processes.h"

namespace morvane {
namespace {

constexpr const char* kTcpTable = "/proc/net/tcp";
constexpr const char* kUdpTable = "/proc/net/udp";

struct Endpoint {
  uint32_t address = 0;  // most significant byte first
  uint32_t port = 0;
};

bool ParseHex(std::string_view text, uint32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Empty text and characters left after the digits are refused, and a value too large for 32 bits
  // makes from_chars report an error.
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel stores it (network order read as a little-endian
// number), the port in host order.
bool ParseEndpoint(std::string_view text, Endpoint& endpoint) {
  const size_t colon = text.find(':');
  uint32_t stored = 0;
  if (colon == std::string_view::npos || !ParseHex(text.substr(0, colon), stored) ||
      !ParseHex(text.substr(colon + 1), endpoint.port)) {
    return false;
  }
  endpoint.address = __builtin_bswap32(stored);
  return true;
}

// The owner of every socket inode, from the processes' open descriptors.
std::map<uint64_t, int> SocketOwners() {
  std::map<uint64_t, int> owners;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    int pid = 0;
    const std::string name = process.path().filename().string();
    auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names made entirely of digits are processes; entries such as "self" are skipped.
    if (bad != std::errc() || end != name.data() + name.size()) continue;
    std::error_code fdError;
    // A process whose fd folder cannot be read, for lack of rights or because it has ended,
    // contributes no sockets.
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
      if (linkError || !target.starts_with("socket:[")) continue;
      uint64_t inode = 0;
      // Skips the 8 characters of "socket:[" and stops before the closing bracket.
      std::from_chars(target.data() + 8, target.data() + target.size() - 1, inode);
      // When several processes share a socket, the first pid found keeps it.
      owners.emplace(inode, pid);
    }
  }
  return owners;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Each row of a table: its local and remote endpoint and its owner.
template <class Visit>
void ForEachRow(const char* table, const std::map<uint64_t, int>& owners, Visit&& visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    uint64_t inode = 0;
    // The inode is the tenth field; a row with fewer readable fields is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    Endpoint localEnd, remoteEnd;
    if (!ParseEndpoint(local, localEnd) || !ParseEndpoint(remote, remoteEnd)) continue;
    const auto owner = owners.find(inode);
    // A socket with no owner found is reported under pid 0.
    visit(owner == owners.end() ? 0 : owner->second, localEnd, remoteEnd);
  }
}

}  // namespace

bool IsIpHlpApiLoaded() {
  std::error_code error;
  return std::filesystem::exists(kTcpTable, error) && std::filesystem::exists(kUdpTable, error);
}

void ListTcpConnections(std::string& Text) {
  Text.clear();
  const std::map<uint64_t, int> owners = SocketOwners();
  ForEachRow(kTcpTable, owners, [&](int pid, const Endpoint& local, const Endpoint& remote) {
    // A listening socket, whose remote address is 0, shows port 0 too.
    const uint32_t remotePort = remote.address == 0 ? 0 : remote.port;
    Text += std::to_string(pid) + "\t" + std::to_string(local.port) + "\tTCP\t" +
            Padded(FormatIPv4(remote.address) + ":" + std::to_string(remotePort), 21) + "\t" +
            GetProcessName(pid) + "\r\n";
  });
  // UDP rows show no remote side: every line gets "*:*".
  ForEachRow(kUdpTable, owners, [&](int pid, const Endpoint& local, const Endpoint&) {
    Text += std::to_string(pid) + "\t" + std::to_string(local.port) + "\tUDP\t" +
            Padded("*:*", 21) + "\t" + GetProcessName(pid) + "\r\n";
  });
}

std::string GetProcessName(int ProcessId) {
  if (ProcessId == 0) return "[System Process]";
  const std::string folder = "/proc/" + std::to_string(ProcessId) + "/";
  std::error_code error;
  // A pid that has ended since the owner map was built also ends up here.
  if (!std::filesystem::exists(folder, error)) return "[System Process]";
  for (const platform::ProcessInfo& process : platform::ListProcesses()) {
    if (process.pid != ProcessId) continue;
    if (!process.programPath.empty()) return process.programPath;
    std::ifstream cmdline(folder + "cmdline", std::ios::binary);
    // An empty cmdline, as for a kernel thread, gives "System"; a process with a command line but
    // no readable program path gives "unknown".
    return cmdline.peek() == std::ifstream::traits_type::eof() ? "System" : "unknown";
  }
  return "[System Process]";
}

std::string FormatIPv4(uint32_t Address) {
  return std::to_string(Address >> 24) + "." + std::to_string((Address >> 16) & 0xFF) + "." +
         std::to_string((Address >> 8) & 0xFF) + "." + std::to_string(Address & 0xFF);
}

uint32_t SwapPortBytes(uint32_t Value) {
  // For 0x00001F90 the result is 0x0000901F.
  return (Value & 0xFFFF0000u) | ((Value & 0xFF) << 8) | ((Value >> 8) & 0xFF);
}

}  // namespace morvane
