/*
 * Tests process listing and lookup by program name, using this test program and a forked child of
 * it. Matching ignores case, and entries carry the program's path, file name and owner.
 */
#include "platform/Processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/Accounts.h"
#include "platform/SystemPaths.h"

namespace platform {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(Processes, FindsThisProgramByItsFileNameIgnoringCase) {
  std::string exe = SystemPaths::AppExe();
  std::string name = exe.substr(exe.rfind('/') + 1);
  // The upper-cased name must still find this process.
  std::vector<ProcessInfo> found = FindProcessesByProgramName(Upper(name));
  auto self = std::find_if(found.begin(), found.end(),
                           [](const ProcessInfo& p) { return p.pid == getpid(); });
  ASSERT_NE(self, found.end());
  EXPECT_EQ(self->programPath, exe);
  EXPECT_EQ(self->programName, name);
  EXPECT_EQ(self->ownerUid, geteuid());
  EXPECT_EQ(self->owner, ProcessOwnerName(geteuid()));
  // Every match has the searched name, up to case.
  for (const ProcessInfo& process : found) EXPECT_EQ(Upper(process.programName), Upper(name));
}

TEST(Processes, ListsChildrenInPidOrderWithOwners) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child waits until it is killed, and _exit keeps it from running the parent's exit
  // handlers.
  if (child == 0) {
    pause();
    _exit(0);
  }
  // The list is taken while the child lives, and kill and waitpid then end it and reap it.
  std::vector<ProcessInfo> processes = ListProcesses();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  EXPECT_TRUE(
      std::is_sorted(processes.begin(), processes.end(),
                     [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
  auto found = std::find_if(processes.begin(), processes.end(),
                            [child](const ProcessInfo& p) { return p.pid == child; });
  ASSERT_NE(found, processes.end());
  // A forked child runs the same program file as its parent.
  EXPECT_EQ(found->programPath, SystemPaths::AppExe());
  if (geteuid() == 0) {
    // Processes of UID 0 are named SYSTEM.
    EXPECT_EQ(found->owner, "SYSTEM");
  }
}

TEST(Processes, UnknownProgramNameFindsNothing) {
  EXPECT_TRUE(FindProcessesByProgramName("no-such-program-here.exe").empty());
  // An empty name matches nothing.
  EXPECT_TRUE(FindProcessesByProgramName("").empty());
}

}  // namespace
}  // namespace platform
