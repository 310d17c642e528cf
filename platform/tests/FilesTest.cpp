/*
 * Tests file presence, whole-file replacement by writing, copying and moving, and the making of a
 * private folder, each test in its own TempRoot. Replacements return 0 or an errno value. The
 * tests check the target's content and also use Names to check that no helper file is left beside
 * it. MakePrivateFolder returns an empty string when the folder is fit to use, and otherwise a
 * message that starts with the folder's path.
 */
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/TempRoot.h"

namespace platform {
namespace {

using testing::ReadFile;

// The names in the folder: a replacement leaves nothing of its own beside its target.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  // root_.Path() ends in a slash, so names join to it directly.
  std::string Path(const std::string& name) const { return root_.Path() + name; }

  testing::TempRoot root_;
};

TEST_F(FilesTest, FileExistsForFilesOnly) {
  root_.WriteFile("file", "x");
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink(Path("file"), Path("link"));
  EXPECT_TRUE(FileExists(Path("file")));
  // A link counts when it leads to a regular file, while folders and missing paths do not.
  EXPECT_TRUE(FileExists(Path("link")));
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_FALSE(FileExists(Path("missing")));
}

TEST_F(FilesTest, ReplacementsPutTheNewFileInPlaceAndLeaveNothingBeside) {
  root_.WriteFile("list.dat", "old");
  EXPECT_EQ(ReplaceFileContents(Path("list.dat"), "written"), 0);
  EXPECT_EQ(ReadFile(Path("list.dat")), "written");

  root_.WriteFile("source", "copied");
  EXPECT_EQ(CopyFileOver(Path("source"), Path("list.dat")), 0);
  EXPECT_EQ(ReadFile(Path("list.dat")), "copied");
  // Copying leaves the source in place, while the move below takes it away.
  EXPECT_EQ(ReadFile(Path("source")), "copied");

  root_.WriteFile("download", "moved");
  EXPECT_EQ(MoveFileOver(Path("download"), Path("list.dat")), 0);
  EXPECT_EQ(ReadFile(Path("list.dat")), "moved");
  // Only the target and the copied source remain: the moved download is gone and no temporary file
  // is left.
  EXPECT_EQ(Names(root_.Path()), (std::set<std::string>{"list.dat", "source"}));
}

TEST_F(FilesTest, AFailedReplacementKeepsWhatWasThere) {
  // A folder in the target's place cannot be renamed over.
  root_.WriteFile("target/in-the-way", "");
  root_.WriteFile("source", "new");
  // Each replacement fails with a folder in the way, and the attempt leaves nothing of its own
  // beside the target.
  EXPECT_NE(ReplaceFileContents(Path("target"), "new"), 0);
  EXPECT_NE(CopyFileOver(Path("source"), Path("target")), 0);
  EXPECT_NE(MoveFileOver(Path("source"), Path("target")), 0);
  EXPECT_EQ(ReadFile(Path("source")), "new");
  EXPECT_EQ(Names(root_.Path()), (std::set<std::string>{"source", "target"}));

  // A missing source or a missing parent folder gives ENOENT, and the existing source stays
  // untouched.
  EXPECT_EQ(CopyFileOver(Path("missing"), Path("source")), ENOENT);
  EXPECT_EQ(ReplaceFileContents(Path("no/such/folder/file"), "x"), ENOENT);
  EXPECT_EQ(ReadFile(Path("source")), "new");
}

TEST_F(FilesTest, AReplacementWithPermissionsHasExactlyThose) {
  root_.WriteFile("secret.key", "old");
  std::filesystem::permissions(Path("secret.key"), std::filesystem::perms(0644));
  // The old file's 0644 must not carry over, and each new mode is checked exactly.
  for (const unsigned permissions : {0600u, 0640u}) {
    EXPECT_EQ(ReplaceFileContents(Path("secret.key"), "key", permissions), 0);
    struct stat written {};
    ASSERT_EQ(::stat(Path("secret.key").c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, permissions);
  }
  EXPECT_EQ(ReadFile(Path("secret.key")), "key");
}

TEST_F(FilesTest, APrivateFolderIsMadeForThisAccountAndTrustedOnlyThen) {
  const std::string folder = Path("var/lib/talvo/tmp");
  // Missing parent folders are made too, and the trailing slash is accepted.
  EXPECT_EQ(MakePrivateFolder(folder + "/"), "");
  struct stat made {};
  ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_EQ(made.st_uid, ::geteuid());
  EXPECT_EQ(MakePrivateFolder(folder), "") << "as it is, a second time";

  // chmod follows create_directory because the umask cuts down the mode that create_directory
  // gives.
  const auto folderWith = [](mode_t mode) {
    return [mode](const std::string& at) {
      std::filesystem::create_directory(at);
      ::chmod(at.c_str(), mode);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string fault;  // after the folder's name; "" when trusted
  };
  // A folder that others can read is accepted. Write access for the group or for all is refused,
  // even with the sticky bit. Anything that is not a real folder is refused as well, including a
  // link to a good one.
  const Case cases[] = {
      {"readable by all", folderWith(0755), ""},
      {"writable by the group", folderWith(0770), " can be written by other users"},
      {"writable by all, sticky", folderWith(01777), " can be written by other users"},
      {"a link to a private folder",
       [&](const std::string& at) { std::filesystem::create_symlink(folder, at); },
       " is not a folder"},
      {"a file", [](const std::string& at) { std::ofstream{at}; }, " is not a folder"},
  };
  std::filesystem::create_directories(Path("other"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = Path("other/") + c.name;
    c.make(other);
    // The path is given with a trailing slash, but the message names it without one, for example
    // .../other/a file is not a folder.
    EXPECT_EQ(MakePrivateFolder(other + "/"), c.fault.empty() ? "" : other + c.fault);
  }

  if (::geteuid() == 0) {
    // Only root can give the folder away, and a folder with another owner is refused by its UID.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(MakePrivateFolder(folder), folder + " belongs to user 65534");
  }
  // A file where a parent folder should be makes creation fail, and the message starts with the
  // path followed by " cannot be made: ".
  root_.WriteFile("blocked", "");
  EXPECT_THAT(MakePrivateFolder(Path("blocked/tmp")),
              ::testing::StartsWith(Path("blocked/tmp") + " cannot be made: "));
}

}  // namespace
}  // namespace platform
