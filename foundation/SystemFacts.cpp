#include "foundation/SystemFacts.h"

#include <stdexcept>
#include <vector>

#include "platform/Accounts.h"
#include "platform/NetworkInfo.h"

namespace morvane {

std::string GetInteractiveUser() {
  platform::SystemResult<std::string> user = platform::InteractiveUser();
  if (!user.ok()) throw std::runtime_error(user.message);
  return user.value;
}

std::string GetLocalIP() {
  // The address other machines know this one by: that of its first adapter with an IPv4
  // address. The host name may resolve to loopback through the hosts file.
  platform::SystemResult<std::vector<platform::AdapterFacts>> adapters = platform::QueryAdapters();
  if (!adapters.ok()) return {};
  for (const platform::AdapterFacts& adapter : adapters.value) {
    if (!adapter.addresses.empty()) return adapter.addresses.front().address;
  }
  return {};
}

std::string GetMachineName() {
  return platform::MachineName();
}

}  // namespace morvane
