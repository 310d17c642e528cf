/*
 * Checks the account functions against passwd, group, logind session and utmp files written into a
 * TempRoot. The AccountsFiles fixture gives each of its tests the same passwd and group, while
 * tests that need other files, or none, make their own TempRoot. InteractiveUser is tested through
 * both of its sources: logind session files under run/systemd/sessions and binary utmp records
 * under run/utmp. When logind session files exist, their answer stands even if utmp names someone.
 */
#include "platform/Accounts.h"

#include <utmp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/NetworkInfo.h"
#include "platform/testing/TempRoot.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// LocalAccounts is expected to keep only root, alice, bob and carol from these lines. daemon,
// nobody and svc are left out by their UIDs, and mallory is left out because the UID is not a
// number. The comment, the empty line, the line without fields and +nisuser are skipped. bob's
// line ends in CR LF, and svc's line has no newline.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "# a comment\n"
    "alice:x:1000:1000:Alice Liddell,,,:/home/alice:/bin/bash\n"
    "broken line without fields\n"
    "mallory:x:12ab:1000::/home/mallory:/bin/sh\n"
    "\n"
    "bob:x:1001:1001::/home/bob:/bin/bash\r\n"
    "carol:x:1002:10:Carol:/home/carol:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "+nisuser::::::\n"
    "svc:x:999:999::/var/lib/svc:/usr/sbin/nologin";

// admin's GID is not a number, so bob gains no rights through it. carol's primary GID 10 makes her
// a wheel member without being listed in the group line.
constexpr const char* kGroup =
    "root:x:0:\n"
    "wheel:x:10:\n"
    "sudo:x:27:alice,dave\n"
    "admin:x:notanumber:bob\n"
    "users:x:100:bob,carol\n";

std::vector<std::string> Names(const std::vector<Account>& accounts) {
  std::vector<std::string> names;
  for (const Account& account : accounts) names.push_back(account.name);
  return names;
}

// Each test starts with kPasswd and kGroup in place.
class AccountsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("etc/passwd", kPasswd);
    root_.WriteFile("etc/group", kGroup);
  }
  platform::testing::TempRoot root_;
};

TEST_F(AccountsFiles, LocalAccountsAreRootAndOrdinaryUsers) {
  std::vector<Account> local = LocalAccounts();
  EXPECT_THAT(Names(local), ElementsAre("root", "alice", "bob", "carol"));
  EXPECT_EQ(local[1].uid, 1000u);
  // Only the GECOS text before the first comma becomes the full name.
  EXPECT_EQ(local[1].fullName, "Alice Liddell");
  EXPECT_EQ(local[1].home, "/home/alice");
  // bob's line ends in CR LF, and the CR must not stay in his home.
  EXPECT_EQ(local[2].home, "/home/bob");
}

TEST_F(AccountsFiles, AdministratorsAreRootAndAdminGroupMembers) {
  // dave is listed in sudo without an account; carol is in wheel by her primary group; the
  // admin line is malformed and gives nobody rights.
  EXPECT_THAT(AdministratorNames(), ElementsAre("root", "carol", "alice", "dave"));
  EXPECT_TRUE(IsAdministrator("alice"));
  EXPECT_TRUE(IsAdministrator("root"));
  EXPECT_FALSE(IsAdministrator("bob"));
  // Names are matched case-sensitively.
  EXPECT_FALSE(IsAdministrator("Alice"));
}

TEST_F(AccountsFiles, NamesUidsAndProcessOwners) {
  EXPECT_EQ(AccountName(0), "root");
  EXPECT_EQ(AccountName(1001), "bob");
  // A UID without an account gives its number as the name.
  EXPECT_EQ(AccountName(4242), "4242");
  // The owner of UID 0 processes is named SYSTEM, not root.
  EXPECT_EQ(ProcessOwnerName(0), "SYSTEM");
  EXPECT_EQ(ProcessOwnerName(1000), "alice");
}

// With no passwd or group at all, root is still an administrator and UIDs fall back to their
// numbers.
TEST(AccountsMissingFiles, GiveRootAloneAndNumericNames) {
  platform::testing::TempRoot root;
  EXPECT_TRUE(LocalAccounts().empty());
  EXPECT_THAT(AdministratorNames(), ElementsAre("root"));
  EXPECT_EQ(AccountName(1000), "1000");
}

// Prefixes a comment line like the one heading logind session files, which the reader has to skip.
std::string SessionFile(const std::string& lines) {
  return "# This is private data. Do not parse.\n" + lines;
}

