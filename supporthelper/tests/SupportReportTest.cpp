// The support report's parts and its sections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/CompressStuff.h"
#include "foundation/DataList.h"
#include "foundation/PasswordStore.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/testing/TempRoot.h"
#include "supporthelper/SupportReport.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Every report test gets its own settings key, folders and temp root, and reports for the account
// alice.
class SupportReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    user_.name = "alice";
    user_.uid = 1234;
    user_.gid = 1234;
    user_.home = root_.Path() + "home/alice";
    // alice's own files are read with her rights: she must reach her home below the root.
    std::filesystem::permissions(root_.Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  // Writes the text in the EncodeDataBytes form the report decodes, creating the file's folders
  // first.
  void WriteScrambled(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << EncodeDataBytes(text);
  }
  std::string Report() { return BuildSupportReport(request_, user_).Text; }

  platform::testing::TempRoot root_;
  // The last field is the program folder, whose listing appears as "*** Folder contents for
  // /opt/morvane/: ".
  SupportRequest request_{"Alice",    "alice@example.org",   "ClamAV",
                          "nftables", "It blocks too much.", "/opt/morvane/"};
  platform::Account user_;
};

TEST_F(SupportReportTest, SettingsSummaries) {
  struct Case {
    const char* text;
    const char* summary;
  };
  // A strictness of 2 is what a TEXTMATCHES of 0, a value that is not a number, or no TEXTMATCHES
  // line at all produce.
  const char* const tail2 = "\r\nStrictness set to (lower number is more strict) 2 ";
  // Only lines starting "1;" add a filter name, taken from the second field. "0;Games" and a bare
  // "1" add none. ALLOWGOODONLY=1 alone gives CHECKED, and TEXTMATCHES gives the strictness
  // number.
  const Case cases[] = {
      {"1;Adult;x\r\n0;Games\r\n1;Gambling\r\nTEXTMATCHES=1\r\nALLOWGOODONLY=1\r\n",
       "Filters: Adult Gambling \r\nAllow good sites only CHECKED "
       "\r\nStrictness set to (lower number is more strict) 1 "},
      {"1;Adult\r\n", nullptr},
      {"TEXTMATCHES=0\r\nALLOWGOODONLY=0\r\n", nullptr},
      {"TEXTMATCHES=x\r\nALLOWGOODONLY=\r\n", nullptr},
      {"TEXTMATCHES=3\r\n1\r\n",
       "Filters: \r\nAllow good sites only NOT checked "
       "\r\nStrictness set to (lower number is more strict) 3 "},
  };
  for (const Case& c : cases) {
    WriteScrambled(CfgDir.Get() + "user.cfg", c.text);
    // For the cases without a summary, the expected text is rebuilt here: "Adult" only when the
    // text starts with "1;Adult", then NOT checked and the strictness of 2.
    const std::string plain = std::string(c.text).rfind("1;Adult", 0) == 0
                                  ? "Filters: Adult \r\nAllow good sites only NOT checked "
                                  : "Filters: \r\nAllow good sites only NOT checked ";
    EXPECT_EQ(ReportFiltersettings("user.cfg"), c.summary ? c.summary : plain + tail2) << c.text;
  }
  // A missing file gives only the "Filters: " prefix, while a file that does not decode raises
  // EDataFileError.
  EXPECT_EQ(ReportFiltersettings("missing.cfg"), "Filters: ");
  root_.WriteFile("var/lib/Kelderan/Morvane/Cfg/broken.cfg", "not scrambled");
  EXPECT_THROW(ReportFiltersettings("broken.cfg"), EDataFileError);
}

