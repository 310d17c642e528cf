/*
 * Tests how the desktop user is found from PKEXEC_UID, where that user's desktop folder is, and
 * how files are written and read with that user's rights. The fixture puts alice, UID 1234, into a
 * passwd inside a TempRoot, with her home below that same root. The tests that switch the
 * effective user need root and are skipped otherwise. Each of them checks that root's rights come
 * back afterwards.
 */
#include "platform/DesktopUser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/testing/TempRoot.h"

namespace platform {
namespace {

class DesktopUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // alice reaches her home below the private root; her files are read with her rights.
    std::filesystem::permissions(root_.Path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::others_exec);
    // root_.Path() ends in a slash, so home_ is the absolute path of home/alice inside the root.
    home_ = root_.Path() + "home/alice";
    root_.WriteFile("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234:Alice:" +
                                      home_ + ":/bin/sh\n");
  }
  // Without this, PKEXEC_UID would stay set for later tests in the process.
  void TearDown() override { unsetenv("PKEXEC_UID"); }

  platform::testing::TempRoot root_;
  std::string home_;
};

TEST_F(DesktopUserTest, TheUserWhoAuthenticatedElseTheProgramsOwnAccount) {
  struct Case {
    const char* pkexecUid;  // nullptr: unset
    std::optional<uint32_t> uid;
  };
  // Only a plain decimal UID that has an account gives a user. An unknown UID, empty text, a sign,
  // trailing letters or a value beyond 32 bits gives no user at all rather than a fallback. Only
  // an unset variable falls back to the program's own UID.
  const Case cases[] = {
      {"1234", 1234},
      {nullptr, getuid()},
      {"999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12x", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.pkexecUid == nullptr) {
      unsetenv("PKEXEC_UID");
    } else {
      setenv("PKEXEC_UID", c.pkexecUid, 1);
    }
    const std::optional<Account> user = DesktopUser();
    ASSERT_EQ(user.has_value(), c.uid.has_value()) << (c.pkexecUid ? c.pkexecUid : "unset");
    if (user) {
      EXPECT_EQ(user->uid, *c.uid);
    }
  }
}

TEST_F(DesktopUserTest, TheDesktopIsTheXdgFolderElseDesktopInTheHome) {
  Account alice{"alice", 1234, 1234, "Alice", home_};
  struct Case {
    const char* userDirs;  // nullptr: no file
    std::string desktop;
  };
  // Each expected folder ends in a slash. $HOME is replaced by the home, and an absolute path is
  // taken as written. A relative path, an unclosed quote or a commented line falls back to Desktop
  // in the home.
  const Case cases[] = {
      {nullptr, home_ + "/Desktop/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       home_ + "/Schreibtisch/"},
      {"XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk/"},
      {"XDG_DESKTOP_DIR=\"relative\"\n", home_ + "/Desktop/"},
      {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", home_ + "/Desktop/"},
      {"# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", home_ + "/Desktop/"},
  };
  for (const Case& c : cases) {
    // The file from the previous case is removed first, so a case without a file really sees none.
    std::filesystem::remove(home_ + "/.config/user-dirs.dirs");
    if (c.userDirs != nullptr) root_.WriteFile("home/alice/.config/user-dirs.dirs", c.userDirs);
    EXPECT_EQ(DesktopFolderOf(alice), c.desktop) << (c.userDirs ? c.userDirs : "no file");
  }
}

TEST_F(DesktopUserTest, ActingAsTheUserWritesTheirFilesAndGivesRootBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::filesystem::permissions(
      root_.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::create_directories(home_);
  // The home must belong to alice for her to write into it once acting as her.
  ASSERT_EQ(chown(home_.c_str(), 1234, 1234), 0);
  std::filesystem::create_directories(root_.Path() + "rootonly");
  // Mode 0700 owned by root, so alice must be refused here.
  std::filesystem::permissions(root_.Path() + "rootonly", std::filesystem::perms::owner_all);
  {
    // For the scope's life the effective user is alice, and leaving the scope restores root.
    ActingAs alice(Account{"alice", 1234, 1234, "Alice", home_});
    EXPECT_EQ(geteuid(), 1234u);
    std::ofstream(home_ + "/note.txt") << "x";
    EXPECT_FALSE(std::ofstream(root_.Path() + "rootonly/note.txt").is_open());
  }
  EXPECT_EQ(geteuid(), 0u);
  struct stat info {};
  ASSERT_EQ(stat((home_ + "/note.txt").c_str(), &info), 0);
  // The note belongs to alice's UID and GID, so the group was switched as well.
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 1234u);
}

TEST_F(DesktopUserTest, TheUsersFilesAreReadWithTheirRightsAndOnlyWhenRegular) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  namespace fs = std::filesystem;
  const Account alice{"alice", 1234, 1234, "Alice", home_};
  const std::string config = home_ + "/.config/";
  root_.WriteFile("home/alice/.config/plain", "plain text");
  root_.WriteFile("rootonly/secret", "root's text");
  // secret is readable only by root.
  fs::permissions(root_.Path() + "rootonly/secret", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(mkfifo((config + "fifo").c_str(), 0666), 0);
  fs::create_symlink(root_.Path() + "rootonly/secret", config + "to-secret");
  fs::create_symlink(config + "plain", config + "to-plain");
  fs::create_symlink(config + "fifo", config + "to-fifo");
  fs::create_directories(config + "folder");
  struct Case {
    const char* name;
    size_t limit;
    std::optional<std::string> text;
  };
  // A limit cuts the text to that many bytes. Links are followed with alice's rights, so to-plain
  // reads and to-secret fails. FIFOs, folders and missing files give nothing.
  const Case cases[] = {
      {"plain", 100, "plain text"},
      {"plain", 5, "plain"},
      {"to-plain", 100, "plain text"},  // a link reaches what she could read herself
      {"to-secret", 100, std::nullopt},
      {"fifo", 100, std::nullopt},  // would stall an open that waits for a writer
      {"to-fifo", 100, std::nullopt},
      {"folder", 100, std::nullopt},
      {"missing", 100, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadUserFile(alice, config + c.name, c.limit), c.text) << c.name;
    // Root's rights are back after every read, failed ones too.
    EXPECT_EQ(geteuid(), 0u);
  }
  // With a FIFO in place of user-dirs.dirs, the desktop folder falls back to Desktop instead of
  // hanging on the open.
  ASSERT_EQ(rename((config + "fifo").c_str(), (config + "user-dirs.dirs").c_str()), 0);
  EXPECT_EQ(DesktopFolderOf(alice), home_ + "/Desktop/");
}

}  // namespace
}  // namespace platform
