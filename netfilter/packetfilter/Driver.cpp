#include "netfilter/packetfilter/Driver.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "netfilter/packetfilter/PacketFilter.h"
#include "platform/Accounts.h"

namespace talvolib {
namespace {

// Bound drivers by name. Any thread; guarded by bindingsMutex.
std::mutex bindingsMutex;
std::map<std::string, Driver*, std::less<>> bindings;

}  // namespace

std::string Driver::ProcessOwner(std::uint32_t processId) {
  return MachineProcessOwner(processId);
}

std::string MachineProcessOwner(std::uint32_t processId) {
  std::ifstream status("/proc/" + std::to_string(processId) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream ids(line.substr(4));
    std::uint32_t real = 0, effective = 0;
    if (ids >> real >> effective) return platform::ProcessOwnerName(effective);
    break;
  }
  return {};
}

DriverBinding::DriverBinding(std::string name, Driver& driver)
    : name_(std::move(name)), driver_(driver) {
  std::lock_guard lock(bindingsMutex);
  if (!bindings.emplace(name_, &driver_).second) {
    throw std::logic_error("a driver is bound already as " + name_);
  }
}

DriverBinding::~DriverBinding() {
  {
    std::lock_guard lock(bindingsMutex);
    bindings.erase(name_);
  }
  StopIfRunning(driver_);
}

Driver* FindBoundDriver(std::string_view name) {
  std::lock_guard lock(bindingsMutex);
  auto found = bindings.find(name);
  return found == bindings.end() ? nullptr : found->second;
}

}  // namespace talvolib