// Sections come from files ending in .cfg in any letter case. NFFCFG.cfg is titled "Default", and
// notes.txt gets no section.
TEST_F(SupportReportTest, EachSettingsFileHasASectionAndNffcfgIsTheDefault) {
  EXPECT_EQ(Report().find("*** Settings for user"), std::string::npos) << "no Cfg files";
  WriteScrambled(CfgDir.Get() + "NFFCFG.cfg", "1;Adult\r\n");
  WriteScrambled(CfgDir.Get() + "bob.CFG", "ALLOWGOODONLY=1\r\n");
  root_.WriteFile("var/lib/Kelderan/Morvane/Cfg/notes.txt", "");
  const std::string report = Report();
  EXPECT_NE(report.find("*** Settings for user bob ***\r\nFilters: \r\nAllow good sites only "
                        "CHECKED \r\nStrictness set to (lower number is more strict) 2 \r\n\r\n"),
            std::string::npos);
  EXPECT_NE(report.find("*** Settings for user Default ***\r\nFilters: Adult "), std::string::npos);
  EXPECT_EQ(report.find("notes"), std::string::npos);
}

// The broken file's section title is written, and then BuildSupportReport returns the report so
// far, with no later section.
TEST_F(SupportReportTest, AnUndecodableSettingsFileEndsTheReportThere) {
  root_.WriteFile("var/lib/Kelderan/Morvane/Cfg/broken.cfg", "not scrambled");
  const std::string report = Report();
  EXPECT_NE(report.find("*** Settings for user broken ***\r\n"), std::string::npos);
  EXPECT_EQ(report.find("*** Last ilter update"), std::string::npos);
}

TEST_F(SupportReportTest, FileListLinesKeepLongNamesWholeAndRightAlignTheSize) {
  const std::string folder = root_.Path() + "listing/";
  const std::string longName(36, 'n');
  root_.WriteFile("listing/" + longName + ".dat", std::string(1536, 'x'));
  root_.WriteFile("listing/a.txt", "");
  std::filesystem::create_directories(folder + "sub");
  const std::string list = GetFileList(folder);
  // Names are padded to 32 characters: "a.txt" plus 27 spaces. A space follows, then the size in
  // kilobytes with one decimal after nine spaces, then four trailing spaces.
  EXPECT_EQ(list.rfind("a.txt" + std::string(27, ' ') + " " + std::string(9, ' ') + "0.0kb    ", 0),
            0u)
      << list;
  // A 40-character name is not cut, so the size columns shift right. 1536 bytes / 1024 gives
  // 1.5kb.
  EXPECT_NE(list.find("\r\n" + longName + ".dat " + std::string(9, ' ') + "1.5kb    "),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("sub"), std::string::npos) << "folders are left out";
  // Each of the two files has its own line with a line end, and a missing folder gives an empty
  // list.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2);
  EXPECT_EQ(GetFileList(root_.Path() + "missing/"), "");
}

