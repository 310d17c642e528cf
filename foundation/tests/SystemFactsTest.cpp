/*
 * Checks the machine name, the interactive user read from a utmp file under the test root, and the
 * local IPv4 address inside the isolated network.
 */
#include "foundation/SystemFacts.h"

#include <utmp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/testing/TempRoot.h"
#include "platform/testing/UdpReceiver.h"

namespace morvane {
namespace {

TEST(SystemFacts, MachineNameIsAnUpperCaseNetBiosName) {
  std::string name = GetMachineName();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  // NetBIOS names are at most 15 characters, carry no domain part and are upper case.
  for (char c : name) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << name;
}

TEST(SystemFacts, InteractiveUserOrAnError) {
  platform::testing::TempRoot root;
  // An empty test root has no utmp records, so no user is found and the call throws.
  EXPECT_THROW(GetInteractiveUser(), std::runtime_error);

  utmp record;
  std::memset(&record, 0, sizeof record);
  record.ut_type = USER_PROCESS;
  std::strcpy(record.ut_user, "alice");
  std::strcpy(record.ut_line, "tty1");
  // The raw record bytes become the utmp file, and the user is reported as the machine name, a
  // backslash, then the login name.
  root.WriteFile("run/utmp", std::string(reinterpret_cast<const char*>(&record), sizeof record));
  EXPECT_EQ(GetInteractiveUser(), GetMachineName() + "\\alice");
}

TEST(SystemFacts, LocalIPIsTheFirstAdaptersIPv4Address) {
  // The private network's adapter, not loopback, whatever the hosts file says of the host name.
  if (!platform::testing::InIsolatedNetwork()) GTEST_SKIP() << "needs tools/isolated";
  EXPECT_EQ(GetLocalIP(), "10.250.0.2");
}

}  // namespace
}  // namespace morvane
