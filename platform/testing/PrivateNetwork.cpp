#include "platform/testing/PrivateNetwork.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "platform/FileDescriptor.h"
#include "platform/testing/RunProgram.h"

namespace platform::testing {
namespace {

bool Ip(const std::vector<std::string>& args, std::string& error) {
  ProgramResult result = RunProgram("/usr/sbin/ip", args);
  if (result.exitCode == 0) return true;
  error = "ip failed: " + result.errors;
  return false;
}

// The network the test program started in. Each test that moved into a network of its own is
// brought back at its end, so that the next test in the same process does not run in it.
class ReturnToStartingNetwork : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (starting_.valid() && moved_) {
      setns(starting_.get(), CLONE_NEWNET);
      moved_ = false;
    }
  }

  // Only the test program's main thread enters and leaves.
  void Moving() {
    if (!starting_.valid()) {
      starting_ = FileDescriptor(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    }
    moved_ = true;
  }

 private:
  FileDescriptor starting_;
  bool moved_ = false;
};

ReturnToStartingNetwork& StartingNetwork() {
  // gtest owns the listener once appended.
  static ReturnToStartingNetwork* listener = [] {
    auto* made = new ReturnToStartingNetwork;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *listener;
}

}  // namespace

bool EnterPrivateNetwork(const std::vector<std::string>& addresses, std::string& error) {
  StartingNetwork().Moving();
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