TEST_F(SupportReportTest, TheDebugLogGoesOnlyWithAKeptReportAndTodaysLogsAreLeft) {
  // With the clock fixed to one day, GetCurrentSysFile names that day's file, and the activity log
  // is "QV" followed by that name.
  platform::Clock::SetNow(std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + 12h);
  const std::string debug = DebugLogDir.Get() + "QVDebug.txt";
  root_.WriteFile("var/lib/Kelderan/Morvane/Logs/Debug/QVDebug.txt", "debug line\r\n");
  const std::string activity = ActivityLogDir.Get() + "QV20260314.txt";
  std::filesystem::create_directories(ActivityLogDir.Get());
  std::ofstream(activity) << "activity line\r\n";
  EXPECT_EQ(GetCurrentSysFile(), "20260314.txt");

  const SupportReport first = BuildSupportReport(request_, user_);
  // Each log section is the title, then "*** " and the log's path, then the log's text.
  EXPECT_NE(first.Text.find("*** Current Debug Log File ***\r\n*** " + debug +
                            "\r\ndebug line\r\n\r\n\r\n"),
            std::string::npos)
      << first.Text;
  EXPECT_NE(first.Text.find("*** Current Activity Log File ***\r\n*** " + activity +
                            "\r\nactivity line\r\n"),
            std::string::npos);
  EXPECT_NE(first.Text.find("*** Current Update Log File Not Found ***\r\n\r\n"),
            std::string::npos);
  // Building a report never deletes the debug log, so a second build still contains it.
  EXPECT_TRUE(std::filesystem::exists(debug)) << "kept until the report is";
  EXPECT_NE(BuildSupportReport(request_, user_).Text.find("debug line"), std::string::npos);

  // A line added after the report read the log keeps it whole for the next one.
  std::ofstream(debug, std::ios::app) << "later line\r\n";
  // The log now holds more than the report read, so DeleteReportedDebugLog leaves it in place.
  DeleteReportedDebugLog(first);
  EXPECT_TRUE(std::filesystem::exists(debug));

  const SupportReport kept = BuildSupportReport(request_, user_);
  EXPECT_NE(kept.Text.find("debug line\r\nlater line\r\n"), std::string::npos);
  // The text now matches the report, so the debug log is deleted, while the activity log is left
  // where it is.
  DeleteReportedDebugLog(kept);
  EXPECT_FALSE(std::filesystem::exists(debug));
  EXPECT_TRUE(std::filesystem::exists(activity));

  const SupportReport second = BuildSupportReport(request_, user_);
  EXPECT_NE(second.Text.find("*** Current Debug Log File Not Found ***"), std::string::npos);
  EXPECT_NE(second.Text.find("*** Current Activity Log File ***"), std::string::npos);
  DeleteReportedDebugLog(second);
}

