#include "foundation/SystemFacts.h"

#include <utmp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "foundation/IPStuff.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

TEST(SystemFacts, MachineNameIsAnUpperCaseNetBiosName) {
  std::string name = GetMachineName();
  ASSERT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  for (char c : name) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << name;
}

TEST(SystemFacts, InteractiveUserOrAnError) {
  platform::testing::TempRoot root;
  EXPECT_THROW(GetInteractiveUser(), std::runtime_error);

  utmp record;
  std::memset(&record, 0, sizeof record);
  record.ut_type = USER_PROCESS;
  std::strcpy(record.ut_user, "alice");
  std::strcpy(record.ut_line, "tty1");
  root.WriteFile("run/utmp", std::string(reinterpret_cast<const char*>(&record), sizeof record));
  EXPECT_EQ(GetInteractiveUser(), GetMachineName() + "\\alice");
}

TEST(SystemFacts, LocalIPIsEmptyOrADottedAddress) {
  // The host lookup may ask the configured DNS server: only inside the private network.
  const char* isolated = std::getenv("MORVANE_ISOLATED");
  if (isolated == nullptr || std::string(isolated) != "1") GTEST_SKIP() << "needs tools/isolated";
  std::string address = GetLocalIP();
  if (!address.empty()) {
    EXPECT_TRUE(IsValidIP(address)) << address;
  }
}

}  // namespace
}  // namespace morvane
