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
    if (!Ip({"addr", "add", address, "dev", "lo"}, error)) return false;
  }
  return true;
}

}  // namespace platform::testing