TEST_F(SupportReportTest, StoredSecretsShowOnlyWhetherTheyAreSet) {
  std::string report = Report();
  // With nothing stored, the password and answers read "(not set)".
  EXPECT_NE(report.find("User Password: (not set)\r\nQuestion 1: "), std::string::npos);
  EXPECT_NE(report.find("Answer 2: (not set)\r\n"), std::string::npos);
  SetPassword("Hunter2");
  SetQuestion1("Name of your first pet?");
  SetAnswer1("Rex the dog");
  SetQuestion2("Colour of your first car?");
  SetAnswer2("Bright green");
  report = Report();
  // The questions appear as stored, while the password and answers show only "(set)".
  EXPECT_NE(report.find("*** User Details ***\r\nUser name: Alice\r\nUser email: alice@example.org"
                        "\r\nUser Password: (set)\r\nQuestion 1: Name of your first pet?\r\n"
                        "Answer 1: (set)\r\nQuestion 2: Colour of your first car?\r\n"
                        "Answer 2: (set)\r\n\r\n"),
            std::string::npos)
      << report;
  for (const char* secret : {"Hunter2", "hunter2", "Rex the dog", "Bright green", "$argon2"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
  const size_t settings = report.find("*** Registry Info (Settings) ***");
  ASSERT_NE(settings, std::string::npos);
  // The settings registry dump shows P1, A1 and A2 as "(set)" as well.
  for (const char* line : {"\r\nP1=(set)\r\n", "\r\nA1=(set)\r\n", "\r\nA2=(set)\r\n"}) {
    EXPECT_NE(report.find(line, settings), std::string::npos) << line;
  }
  ClearPassword();
  // Clearing the password turns its dump line back to "(not set)".
  EXPECT_NE(Report().find("\r\nP1=(not set)\r\n"), std::string::npos);
}

TEST_F(SupportReportTest, ListsLeaveOutBlankLinesAndMarkedListsAreEmpty) {
  // The blank and space-only lines are dropped from the Allowable list.
  WriteScrambled(UserDir.Get() + "QVAllow.dat", "good.example\r\n   \r\n\r\nschool.example\r\n");
  WriteScrambled(UserDir.Get() + "QVBlock.dat",
                 std::string("bad.example\r\nx") + "1b895cd4-52e8-4daf-a584-0b1047c0f2c6\r\n");
  std::string report = Report();
  EXPECT_NE(report.find("*** Allowable Sites ***\r\ngood.example\r\nschool.example\r\n\r\n\r\n"
                        "*** Blocked Sites ***\r\n\r\n\r\n"),
            std::string::npos)
      << report;
  // An Allowable file that does not decode gives an empty section, and the file itself is deleted.
  root_.WriteFile("var/lib/Kelderan/Morvane/User/QVAllow.dat", "damaged");
  report = Report();
  EXPECT_NE(report.find("*** Allowable Sites ***\r\n\r\n\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(UserDir.Get() + "QVAllow.dat"));
}

TEST_F(SupportReportTest, SectionsInOrderWithTheLinuxStandIns) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RDDNS", Variant(true));
  // The DNS redirection server is stored base64-encoded and shown decoded.
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), "RDDNSSVR",
                  Variant(EncodeBase64("10.250.0.53")));
  root_.WriteFile("etc/os-release",
                  "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  root_.WriteFile("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234:Alice:" +
                                    user_.home + ":/bin/sh\n");
  // Only the [Default Applications] entry counts, and its first desktop file is used. The editor
  // named there is resolved through its Exec line to the program's path under the temp root.
  root_.WriteFile("home/alice/.config/mimeapps.list",
                  "[Added Associations]\ntext/plain=other.desktop;\n"
                  "[Default Applications]\ntext/plain=editor.desktop;other.desktop;\n");
  root_.WriteFile("usr/share/applications/editor.desktop",
                  "[Desktop Entry]\nName=Editor\nExec=editor %F\n");
  root_.WriteFile("usr/bin/editor", "#!/bin/sh\n");
  std::filesystem::permissions(root_.Path() + "usr/bin/editor", std::filesystem::perms::owner_all);

  const std::string report = Report();
  const std::string titles[] = {
      "*** User Message ***\r\nIt blocks too much.\r\n\r\n",
      "*** User Details ***\r\n",
      "*** System Details ***\r\nWindows version: Debian GNU/Linux 12 (bookworm) (64-bit)\r\n"
      "Anti-virus: ClamAV\r\nFirewall: nftables\r\nCurrent folder: ",
      "Computer Users: root\r\nalice\r\n\n\r\r\n\r\n",
      "DNS Redirection is ACTIVE to: 10.250.0.53\r\n\r\n",
      "*** Allowable Sites ***\r\n",
      "*** Blocked Sites ***\r\n",
      "*** Last ilter update: Never\r\n\r\n",
      "*** Folder contents for /opt/morvane/: \r\n",
      ("*** Folder contents for " + FiltDir.Get() + ": \r\n"),
      ("*** Folder contents for " + HostsDir.Get() + ": \r\n"),
      ("*** Registry Info (Settings) ***\r\n** " + SettingsKeyPath() + "\r\n"),
      ("*** Registry Info (Global) ***\r\n** " + std::string(InstallIDKey) + "\r\n"),
      ("*** File Association for TXT ***\r\n" + root_.Path() + "usr/bin/editor\r\n\r\n"),
      "*** Running Processes ***\r\n",
      "*** Running Services ***\r\n",
      "*** Active Services ***\r\n",
      "*** Inactive Services ***\r\n",
      "*** Current Debug Log File Not Found ***\r\n\r\n",
      "*** Current Activity Log File Not Found ***\r\n\r\n",
      "*** Current Update Log File Not Found ***\r\n\r\n\r\n\r\n",
  };
  // Each title is searched for one past the previous match, so the titles must appear in this
  // order.
  size_t at = 0;
  for (const std::string& title : titles) {
    const size_t found = report.find(title, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << title << "\n" << report;
    at = found + 1;
  }
  // The report ends with the update log section and its blank lines.
  EXPECT_TRUE(report.ends_with("*** Current Update Log File Not Found ***\r\n\r\n\r\n\r\n"));
}

}  // namespace
}  // namespace morvane
