#include "platform/testing/PrivateNetwork.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

#include "platform/testing/RunProgram.h"

namespace platform::testing {
namespace {

bool Ip(const std::vector<std::string>& args, std::string& error) {
  ProgramResult result = RunProgram("/usr/sbin/ip", args);
  if (result.exitCode == 0) return true;
  error = "ip failed: " + result.errors;
  return false;
}

}  // namespace

bool EnterPrivateNetwork(const std::vector<std::string>& addresses, std::string& error) {
  if (unshare(CLONE_NEWNET) != 0) {
    error = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (!Ip({"link", "set", "lo", "up"}, error)) return false;
  for (const std::string& address : addresses) {
    std::vector<std::string> args = {"addr", "add", address, "dev", "lo"};
    // Usable at once, not after duplicate address detection.
    if (address.find(':') != std::string::npos) args.push_back("nodad");
    if (!Ip(args, error)) return false;
  }
  return true;
}

bool AddAdapter(const std::string& address, std::string& error) {
  return Ip({"link", "add", "eth0peer", "type", "veth", "peer", "name", "eth0"}, error) &&
         Ip({"addr", "add", address, "dev", "eth0"}, error) &&
         Ip({"link", "set", "eth0peer", "up"}, error) && Ip({"link", "set", "eth0", "up"}, error);
}

}  // namespace platform::testing
