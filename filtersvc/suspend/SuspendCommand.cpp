#include "filtersvc/suspend/SuspendCommand.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/LoggerUDP.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "netfilter/linux/NftTable.h"
#include "platform/Clock.h"
#include "platform/NetworkInfo.h"
#include "platform/UdpSocketOwners.h"

namespace morvane {
namespace {

// Host order; 0 for a text that is no IPv4 address.
uint32_t AddressValue(const std::string& dotted) {
  in_addr address{};
  return inet_pton(AF_INET, dotted.c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
}

// The text between the first "[" and the first "]" after it; empty when either is missing.
std::string_view MinutesField(std::string_view text) {
  const size_t open = text.find('[');
  if (open == std::string_view::npos) return {};
  const size_t close = text.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

bool SuspendSenderAllowed(const sockaddr_in& sender, std::uint32_t mark) {
  const uint32_t address = ntohl(sender.sin_addr.s_addr);
  bool thisMachine = (address >> 24) == 127;
  bool ownSubnet = false;
  const platform::SystemResult<std::vector<platform::AdapterFacts>> adapters =
      platform::QueryAdapters();
  for (const platform::AdapterFacts& adapter : adapters.value) {
    for (const platform::Ipv4Binding& binding : adapter.addresses) {
      const uint32_t own = AddressValue(binding.address);
      const uint32_t mask = AddressValue(binding.mask);
      thisMachine = thisMachine || (own != 0 && address == own);
      // A mask of nothing would take in every address: no subnet of this machine.
      ownSubnet = ownSubnet || (own != 0 && mask != 0 && (address & mask) == (own & mask));
    }
  }
  if (!thisMachine) return ownSubnet;
  if (mark == netfilter::kRootSenderMark) return true;
  const std::vector<std::uint32_t> owners = platform::UdpSocketOwners(sender);
  return !owners.empty() &&
         std::all_of(owners.begin(), owners.end(), [](std::uint32_t uid) { return uid == 0; });
}

void IdUDPServer1UDPRead(std::string_view datagram, const sockaddr_in& from, std::uint32_t mark) {
  try {
    const std::string machineId = MachineID.Get();
    if (machineId.empty() || datagram.find(machineId) == std::string_view::npos) return;
    if (!SuspendSenderAllowed(from, mark)) return;
    const std::optional<int32_t> minutes =
        InRange("Suspend minutes", DecodeScrambledInt(MinutesField(datagram)), kSuspendMinutes);
    if (!minutes) return;
    SuspendUntil = platform::Clock::Now() + std::chrono::minutes(*minutes);
  } catch (const std::exception&) {
    // The datagram is dropped; the suspension stays as it was.
  }
}

}  // namespace morvane
