#include "platform/Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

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
  std::string Path(const std::string& name) const { return root_.Path() + name; }

  testing::TempRoot root_;
};

TEST_F(FilesTest, FileExistsForFilesOnly) {
  root_.WriteFile("file", "x");
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink(Path("file"), Path("link"));
  EXPECT_TRUE(FileExists(Path("file")));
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
  EXPECT_EQ(ReadFile(Path("source")), "copied");

  root_.WriteFile("download", "moved");
  EXPECT_EQ(MoveFileOver(Path("download"), Path("list.dat")), 0);
  EXPECT_EQ(ReadFile(Path("list.dat")), "moved");
  EXPECT_EQ(Names(root_.Path()), (std::set<std::string>{"list.dat", "source"}));
}

TEST_F(FilesTest, AFailedReplacementKeepsWhatWasThere) {
  // A folder in the target's place cannot be renamed over.
  root_.WriteFile("target/in-the-way", "");
  root_.WriteFile("source", "new");
  EXPECT_NE(ReplaceFileContents(Path("target"), "new"), 0);
  EXPECT_NE(CopyFileOver(Path("source"), Path("target")), 0);
  EXPECT_NE(MoveFileOver(Path("source"), Path("target")), 0);
  EXPECT_EQ(ReadFile(Path("source")), "new");
  EXPECT_EQ(Names(root_.Path()), (std::set<std::string>{"source", "target"}));

  EXPECT_EQ(CopyFileOver(Path("missing"), Path("source")), ENOENT);
  EXPECT_EQ(ReplaceFileContents(Path("no/such/folder/file"), "x"), ENOENT);
  EXPECT_EQ(ReadFile(Path("source")), "new");
}

TEST_F(FilesTest, AReplacementWithPermissionsHasExactlyThose) {
  root_.WriteFile("secret.key", "old");
  std::filesystem::permissions(Path("secret.key"), std::filesystem::perms(0644));
  for (const unsigned permissions : {0600u, 0640u}) {
    EXPECT_EQ(ReplaceFileContents(Path("secret.key"), "key", permissions), 0);
    struct stat written {};
    ASSERT_EQ(::stat(Path("secret.key").c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, permissions);
  }
  EXPECT_EQ(ReadFile(Path("secret.key")), "key");
}

}  // namespace
}  // namespace platform
