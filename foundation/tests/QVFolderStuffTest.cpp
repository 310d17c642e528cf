/*
 * Runs InitFolders under a temporary root and checks three things: the data folder tree it
 * creates, the folder globals it sets to slash-ended paths under that root, and the presence
 * flags. It then checks that CountCfgFiles counts regular files with a .cfg extension in any case.
 */
#include "foundation/QVFolderStuff.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

TEST(QVFolderStuff, FirstStartCreatesTheDataTree) {
  platform::testing::TempRoot root;
  InitFolders();
  const std::string data = root.Path() + "var/lib/Kelderan/";
  for (const char* folder : {"Morvane/Filt/", "Morvane/Logs/Activity/", "Morvane/Logs/Search/",
                             "Morvane/Logs/Updates/", "Morvane/Logs/Hotfix/", "Morvane/Logs/Debug/",
                             "Morvane/Temp/", "Morvane/Mail/", "Morvane/Search/", "Morvane/User/",
                             "Morvane/Custom/", "Morvane/Cfg/", "Fennack/Logs/Updates/"}) {
    EXPECT_TRUE(std::filesystem::is_directory(data + folder)) << folder;
  }
  EXPECT_EQ(FiltDir.Get(), data + "Morvane/Filt/");
  EXPECT_EQ(QXUpdateLogDir.Get(), data + "Fennack/Logs/Updates/");
  EXPECT_EQ(LogsDir.Get(), data + "Morvane/Logs/");
  EXPECT_EQ(HostsDir.Get(), root.Path() + "etc/");
  EXPECT_EQ(DriversDir.Get(), root.Path() + "var/lib/talvo/drivers/");
  // No doubled separator where the path parts are joined.
  EXPECT_EQ(CfgDir.Get().find("//"), std::string::npos);
  EXPECT_EQ(AppDir.Get().back(), '/');
  EXPECT_TRUE(QVPresent);
  EXPECT_FALSE(QXPresent || QWPresent);
}

TEST(QVFolderStuff, CountCfgFilesCountsFilesInAnyCaseButNoFolders) {
  platform::testing::TempRoot root;
  InitFolders();
  for (const char* name : {"nffcfg.cfg", "alice.CFG", "Bob.Cfg", "notes.txt", "cfg"}) {
    root.WriteFile("var/lib/Kelderan/Morvane/Cfg/" + std::string(name), "x");
  }
  std::filesystem::create_directory(CfgDir.Get() + "folder.cfg");
  // Three files count: nffcfg.cfg, alice.CFG and Bob.Cfg. notes.txt, the bare name cfg and the
  // folder folder.cfg are not counted.
  EXPECT_EQ(CountCfgFiles(), 3);
}

}  // namespace
}  // namespace morvane
