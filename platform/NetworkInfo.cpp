/*
 * Gathers adapter and network-parameter facts from getifaddrs, sysfs, procfs and the resolver
 * configuration, and holds the parsers for those text files. QueryAdapters makes one adapter per
 * link-level entry and then attaches IPv4 addresses and default gateways to it by interface name.
 * It finally orders the list by index. QueryNetworkParams combines gethostname, the resolver file
 * and the forwarding switch. An unreadable kernel file reads as empty text, so its fact falls back
 * rather than failing the query.
 */
#include "platform/NetworkInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/FileDescriptor.h"
#include "platform/SystemPaths.h"

namespace platform {
namespace {

// The Windows adapter table holds at most this many address bytes.
constexpr size_t kMaxHardwareAddressLength = 8;
// MachineName cuts the name to this many characters.
constexpr size_t kMaxNetBiosNameLength = 15;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Splits on any whitespace and never yields an empty word, so leading, trailing and repeated
// spaces, tabs or a CR vanish.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// Keeps blank lines as empty views but adds none after a final LF; the views point into text,
// which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string DottedText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// At most eight hex digits, so the result cannot overflow 32 bits; a "0x" prefix, a sign or an
// empty column fails and leaves value untouched.
bool ParseHex32(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    result = result * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(c) - 'a' + 10);
  }
  *value = result;
  return true;
}

