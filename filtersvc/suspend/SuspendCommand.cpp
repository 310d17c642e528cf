#include "filtersvc/suspend/SuspendCommand.h"

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include "foundation/LoggerUDP.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/NetworkInfo.h"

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

bool SuspendSenderAllowed(const in_addr& sender) {
  const uint32_t address = ntohl(sender.s_addr);
  if ((address >> 24) == 127) return true;
  const platform::SystemResult<std::vector<platform::AdapterFacts>> adapters =
      platform::QueryAdapters();
  if (!adapters.ok()) return false;
  for (const platform::AdapterFacts& adapter : adapters.value) {
    for (const platform::Ipv4Binding& binding : adapter.addresses) {
      const uint32_t own = AddressValue(binding.address);
      const uint32_t mask = AddressValue(binding.mask);
      // A mask of nothing would take in every address: no subnet of this machine.
      if (own != 0 && mask != 0 && (address & mask) == (own & mask)) return true;
    }
  }
  return false;
}

void IdUDPServer1UDPRead(std::string_view datagram, const sockaddr_in& from) {
  try {
    const std::string machineId = MachineID.Get();
    if (machineId.empty() || datagram.find(machineId) == std::string_view::npos) return;
    if (!SuspendSenderAllowed(from.sin_addr)) return;
    const std::optional<int32_t> minutes =
        InRange("Suspend minutes", DecodeScrambledInt(MinutesField(datagram)), kSuspendMinutes);
    if (!minutes) return;
    SuspendUntil = platform::Clock::Now() + std::chrono::minutes(*minutes);
  } catch (const std::exception&) {
    // The datagram is dropped; the suspension stays as it was.
  }
}

}  // namespace morvane
