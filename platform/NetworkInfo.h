// The machine's network configuration as the programs expect to see it from the Windows
// adapter and network-parameter queries: adapters without loopback, in interface-index order,
// with Windows adapter type numbers; DNS servers and domain from the resolver configuration.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemResult.h"

namespace platform {

// Windows adapter type numbers.
enum AdapterType : uint32_t {
  kAdapterTypeOther = 1,
  kAdapterTypeEthernet = 6,
  kAdapterTypeTokenRing = 9,
  kAdapterTypeFddi = 15,
  kAdapterTypePpp = 23,
  kAdapterTypeLoopback = 24,
  kAdapterTypeSlip = 28,
};

struct Ipv4Binding {
  std::string address;  // dotted decimal
  std::string mask;     // dotted decimal
};

struct AdapterFacts {
  uint32_t index = 0;
  std::string name;                      // interface name, such as "eth0"
  std::string description;               // driver name when known, else the interface name
  std::vector<uint8_t> hardwareAddress;  // empty when the adapter has none; at most 8 bytes
  uint32_t type = kAdapterTypeOther;     // an AdapterType
  std::vector<Ipv4Binding> addresses;
  std::vector<std::string> gateways;  // default gateways through this adapter, dotted
};

struct NetworkParams {
  std::string hostName;
  std::string domainName;
  std::vector<std::string> dnsServers;  // in the order of the resolver configuration
  bool routingEnabled = false;          // IPv4 forwarding is on
};

// Host name, domain and DNS servers. Fails only when the host name cannot be read; a missing
// resolver configuration gives no DNS servers.
SystemResult<NetworkParams> QueryNetworkParams();

// Every adapter but loopback, in interface-index order. A machine with none fails with ENODEV,
// as the Windows adapter query fails on a machine without adapters.
SystemResult<std::vector<AdapterFacts>> QueryAdapters();

// Whether a datagram to the address would stay on this machine: loopback or an address of one
// of its adapters, as the kernel's routes say at the time of the call.
bool IsThisMachine(const sockaddr_in& address);

// gethostname; empty when it fails.
std::string HostName();
// The NetBIOS-style machine name: the host name upper-cased, cut at the first "." and to 15
// characters; empty when the host name cannot be read.
std::string MachineName();

// Parsers of the files behind the queries, public so that fixtures can be fed to them.
struct ResolverConfig {
  std::vector<std::string> nameservers;
  std::string domain;               // the last "domain" line
  std::vector<std::string> search;  // the last "search" line
};
ResolverConfig ParseResolvConf(std::string_view text);

// Default gateways of a /proc/net/route table, by interface name, in table order.
std::map<std::string, std::vector<std::string>> ParseDefaultGateways(std::string_view routeTable);

// The Windows adapter type of a Linux hardware type (ARPHRD_* value).
uint32_t AdapterTypeOfHardwareType(int hardwareType);

}  // namespace platform
