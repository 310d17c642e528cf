/*
 * Builds the IP snapshot from the platform's network queries. Refresh reads the host facts and
 * then the adapters. Each read either fills its fields from a successful query, or stores the
 * system's message in errorMessage_ and returns the error code, which Refresh turns into
 * EconIPConfigError. Each adapter is built from the platform's facts by TconAdapterInfo's
 * constructor, which formats the hardware address and the adapter type as text.
 */
#include "foundation/conIPConfig.h"

#include <cstdio>

#include "foundation/zyString.h"

namespace morvane {
namespace {

// Linux has no NetBIOS node type.
constexpr uint32_t kNodeTypeUnknown = 0;

}  // namespace

std::string NodeTypeText(uint32_t nodeType) {
  switch (nodeType) {
    case 0:
      return "UNKNOWN";
    case 1:
      return "Broadcast";
    case 2:
      return "Peer To Peer";
    case 4:
      return "Mixed";
    case 8:
      return "Hybrid";
    default:
      return {};
  }
}

std::string AdapterTypeText(uint32_t type) {
  switch (type) {
    case platform::kAdapterTypeOther:
      return "Other";
    case platform::kAdapterTypeEthernet:
      return "Ethernet";
    case platform::kAdapterTypeTokenRing:
      return "Token Ring";
    case platform::kAdapterTypeFddi:
      return "FDDI";
    case platform::kAdapterTypePpp:
      return "PPP";
    case platform::kAdapterTypeLoopback:
      return "Loopback";
    case platform::kAdapterTypeSlip:
      return "SLIP";
    default:
      return "UNKNOWN";
  }
}

std::string HardwareAddressText(const std::vector<uint8_t>& address) {
  // The empty case always gives six zero pairs, whatever length a real address would have.
  if (address.empty()) return "00-00-00-00-00-00";
  std::string text;
  for (uint8_t byte : address) {
    char digits[3];
    // The three-byte buffer holds the two hexadecimal digits and the terminator. For example,
    // bytes 0x02, 0x00, 0x5E become "02-00-5E".
    std::snprintf(digits, sizeof digits, "%02X", byte);
    // The separator goes before every byte except the first, so there is no leading or trailing
    // dash.
    if (!text.empty()) text += '-';
    text += digits;
  }
  return text;
}

TconAdapterInfo::TconAdapterInfo(const platform::AdapterFacts& facts)
    : Index(facts.index),
      Name(TrimText(facts.name)),
      Description(TrimText(facts.description)),
      Address(HardwareAddressText(facts.hardwareAddress)),
      Type(AdapterTypeText(facts.type)) {
  // Each binding appends one address and one mask, so index i of IPAddresses and index i of
  // IPMasks describe the same binding.
  for (const platform::Ipv4Binding& binding : facts.addresses) {
    IPAddresses.push_back(binding.address);
    IPMasks.push_back(binding.mask);
  }
  Gateways.assign(facts.gateways.begin(), facts.gateways.end());
}

void TconIPConfig::Refresh() {
  if (ReadNetworkParams() != 0) {
    // The caption and the system's message are joined by a carriage return. The adapters are not
    // read when the host read fails.
    throw EconIPConfigError("Problem getting Host info:\r" + errorMessage_);
  }
  if (ReadAdapters() != 0) {
    throw EconIPConfigError("Problem getting Adapters info:\r" + errorMessage_);
  }
}

int TconIPConfig::ReadNetworkParams() {
  platform::SystemResult<platform::NetworkParams> result = platform::QueryNetworkParams();
  if (!result.ok()) {
    errorMessage_ = result.message;
    return result.error;
  }
  HostName = TrimText(result.value.hostName);
  DomainName = TrimText(result.value.domainName);
  ScopeID.clear();
  // The platform gives no node type, so NodeType is always "UNKNOWN" after a successful read.
  NodeType = NodeTypeText(kNodeTypeUnknown);
  EnableRouting = result.value.routingEnabled;
  // Proxy and DNS are never reported by the platform query and are reset to false on each read.
  EnableProxy = false;
  EnableDNS = false;
  DNSServers.assign(result.value.dnsServers.begin(), result.value.dnsServers.end());
  return 0;
}

int TconIPConfig::ReadAdapters() {
  platform::SystemResult<std::vector<platform::AdapterFacts>> result = platform::QueryAdapters();
  if (!result.ok()) {
    errorMessage_ = result.message;
    return result.error;
  }
  // The list is cleared only after a successful query. Clearing destroys the old adapters, so any
  // reference that GetAdapter returned earlier must not be used afterwards.
  Adapters.clear();
  for (const platform::AdapterFacts& facts : result.value) {
    Adapters.push_back(std::make_unique<TconAdapterInfo>(facts));
  }
  return 0;
}

TconAdapterInfo& TconIPConfig::GetAdapter(int index) {
  // The count is compared as an int, so a negative index is caught before the cast to size_t.
  if (index < 0 || index >= GetAdapterCount()) throw std::out_of_range("adapter index");
  return *Adapters[static_cast<size_t>(index)];
}

const TconAdapterInfo& TconIPConfig::GetAdapter(int index) const {
  if (index < 0 || index >= GetAdapterCount()) throw std::out_of_range("adapter index");
  return *Adapters[static_cast<size_t>(index)];
}

}  // namespace morvane