// A one-line file of the kernel's, trimmed; empty when it cannot be read.
std::string ReadKernelFact(const std::string& path) {
  // Only trailing whitespace is removed, which strips the kernel's closing newline, so "1" and a
  // newline becomes "1".
  std::string text = ReadSmallFile(path);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The device's driver link ends in the driver's folder, whose name becomes the description. An
// interface without a device, or whose link cannot be read, is described by its own name.
std::string InterfaceDescription(const std::string& name) {
  std::error_code error;
  std::filesystem::path driver =
      std::filesystem::read_symlink("/sys/class/net/" + name + "/device/driver", error);
  if (!error && !driver.filename().empty()) return driver.filename().string();
  return name;
}

uint32_t InterfaceType(const std::string& name, int packetHardwareType) {
  std::string text = ReadKernelFact("/sys/class/net/" + name + "/type");
  int hardwareType = packetHardwareType;
  // The sysfs type is decimal, and fewer than ten digits keeps std::stoi inside int range;
  // anything else keeps the hardware type of the packet address.
  if (!text.empty() && text.size() < 10 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    hardwareType = std::stoi(text);
  }
  return AdapterTypeOfHardwareType(hardwareType);
}

// The resolver's domain line wins, then its first search domain, then the kernel's domain name,
// which reads "(none)" when unset. One byte of the zeroed buffer is held back, so a cut-off name
// stays terminated.
std::string DomainName(const ResolverConfig& resolver) {
  if (!resolver.domain.empty()) return resolver.domain;
  if (!resolver.search.empty()) return resolver.search.front();
  char name[256] = "";
  if (getdomainname(name, sizeof name - 1) != 0) return {};
  std::string domain = name;
  return domain == "(none)" ? std::string() : domain;
}

// Lets a unique_ptr free the getifaddrs list on every return path.
struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

ResolverConfig ParseResolvConf(std::string_view text) {
  ResolverConfig config;
  for (std::string_view line : SplitLines(text)) {
    std::vector<std::string> words = SplitWords(line);
    // Lines of one word, comment lines starting with # or ;, and unknown keywords are skipped.
    // Each nameserver line adds its first address, while a later domain or search line replaces an
    // earlier one.
    if (words.size() < 2 || words[0][0] == '#' || words[0][0] == ';') continue;
    if (words[0] == "nameserver") {
      config.nameservers.push_back(words[1]);
    } else if (words[0] == "domain") {
      config.domain = words[1];
    } else if (words[0] == "search") {
      config.search.assign(words.begin() + 1, words.end());
    }
  }
  return config;
}

std::map<std::string, std::vector<std::string>> ParseDefaultGateways(std::string_view routeTable) {
  // The kernel's RTF_UP and RTF_GATEWAY route flags.
  constexpr uint32_t kRouteUp = 0x1;
  constexpr uint32_t kRouteGateway = 0x2;
  std::map<std::string, std::vector<std::string>> gateways;
  std::vector<std::string_view> lines = SplitLines(routeTable);
  // The first line names the columns.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> columns = SplitWords(lines[i]);
    // Columns are Iface, Destination, Gateway, Flags, RefCnt, Use, Metric and Mask; a shorter
    // line, or one whose hex does not parse, is skipped.
    if (columns.size() < 8) continue;
    uint32_t destination, gateway, flags, mask;
    if (!ParseHex32(columns[1], &destination) || !ParseHex32(columns[2], &gateway) ||
        !ParseHex32(columns[3], &flags) || !ParseHex32(columns[7], &mask)) {
      continue;
    }
    // A default route has destination and mask both zero; with both flags set it is up and goes
    // through a gateway.
    if (destination != 0 || mask != 0) continue;
    if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    // The kernel prints addresses in network byte order read as a host number.
    in_addr address{};
    // On a little-endian host the column 0101A8C0 parses to 0x0101A8C0, whose bytes in memory are
    // C0 A8 01 01, and prints as 192.168.1.1.
    address.s_addr = gateway;
    std::vector<std::string>& list = gateways[columns[0]];
    std::string text = DottedText(address);
    // A gateway listed twice for the same interface is kept once, at its first place.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }
  return gateways;
}

// Ethernet and experimental Ethernet share one type, as do the four SLIP forms; any unlisted
// hardware type becomes kAdapterTypeOther.
uint32_t AdapterTypeOfHardwareType(int hardwareType) {
  switch (hardwareType) {
    case ARPHRD_ETHER:
    case ARPHRD_EETHER:
      return kAdapterTypeEthernet;
    case ARPHRD_IEEE802:
    case ARPHRD_IEEE802_TR:
      return kAdapterTypeTokenRing;
    case ARPHRD_FDDI:
      return kAdapterTypeFddi;
    case ARPHRD_PPP:
      return kAdapterTypePpp;
    case ARPHRD_LOOPBACK:
      return kAdapterTypeLoopback;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
    case ARPHRD_SLIP6:
    case ARPHRD_CSLIP6:
      return kAdapterTypeSlip;
    default:
      return kAdapterTypeOther;
  }
}

bool IsThisMachine(const sockaddr_in& address) {
  // Any address, as a destination, is this machine's loopback.
  if (address.sin_addr.s_addr == htonl(INADDR_ANY)) return true;
  if ((ntohl(address.sin_addr.s_addr) >> 24) == 127) return true;
  // A connected datagram socket takes its source from the route: to an address of this
  // machine, the route is local and the source is that address itself.
  FileDescriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Connecting a datagram socket sends nothing and only picks a route. No socket, or no route such
  // as to an unreachable network, answers false.
  if (!probe.valid() ||
      connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  sockaddr_in source{};
  socklen_t length = sizeof source;
  if (getsockname(probe.get(), reinterpret_cast<sockaddr*>(&source), &length) != 0) return false;
  // For a remote address the source is an address of the outgoing adapter, so the two differ.
  return source.sin_addr.s_addr == address.sin_addr.s_addr;
}

std::string HostName() {
  char name[256] = "";
  // One byte is held back so a cut-off name still ends in the buffer's zero.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// "build-server-01.lan" gives "BUILD-SERVER-01": it is cut at the dot, is already 15 characters
// long, and is upper-cased.
std::string MachineName() {
  std::string name = HostName();
  name = name.substr(0, name.find('.'));
  if (name.size() > kMaxNetBiosNameLength) name.resize(kMaxNetBiosNameLength);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

SystemResult<NetworkParams> QueryNetworkParams() {
  using Result = SystemResult<NetworkParams>;
  char name[256] = "";
  // The host name is the only fact whose loss fails the query; errno is read once, before any
  // other call.
  if (gethostname(name, sizeof name - 1) != 0) {
    int error = errno;
    return Result::Failure(error, ErrorText(error));
  }
  NetworkParams params;
  params.hostName = name;
  // A missing resolver file reads as empty text, which gives no DNS servers and no resolver
  // domain, leaving DomainName to the kernel's.
  ResolverConfig resolver = ParseResolvConf(ReadSmallFile(SystemPaths::ResolvConfFile()));
  params.dnsServers = resolver.nameservers;
  params.domainName = DomainName(resolver);
  // Forwarding counts as on only for exactly "1"; an unreadable switch reads as off.
  params.routingEnabled = ReadKernelFact("/proc/sys/net/ipv4/ip_forward") == "1";
  return Result::Success(std::move(params));
}

SystemResult<std::vector<AdapterFacts>> QueryAdapters() {
  using Result = SystemResult<std::vector<AdapterFacts>>;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    int error = errno;
    return Result::Failure(error, ErrorText(error));
  }
  // From here on the list is freed on every return, the ENODEV one included.
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);

  std::vector<AdapterFacts> adapters;
  // Linear search by interface name. The pointers it returns point into adapters, so they stay
  // valid only while nothing is added, and the second loop adds nothing.
  auto find = [&adapters](const char* name) -> AdapterFacts* {
    for (AdapterFacts& adapter : adapters) {
      if (adapter.name == name) return &adapter;
    }
    return nullptr;
  };
  // Every interface has one link-level entry; addresses follow as entries of their own.
  for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // The first pass makes adapters from AF_PACKET entries only, skipping entries with the
    // loopback flag and names already seen.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 || find(entry->ifa_name) != nullptr) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    AdapterFacts adapter;
    adapter.index = static_cast<uint32_t>(link->sll_ifindex);
    adapter.name = entry->ifa_name;
    adapter.description = InterfaceDescription(adapter.name);
    size_t length =
        std::min<size_t>({link->sll_halen, sizeof link->sll_addr, kMaxHardwareAddressLength});
    adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
    adapter.type = InterfaceType(adapter.name, link->sll_hatype);
    // An interface whose sysfs type is loopback is dropped too, even without the loopback flag.
    if (adapter.type == kAdapterTypeLoopback) continue;
    adapters.push_back(std::move(adapter));
  }
  for (ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    AdapterFacts* adapter = find(entry->ifa_name);
    // Addresses of interfaces without an adapter, loopback ones among them, are dropped.
    if (adapter == nullptr) continue;
    Ipv4Binding binding;
    binding.address = DottedText(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
    binding.mask =
        entry->ifa_netmask != nullptr
            ? DottedText(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr)
            : "0.0.0.0";
    adapter->addresses.push_back(std::move(binding));
  }
  // Checked before the route table is read, so a machine without adapters never opens it.
  if (adapters.empty()) return Result::Failure(ENODEV, ErrorText(ENODEV));

  std::map<std::string, std::vector<std::string>> gateways =
      ParseDefaultGateways(ReadSmallFile("/proc/net/route"));
  for (AdapterFacts& adapter : adapters) {
    auto found = gateways.find(adapter.name);
    if (found != gateways.end()) adapter.gateways = found->second;
  }
  // Stable, so adapters with equal indexes keep getifaddrs order.
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const AdapterFacts& a, const AdapterFacts& b) { return a.index < b.index; });
  return Result::Success(std::move(adapters));
}

}  // namespace platform
