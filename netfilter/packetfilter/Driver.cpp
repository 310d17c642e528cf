#include "netfilter/packetfilter/Driver.h"

#include <fstream>
#include <sstream>

#include "platform/Accounts.h"

namespace talvolib {

Status Driver::Register(std::string_view) {
  return Status::kSuccess;
}

Status Driver::Unregister(std::string_view) {
  return Status::kSuccess;
}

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

}  // namespace talvolib
