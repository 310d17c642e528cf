#include "foundation/Startup.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

// The first start of any program on a fresh machine makes the install identity and the data
// tree; later starts keep the identity.
TEST(Startup, FirstProgramStartMakesTheDataTreeAndTheInstallId) {
  platform::testing::TempRoot root;
  auto result = platform::testing::RunProgram("talvotsv", {"/query", "/silent"});
  ASSERT_EQ(result.exitCode, 2) << result.errors;  // not installed

  const std::string data = root.Path() + "var/lib/Kelderan/";
  for (const char* folder : {"Morvane/Filt", "Morvane/Logs/Activity", "Morvane/Logs/Search",
                             "Morvane/Logs/Updates", "Morvane/Logs/Hotfix", "Morvane/Logs/Debug",
                             "Morvane/Temp", "Morvane/Mail", "Morvane/Search", "Morvane/User",
                             "Morvane/Custom", "Morvane/Cfg", "Fennack/Logs/Updates"}) {
    EXPECT_TRUE(std::filesystem::is_directory(data + folder)) << folder;
  }
  const std::string id =
      ReadRegVariant(HKEY_LOCAL_MACHINE, InstallIDKey, "ID18", Variant("")).AsString();
  EXPECT_EQ(id.size(), 38u);

  result = platform::testing::RunProgram("talvotsv", {"/query", "/silent"});
  ASSERT_EQ(result.exitCode, 2) << result.errors;
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, InstallIDKey, "ID18", Variant("")).AsString(), id);
}

}  // namespace
}  // namespace morvane