TEST_F(AccountsFiles, InteractiveUserFromLogindSessions) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;  // empty: nobody
  };
  const std::string seat =
      "UID=1000\nUSER=alice\nACTIVE=1\nSTATE=active\nREMOTE=0\nTYPE=x11\nCLASS=user\n"
      "SEAT=seat0\nTTY=tty2\nDISPLAY=:0\n";
  // An empty expected name means InteractiveUser must fail with ENOENT. The junk case passes
  // length 13 so that the leading NUL byte stays in the string.
  const Case cases[] = {
      {"active seat session", {{"2", SessionFile(seat)}}, "alice"},
      {"user found by UID", {{"2", "UID=1001\nACTIVE=1\nSTATE=active\nTTY=tty3\n"}}, "bob"},
      {"remote login", {{"5", "USER=bob\nACTIVE=1\nSTATE=active\nREMOTE=1\nTTY=pts/0\n"}}, ""},
      {"greeter",
       {{"c1", "USER=lightdm\nACTIVE=1\nSTATE=active\nCLASS=greeter\nSEAT=seat0\n"}},
       ""},
      {"switched away", {{"3", "USER=bob\nACTIVE=0\nSTATE=online\nSEAT=seat0\n"}}, ""},
      {"active flag without active state", {{"3", "USER=bob\nACTIVE=1\nSTATE=closing\n"}}, ""},
      {"no seat, tty or display", {{"7", "USER=bob\nACTIVE=1\nSTATE=active\nCLASS=user\n"}}, ""},
      {"seat session beats a console one",
       {{"1", "USER=bob\nACTIVE=1\nSTATE=active\nTTY=tty1\n"}, {"2", seat}},
       "alice"},
      {"unknown UID and no USER", {{"4", "UID=4242\nACTIVE=1\nSTATE=active\nSEAT=seat0\n"}}, ""},
      {"binary junk", {{"9", std::string("\0\xff=\n==\nACTIVE\n", 13)}}, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh TempRoot with its own passwd, so the UID 1001 case can find bob. The
    // .keep file makes the sessions folder exist, and the dotfile itself must not count as a
    // session.
    platform::testing::TempRoot root;
    root.WriteFile("etc/passwd", kPasswd);
    root.WriteFile("run/systemd/sessions/.keep", "");
    for (const auto& [name, content] : c.files)
      root.WriteFile("run/systemd/sessions/" + name, content);
    SystemResult<std::string> user = InteractiveUser();
    if (c.expected.empty()) {
      EXPECT_FALSE(user.ok()) << c.what << ": " << user.value;
      EXPECT_EQ(user.error, ENOENT) << c.what;
    } else {
      ASSERT_TRUE(user.ok()) << c.what << ": " << user.message;
      // A found user comes back as the machine name, a backslash and the user name.
      EXPECT_EQ(user.value, MachineName() + "\\" + c.expected) << c.what;
    }
  }
}

// Builds one raw utmp record exactly as the file stores it. Zeroing first leaves unused bytes NUL.
// strncpy writes no terminator when the text fills its field, and the 32-character case depends on
// that.
std::string UtmpRecord(short type, const char* user, const char* line, const char* host,
                       int32_t seconds) {
  utmp record;
  std::memset(&record, 0, sizeof record);
  record.ut_type = type;
  record.ut_pid = 100;
  std::strncpy(record.ut_user, user, sizeof record.ut_user);
  std::strncpy(record.ut_line, line, sizeof record.ut_line);
  std::strncpy(record.ut_host, host, sizeof record.ut_host);
  record.ut_tv.tv_sec = seconds;
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

TEST_F(AccountsFiles, InteractiveUserIsNewestConsoleOrDisplayLoginInUtmp) {
  // The newest USER_PROCESS, bob at 300, came from a remote host, so carol at 200 on display :0
  // wins over alice at 100 on tty1. The boot, dead and login records and the truncated tail are
  // skipped.
  root_.WriteFile("run/utmp", UtmpRecord(BOOT_TIME, "reboot", "~", "6.1.0", 50) +
                                  UtmpRecord(USER_PROCESS, "alice", "tty1", "", 100) +
                                  UtmpRecord(USER_PROCESS, "carol", "pts/1", ":0", 200) +
                                  UtmpRecord(USER_PROCESS, "bob", "pts/0", "192.0.2.9", 300) +
                                  UtmpRecord(DEAD_PROCESS, "", "tty2", "", 400) +
                                  UtmpRecord(LOGIN_PROCESS, "LOGIN", "tty3", "", 500) +
                                  "truncated record");
  SystemResult<std::string> user = InteractiveUser();
  ASSERT_TRUE(user.ok()) << user.message;
  EXPECT_EQ(user.value, MachineName() + "\\carol");

  // A user name filling its whole field has no terminating zero.
  root_.WriteFile("run/utmp",
                  UtmpRecord(USER_PROCESS, "a-user-name-of-32-characters-xyz", ":1", "", 100));
  user = InteractiveUser();
  ASSERT_TRUE(user.ok()) << user.message;
  EXPECT_EQ(user.value, MachineName() + "\\a-user-name-of-32-characters-xyz");
}

TEST_F(AccountsFiles, LogindWhenItRunsOverridesUtmp) {
  root_.WriteFile("run/utmp", UtmpRecord(USER_PROCESS, "alice", "tty1", "", 100));
  // Only a switched-away session exists, yet utmp's alice is not used, because logind's answer
  // stands once it has sessions.
  root_.WriteFile("run/systemd/sessions/3", "USER=bob\nACTIVE=0\nSTATE=online\nSEAT=seat0\n");
  EXPECT_FALSE(InteractiveUser().ok());
}

TEST(AccountsNoLogin, NobodyAtTheConsoleIsAnError) {
  platform::testing::TempRoot root;
  SystemResult<std::string> user = InteractiveUser();
  EXPECT_FALSE(user.ok());
  EXPECT_EQ(user.error, ENOENT);
  // The failure carries a message as well as ENOENT.
  EXPECT_FALSE(user.message.empty());
}

}  // namespace
}  // namespace platform
