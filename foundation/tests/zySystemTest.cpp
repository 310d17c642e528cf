/*
 * Checks zySystem's command-line and kernel-version helpers against fixed cases, then the globals
 * its start-up fills before main. WinVersion and WinPlatform are compared with this machine's
 * uname, and CmdLineTail is checked by starting this test binary again with known arguments and
 * reading back what the child computed.
 */
#include "foundation/zySystem.h"

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/SystemPaths.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

TEST(zySystem, CommandLineTail) {
  // Each pair is a command line and its expected tail. A quoted name ends at the next quote even
  // with no blank after it, and an unclosed quote takes the whole line as the name, leaving
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"talvofsv /install silent", "/install silent"},
      {"talvofsv", ""},
      {"talvofsv   ", ""},
      {"talvofsv \t  /start", "/start"},
      {"\"C:\\Program Files\\x.exe\" /query nowait", "/query nowait"},
      {"\"C:\\Program Files\\x.exe\"/stop", "/stop"},
      {"\"unterminated name /stop", ""},
      {"\"\" help", "help"},
      {"", ""},
  };
  for (const auto& [line, tail] : cases) EXPECT_EQ(CommandLineTail(line), tail) << line;
}

TEST(zySystem, WindowsCommandLineQuotesWhatNeedsIt) {
  EXPECT_EQ(WindowsCommandLine({"/opt/talvo/talvofsv", "/install", "silent"}),
            "/opt/talvo/talvofsv /install silent");
  EXPECT_EQ(WindowsCommandLine({"/opt/my dir/talvofsv", "two words", ""}),
            "\"/opt/my dir/talvofsv\" \"two words\" \"\"");
  // Only arguments holding a blank or a quote are quoted, so a\b stays bare. Each inner quote gets
  // one backslash, and the last argument's trailing backslash doubles so that it does not escape
  // the closing quote.
  EXPECT_EQ(WindowsCommandLine({"p", "say \"hi\"", "a\\b", "tail\\ end\\"}),
            "p \"say \\\"hi\\\"\" a\\b \"tail\\ end\\\\\"");
  EXPECT_EQ(CommandLineTail(WindowsCommandLine({"/opt/my dir/x", "/restart", "silent"})),
            "/restart silent");
}

TEST(zySystem, VersionOfRelease) {
  EXPECT_EQ(VersionOfRelease("6.1.0-18-amd64"), 0x0601);
  EXPECT_EQ(VersionOfRelease("5.15"), 0x050F);
  EXPECT_EQ(VersionOfRelease("4.300.1"), 0x0400 + 0x2C);  // low byte of the minor version
  EXPECT_EQ(VersionOfRelease("6"), -1);
  EXPECT_EQ(VersionOfRelease("linux"), -1);
  EXPECT_EQ(VersionOfRelease(""), -1);
}

TEST(zySystem, StartupSetsTheVersionGlobals) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(WinVersion, VersionOfRelease(name.release));
  EXPECT_EQ(WinPlatform, VER_PLATFORM_WIN32_NT);
}

// The child branch of the next test: writes what start-up made of its own command line.
TEST(zySystem, CmdLineTailOfAStartedProgram) {
  // Set only in the forked child, which runs just this test through the gtest filter and writes
  // its CmdLineTail to the named file.
  if (const char* out = std::getenv("MORVANE_TEST_TAIL_OUT")) {
    std::ofstream(out) << CmdLineTail;
    return;
  }
  platform::testing::TempRoot root;
  std::string out = root.Path() + "tail.txt";
  std::string exe = platform::SystemPaths::AppExe();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("MORVANE_TEST_TAIL_OUT", out.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "--gtest_filter=zySystem.CmdLineTailOfAStartedProgram",
          "two words", "/install", static_cast<char*>(nullptr));
    // Reached only when execl fails; 127 makes the parent's exit-status assertion fail.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::stringstream tail;
  tail << in.rdbuf();
  EXPECT_EQ(tail.str(),
            "--gtest_filter=zySystem.CmdLineTailOfAStartedProgram \"two words\" /install");
}

}  // namespace
}  // namespace morvane
