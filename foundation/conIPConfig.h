// A snapshot of the machine's IP configuration: host and DNS facts and the adapters.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/StringList.h"
#include "platform/Clock.h"
#include "platform/NetworkInfo.h"

namespace morvane {

class EconIPConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One network adapter. Texts are trimmed.
class TconAdapterInfo {
 public:
  TconAdapterInfo() = default;
  explicit TconAdapterInfo(const platform::AdapterFacts& facts);

  uint32_t Index = 0;
  std::string Name;
  std::string Description;
  std::string Address;  // "02-00-5E-10-00-01"; "00-00-00-00-00-00" without a hardware address
  std::string Type;     // "Ethernet", "PPP", ... or "UNKNOWN"
  bool DHCPEnabled = false;
  std::string CurrentIPAddress = "000.000.000.000";
  std::string CurrentIPMask = "000.000.000.000";
  TStringList IPAddresses;  // parallel to IPMasks
  TStringList IPMasks;
  TStringList Gateways;
  TStringList DHCPServers;
  TStringList PrimaryWINSServers;
  TStringList SecondaryWINSServers;
  // Instants; the zone applies when they are shown. The epoch when there is no lease.
  platform::Clock::TimePoint LeaseObtained{};
  platform::Clock::TimePoint LeaseExpires{};
};

// Filled by Refresh; not shared between threads.
class TconIPConfig {
 public:
  TconIPConfig() = default;
  TconIPConfig(const TconIPConfig&) = delete;
  TconIPConfig& operator=(const TconIPConfig&) = delete;

  // ReadNetworkParams then ReadAdapters; throws EconIPConfigError when either fails.
  void Refresh();
  // Each returns 0 or the system's error code; on failure the fields keep their values.
  int ReadNetworkParams();
  int ReadAdapters();

  // Throws std::out_of_range for an index outside 0 .. GetAdapterCount() - 1.
  TconAdapterInfo& GetAdapter(int index);
  const TconAdapterInfo& GetAdapter(int index) const;
  int GetAdapterCount() const { return static_cast<int>(Adapters.size()); }

  std::string HostName;
  std::string DomainName;
  TStringList DNSServers;
  std::string NodeType;  // NodeTypeText of the system's NetBIOS node type
  std::string ScopeID;
  bool EnableRouting = false;
  bool EnableProxy = false;
  bool EnableDNS = false;
  std::vector<std::unique_ptr<TconAdapterInfo>> Adapters;

 private:
  std::string errorMessage_;  // the system's text for the last failed read
};

// "Broadcast" (1), "Peer To Peer" (2), "Mixed" (4), "Hybrid" (8), "UNKNOWN" (0), else empty.
std::string NodeTypeText(uint32_t nodeType);
// "Other" (1), "Ethernet" (6), "Token Ring" (9), "FDDI" (15), "PPP" (23), "Loopback" (24),
// "SLIP" (28), else "UNKNOWN".
std::string AdapterTypeText(uint32_t type);
// Two upper-case hexadecimal digits per byte joined by "-"; "00-00-00-00-00-00" when empty.
std::string HardwareAddressText(const std::vector<uint8_t>& address);

}  // namespace morvane
