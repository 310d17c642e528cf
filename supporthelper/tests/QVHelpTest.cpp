// The request form, the mail-server check, and QVHelp as a process that leaves the support zip
// on the desktop of the user who authenticated.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>

#include "foundation/PasswordStore.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/DnsQuery.h"
#include "platform/MessageBox.h"
#include "platform/SystemPaths.h"
#include "platform/testing/DnsResponder.h"
#include "platform/testing/NamespaceLock.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TempRoot.h"
#include "supporthelper/MailServer.h"
#include "supporthelper/QVHelpU.h"
#include "supporthelper/tests/ZipReading.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::testing::DnsRecord;

// Creates the picture folder on demand, then saves what the widget shows as a PNG under the given
// name.
void Screenshot(QWidget* window, const QString& name) {
  QDir().mkpath(MORVANE_SCREENSHOT_DIR);
  window->grab().save(QString(MORVANE_SCREENSHOT_DIR) + "/" + name + ".png");
}

// Each box's picture is named by its message.
std::string PictureName(const std::string& message) {
  // Each test uses rfind(prefix, 0) == 0 as "starts with". The two DNS prefixes differ only by
  // their last character, ':' for a failed lookup and '.' for a domain with no mail server. Any
  // message not matched here, such as the zip failure checked in FormRequestTest, gets the
  // "error-zip" picture.
  if (message.rfind("Please complete", 0) == 0) return "error-incomplete";
  if (message.rfind("Sorry", 0) == 0) return "error-address";
  if (message.rfind("DNS Error:", 0) == 0) return "error-dns-lookup";
  if (message.rfind("DNS Error.", 0) == 0) return "error-no-mail-server";
  if (message.rfind("A file named", 0) == 0) return "saved";
  return "error-zip";
}

TEST(IsValidEmailTest, Addresses) {
  struct Case {
    const char* address;
    bool valid;
  };
  const Case cases[] = {
      {"alice@example.org", true},
      {"mailto:alice@example.org", true},
      {"a:b:alice@example.org", true},  // only the first prefix goes; "b:alice" is a local part
      {"x@a.bc", true},                 // a domain of four, two after its dot
      {"x@ab.c", false},                // one character after the first dot
      {"x@abc.d.ef", true},
      {"x@abcd", false},  // no dot
      {"x@a.b", false},   // fewer than four characters
      {"@example.org", false},
      {"alice.example.org", false},
      {"alice..smith@example.org", false},
      {"alice@example..org", false},
      {"", false},
  };
  // The address is streamed with each failure so the failing case is named in the output.
  for (const Case& c : cases) EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address;
}

// A local responder answers MX for one domain and only an A record for another. Both a domain with
// no MX record and an unknown domain give kNoMailServer rather than an error. A server address
// that cannot be used, or a server that never answers, raises DnsQueryError instead.
TEST(MailServerTest, TheMxHostOrNoneOrAnErrorFromTheNamedServer) {
  platform::testing::DnsResponder dns;
  dns.Set("kelderan.example", {DnsRecord::Mx("mail.kelderan.example")});
  dns.Set("nomail.example", {DnsRecord::A("10.250.0.9")});
  EXPECT_EQ(LookupMailServer(dns.Address(), "kelderan.example"), "mail.kelderan.example");
  EXPECT_EQ(LookupMailServer(dns.Address(), "nomail.example"), kNoMailServer);
  EXPECT_EQ(LookupMailServer(dns.Address(), "unknown.example"), kNoMailServer);
  EXPECT_THROW(LookupMailServer("no server", "kelderan.example"), platform::DnsQueryError);
  dns.SetSilent(true);
  EXPECT_THROW(LookupMailServer(dns.Address(), "kelderan.example"), platform::DnsQueryError);
}

// The form on a private machine; message boxes are recorded and shown for their pictures.
class FormTest : public ::testing::Test {
 protected:
  // Every form test starts a settings key and folders of its own. Each message box is caught by
  // the handler instead of blocking the test.
  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    // The handler records the text and picks the Information icon only when the icon bits (flags &
    // 0xF0) say so; every other icon is shown as Critical. It saves the box's picture and returns
    // IDOK, so the form goes on as if OK had been pressed.
    platform::SetMessageBoxHandler([this](std::string_view text, std::string_view, uint32_t flags) {
      messages_.emplace_back(text);
      QMessageBox box((flags & 0xF0) == platform::MB_ICONINFORMATION ? QMessageBox::Information
                                                                     : QMessageBox::Critical,
                      "Morvane", QString::fromUtf8(text.data(), text.size()));
      box.show();
      Screenshot(&box, QString::fromStdString("qvhelp-" + PictureName(messages_.back())));
      return platform::IDOK;
    });
  }
  // Resetting the handler keeps later code from calling into this fixture's captured this after it
  // is destroyed.
  void TearDown() override { platform::SetMessageBoxHandler({}); }
  // Writes into the machine-wide settings key, where the form reads its starting texts and the DNS
  // server it uses for lookups.
  static void Store(const char* name, const std::string& value) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, Variant(value));
  }

  platform::testing::TempRoot root_;
  std::vector<std::string> messages_;
};

// The stored TSUser and TSAV values fill the name and anti-virus boxes. The email box starts empty
// and the log box starts checked.
TEST_F(FormTest, LayoutTabOrderAndStartingTexts) {
  Store("TSUser", "Alice");
  Store("TSAV", "ClamAV");
  TEmailAddrFrm form;
  form.show();
  EXPECT_EQ(form.windowTitle(), "Generate Support Request File");
  EXPECT_EQ(form.size(), QSize(636, 524));
  EXPECT_EQ(form.UserNameBox->text(), "Alice");
  EXPECT_EQ(form.AVBox->text(), "ClamAV");
  EXPECT_EQ(form.UserEmailBox->text(), "");
  EXPECT_TRUE(form.SendLogFile->isChecked());
  EXPECT_EQ(form.OkBtn->text(), "Create");
  EXPECT_EQ(form.CancelBtn->text(), "Cancel");
  // Focus is only meaningful once the window is active; it must start on the user name box.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.UserNameBox);
  const QWidget* order[] = {form.UserEmailBox, form.AVBox,       form.FWBox,
                            form.Body,         form.SendLogFile, form.UserNameBox};
  // Tab walks the six widgets in this order, and the last step returns to the user name box, so
  // the order wraps around.
  for (const QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  Screenshot(&form, "qvhelp-from-settings");
}

TEST_F(FormTest, BlankFieldsAndABadAddressStopTheRequestWithTheirMessages) {
  // "no server" is not a usable DNS address, so an entry that passes every check ends in a "DNS
  // Error:" message rather than a network wait.
  Store(kSupportDnsSetting, "no server");
  TEmailAddrFrm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  Screenshot(&form, "qvhelp-empty");
  // Four clicks give four messages. A right click on the OK button counts as a press too, as the
  // message count shows.
  QTest::mouseClick(form.OkBtn, Qt::LeftButton);
  form.AVBox->setText("ClamAV");
  form.FWBox->setText("nftables");
  // A body of spaces counts as blank, so the second click still gets "Please complete".
  form.Body->setPlainText("   ");
  QTest::mouseClick(form.OkBtn, Qt::RightButton);
  form.Body->setPlainText("Pages load slowly.");
  form.UserEmailBox->setText("alice@example");
  // Clearing focus first means the focus check below proves the form moved focus back to the bad
  // address.
  form.UserEmailBox->clearFocus();
  QTest::mouseClick(form.OkBtn, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), form.UserEmailBox);
  // The surrounding spaces do not fail the address check: the fourth message is the DNS error, not
  // "Sorry".
  form.UserEmailBox->setText(" alice@example.org ");
  Screenshot(&form, "qvhelp-filled");
  QTest::mouseClick(form.OkBtn, Qt::LeftButton);
  ASSERT_EQ(messages_.size(), 4u);
  EXPECT_EQ(messages_[0], "Please complete all information before sending.");
  EXPECT_EQ(messages_[1], "Please complete all information before sending.");
  EXPECT_EQ(messages_[2], "Sorry, this is not a valid email address.");
  // Only the start is fixed, because the lookup's own error text follows the blank line.
  EXPECT_EQ(messages_[3].rfind("DNS Error:\r\n\r\n", 0), 0u) << messages_[3];
  // None of the failures hides the form.
  EXPECT_TRUE(form.isVisible()) << "the window stays for another try";
}

// The responder has no records at all.
TEST_F(FormTest, ADomainWithoutAMailServerStopsTheRequest) {
  platform::testing::DnsResponder dns;
  Store(kSupportDnsSetting, dns.Address());
  TEmailAddrFrm form;
  form.show();
  // With Shift held, the blank fields raise no "Please complete" message, yet the mail server
  // lookup still runs.
  QTest::mouseClick(form.OkBtn, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(messages_,
            std::vector<std::string>{"DNS Error. Could not locate the Morvane mail server"});
  // Exactly one question is asked: type 15 (MX) for kelderan.example. The domain queried is that
  // fixed name, not the user's address.
  ASSERT_EQ(dns.Questions().size(), 1u);
  EXPECT_EQ(dns.Questions()[0], (platform::testing::DnsQuestion{"kelderan.example", 15}));
}

// "Create" run through, here by root for root's own desktop.
class FormRequestTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Root's home is placed below the temporary root, so the zip's desktop is root_.Path() +
    // "root/Desktop".
    root_.WriteFile("etc/passwd", "root:x:0:0:root:" + root_.Path() + "root:/bin/sh\n");
    dns_.Set("kelderan.example", {DnsRecord::Mx("mail.kelderan.example")});
    Store(kSupportDnsSetting, dns_.Address());
    // Every field is filled in with values that pass the checks, so each test only has to press
    // Create.
    form_.show();
    form_.UserEmailBox->setText("alice@example.org");
    form_.AVBox->setText("ClamAV");
    form_.FWBox->setText("nftables");
    form_.Body->setPlainText("Pages load slowly.");
  }

  platform::testing::DnsResponder dns_;
  TEmailAddrFrm form_;
};

TEST_F(FormRequestTest, TheZipIsSavedTheUserToldWhereToSendItAndTheFormCloses) {
  // A middle click also triggers Create.
  QTest::mouseClick(form_.OkBtn, Qt::MiddleButton);
  EXPECT_EQ(messages_, std::vector<std::string>{
                           "A file named Send To Morvane.zip has been saved to your desktop\r\n"
                           "Please send this file to support@kelderan.example"});
  // The zip opens with "7391" and holds a single entry.
  EXPECT_EQ(testing::ReadZip(root_.Path() + "root/Desktop/Send to Morvane.zip", "7391").size(), 1u);
  EXPECT_FALSE(form_.isVisible());
}

TEST_F(FormRequestTest, AZipThatCannotBeWrittenIsAnErrorAndTheTextIsGoneAllTheSame) {
  // A plain file stands where the Desktop folder should be, so the zip cannot be created.
  root_.WriteFile("root/Desktop", "a file where the desktop folder should be");
  QTest::mouseClick(form_.OkBtn, Qt::LeftButton);
  ASSERT_EQ(messages_.size(), 1u);
  // The failure message names the zip. The form stays open, and the report text placed in the
  // service temp folder is removed even though the zip was never written.
  EXPECT_NE(messages_[0].find("Send to Morvane.zip"), std::string::npos) << messages_[0];
  EXPECT_TRUE(form_.isVisible());
  EXPECT_TRUE(fs::is_empty(platform::SystemPaths::ServiceTempDir()));
}

// QVHelp run as root for the desktop user alice (uid 1234), whose desktop is an XDG folder.
class QVHelpProgramTest : public ::testing::Test {
 protected:
  // Alice's uid and gid, used for the chown calls and as the PKEXEC_UID value that names her to
  // the program.
  static constexpr uint32_t kAlice = 1234;

  void SetUp() override {
    StartSettingsKey();
    InitFolders();
    // alice must reach her home below the private root.
    fs::permissions(root_.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    home_ = root_.Path() + "home/alice";
    root_.WriteFile("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234:Alice:" +
                                      home_ + ":/bin/sh\n");
    root_.WriteFile("home/alice/.config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    fs::create_directories(home_ + "/Schreibtisch");
    for (const std::string& path : {home_, home_ + "/.config", home_ + "/Schreibtisch"}) {
      // Her home, config folder and desktop must belong to her, because the program works on them
      // with her account's rights.
      ASSERT_EQ(chown(path.c_str(), kAlice, kAlice), 0);
    }
    zip_ = home_ + "/Schreibtisch/Send to Morvane.zip";
    dns_.Set("kelderan.example", {DnsRecord::Mx("mail.kelderan.example")});
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), kSupportDnsSetting,
                    Variant(dns_.Address()));
  }
  // Runs the driven program offscreen with PKEXEC_UID set to alice. The fields fill the form's
  // five boxes in order, and a sixth "shift" presses Create with Shift held.
  platform::testing::ProgramResult Run(const std::vector<std::string>& fields) {
    return platform::testing::RunProgram(
        "QVHelpDriven", fields, {{"PKEXEC_UID", "1234"}, {"QT_QPA_PLATFORM", "offscreen"}});
  }

  platform::testing::TempRoot root_;
  platform::testing::DnsResponder dns_;
  std::string home_;
  std::string zip_;
};

TEST_F(QVHelpProgramTest, CreateLeavesAZipOfTheReportOnTheUsersDesktopOwnedByThem) {
  // The stored password, question and answer give the report values that must appear only as
  // "(set)".
  SetPassword("Hunter2");
  SetQuestion1("Name of your first pet?");
  SetAnswer1("Rex the dog");
  const platform::testing::ProgramResult result =
      Run({"Alice", "alice@example.org", "ClamAV", "nftables", "Pages load slowly."});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("A file named Send To Morvane.zip has been saved to your desktop\n"
                               "Please send this file to support@kelderan.example"),
            std::string::npos)
      << result.output;

  struct stat info {};
  ASSERT_EQ(stat(zip_.c_str(), &info), 0) << result.output;
  // The archive is handed to alice, and its mode is exactly 0600.
  EXPECT_EQ(info.st_uid, kAlice);
  EXPECT_EQ(info.st_gid, kAlice);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "hers alone";
  const auto entries = testing::ReadZip(zip_, kZipPasswordDefault);
  ASSERT_EQ(entries.size(), 1u);
  const std::string& name = entries.begin()->first;
  // The entry inside the archive also records a regular file with mode 0600.
  EXPECT_EQ(testing::ReadZipModes(zip_).at(name), S_IFREG | 0600u);
  // The entry name is checked for length, exactly twenty characters, and for containing no '0'
  // character.
  EXPECT_EQ(name.size(), 20u);
  EXPECT_EQ(name.find('0'), std::string::npos) << name;
  const std::string& report = entries.begin()->second;
  // The report opens with the user's message and details, with CR LF line ends. The two secret
  // lines show only "(set)".
  EXPECT_EQ(
      report.rfind("*** User Message ***\r\nPages load slowly.\r\n\r\n*** User Details ***\r\n"
                   "User name: Alice\r\nUser email: alice@example.org\r\n"
                   "User Password: (set)\r\nQuestion 1: Name of your first pet?\r\n"
                   "Answer 1: (set)\r\n",
                   0),
      0u)
      << report;
  std::string previous;
  size_t at = 0;
  // Each title is searched for from where the previous one was found, so the titles must appear in
  // this order. A missing title reports the one before it.
  for (const char* title :
       {"*** System Details ***", "Computer Users: ", "DNS Redirection is NOT active",
        "*** Allowable Sites ***", "*** Blocked Sites ***",
        "*** Last ilter update: ", "*** Folder contents for ", "*** Registry Info (Settings) ***",
        "*** Registry Info (Global) ***", "*** File Association for TXT ***",
        "*** Running Processes ***", "*** Running Services ***", "*** Active Services ***",
        "*** Inactive Services ***", "*** Current Debug Log File", "*** Current Activity Log File",
        "*** Current Update Log File"}) {
    const size_t found = report.find(title, at);
    ASSERT_NE(found, std::string::npos) << title << " after " << previous;
    at = found;
    previous = title;
  }
  // The password must not appear as typed or in upper or lower case. Neither may the answer, nor
  // any text beginning "$argon2".
  for (const char* secret : {"Hunter2", "HUNTER2", "hunter2", "Rex the dog", "$argon2"}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
  // The settings registry dump shows the stored password and answer as "(set)" too.
  EXPECT_NE(report.find("\r\nP1=(set)\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\nA1=(set)\r\n"), std::string::npos);
  // One wrong character in the password and the archive cannot be read.
  EXPECT_THROW(testing::ReadZip(zip_, "7390"), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(platform::SystemPaths::ServiceTempDir())) << "the text is gone";
  // The service temp folder is left empty and open to its owner alone.
  EXPECT_EQ(fs::status(platform::SystemPaths::ServiceTempDir()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // When unzip is installed, it decrypts the entry with the same password and must produce the
  // very bytes ReadZip did.
  if (fs::exists("/usr/bin/unzip")) {
    const platform::testing::ProgramResult unzip =
        platform::testing::RunProgram("/usr/bin/unzip", {"-p", "-P", "7391", zip_});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.errors;
    EXPECT_EQ(unzip.output, report);
  }

  // The same day again, with Shift: nothing checked, and a second entry beside the first.
  const platform::testing::ProgramResult again = Run({"", "not an address", "", "", "", "shift"});
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  // The second run adds a new entry to the existing archive rather than replacing the file.
  EXPECT_EQ(testing::ReadZip(zip_, kZipPasswordDefault).size(), 2u) << again.output;
}

TEST_F(QVHelpProgramTest, AZipThatCannotBeWrittenKeepsTheDebugLogForTheNextTry) {
  const std::string debug = DebugLogDir.Get() + "QVDebug.txt";
  // A debug log is placed where DebugLogDir points, so the report has one to carry.
  root_.WriteFile("var/lib/Kelderan/Morvane/Logs/Debug/QVDebug.txt",
                  "the service's debug line\r\n");
  // Read and exec only: the Schreibtisch folder can no longer take alice's new file.
  fs::permissions(home_ + "/Schreibtisch", fs::perms::owner_read | fs::perms::owner_exec);
  const platform::testing::ProgramResult failed = Run({"", "", "", "", "", "shift"});
  EXPECT_EQ(failed.exitCode, 0) << failed.errors;
  // The error is printed, no zip is left behind, and the debug log is kept because no report was
  // delivered.
  EXPECT_NE(failed.output.find("Permission denied"), std::string::npos) << failed.output;
  EXPECT_EQ(failed.output.find("has been saved"), std::string::npos);
  EXPECT_FALSE(fs::exists(zip_));
  ASSERT_TRUE(fs::exists(debug));
  EXPECT_NE(platform::testing::ReadFile(debug).find("the service's debug line"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(platform::SystemPaths::ServiceTempDir())) << "the text is gone";

  // With write access back, the retry's report carries the kept debug log. The log is deleted once
  // that zip is saved.
  fs::permissions(home_ + "/Schreibtisch", fs::perms::owner_all);
  const platform::testing::ProgramResult retried = Run({"", "", "", "", "", "shift"});
  EXPECT_NE(retried.output.find("has been saved"), std::string::npos) << retried.output;
  const auto entries = testing::ReadZip(zip_, kZipPasswordDefault);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries.begin()->second.find("*** Current Debug Log File ***\r\n*** " + debug +
                                         "\r\nthe service's debug line\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(debug)) << "gone with the kept report";
}

TEST_F(QVHelpProgramTest, TheUsersFilesAreReadAsHersAndOnlyWhenPlain) {
  // Her MIME defaults: a FIFO that no writer ever opens, and a link to root's own list.
  const std::string apps = home_ + "/.local/share/applications/";
  fs::create_directories(apps);
  // A FIFO with no writer would block any open or read that waits on it. The 30 second limit below
  // turns such a stall into a timedOut result.
  ASSERT_EQ(mkfifo((home_ + "/.config/mimeapps.list").c_str(), 0644), 0);
  root_.WriteFile("rootonly/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop;\n");
  fs::permissions(root_.Path() + "rootonly/mimeapps.list",
                  fs::perms::owner_read | fs::perms::owner_write);
  // Her second mimeapps.list is a link to a file that only root can read.
  fs::create_symlink(root_.Path() + "rootonly/mimeapps.list", apps + "mimeapps.list");
  for (const std::string& path :
       {home_ + "/.config/mimeapps.list", home_ + "/.local", home_ + "/.local/share", apps}) {
    // lchown changes the link itself rather than the root-owned file it points to.
    ASSERT_EQ(lchown(path.c_str(), kAlice, kAlice), 0);
  }
  root_.WriteFile("usr/share/applications/editor.desktop", "[Desktop Entry]\nExec=editor %F\n");
  root_.WriteFile("usr/bin/editor", "#!/bin/sh\n");
  fs::permissions(root_.Path() + "usr/bin/editor", fs::perms::owner_all);
  // Runs with Shift held, takes the first line after the association title, and removes the zip so
  // the next run's archive holds only its own entry.
  auto association = [this] {
    const platform::testing::ProgramResult result = platform::testing::RunProgram(
        "QVHelpDriven", {"", "", "", "", "", "shift"},
        {{"PKEXEC_UID", "1234"}, {"QT_QPA_PLATFORM", "offscreen"}}, std::chrono::seconds(30));
    EXPECT_FALSE(result.timedOut) << "a FIFO stalls no read";
    EXPECT_NE(result.output.find("has been saved"), std::string::npos) << result.output;
    const std::string report = testing::ReadZip(zip_, kZipPasswordDefault).begin()->second;
    fs::remove(zip_);
    const std::string title = "*** File Association for TXT ***\r\n";
    const size_t at = report.find(title) + title.size();
    return report.substr(at, report.find("\r\n", at) - at);
  };
  // Neither list can be used, the FIFO because it is not a plain file and the link because alice
  // cannot read its target, so no association is found.
  EXPECT_EQ(association(), "");

  // The same link read once she may read what it leads to.
  fs::permissions(root_.Path() + "rootonly/mimeapps.list", fs::perms::others_read,
                  fs::perm_options::add);
  // Once others may read the target, the link is followed. text/plain resolves through
  // editor.desktop to the editor under the temp root.
  EXPECT_EQ(association(), root_.Path() + "usr/bin/editor");
}

// A stored zip password replaces the default one, so only the stored password opens the archive.
TEST_F(QVHelpProgramTest, TheZipPasswordIsASetting) {
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), kZipPasswordSetting,
                  Variant("other password"));
  const platform::testing::ProgramResult result = Run({"", "", "", "", "", "shift"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(testing::ReadZip(zip_, "other password").size(), 1u) << result.output;
  EXPECT_THROW(testing::ReadZip(zip_, kZipPasswordDefault), std::runtime_error);
}

// The responder stops answering.
TEST_F(QVHelpProgramTest, WithTheDnsServerUnreachableNoZipIsWritten) {
  dns_.SetSilent(true);
  const platform::testing::ProgramResult result =
      Run({"Alice", "alice@example.org", "ClamAV", "nftables", "Pages load slowly."});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  // The message's CR LF line ends appear as LF in the program's output, here with the lookup's
  // timeout after the blank line.
  EXPECT_NE(result.output.find("DNS Error:\n\nTimeout"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(zip_));
  EXPECT_EQ(result.output.find("has been saved"), std::string::npos);
}

// The first QVHelp is started with no fields, so it waits at its form.
TEST_F(QVHelpProgramTest, ASecondInstanceEndsAtOnceAndSilently) {
  QProcess first;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  first.setProcessEnvironment(environment);
  first.start(QString::fromStdString(platform::testing::ProgramPath("QVHelp")), {});
  ASSERT_TRUE(first.waitForStarted());
  // The first instance signals that it is running by holding a lock on this file.
  const std::string lock = platform::SystemPaths::LockDir() + "PREVINST:QVHelp";
  auto held = [&] { return platform::testing::FileLockHeld(lock); };
  // The loop polls in 50 ms waits, at most 200 times (about 10 seconds), and stops early if the
  // first process exits.
  for (int tries = 0; !held() && tries < 200 && first.state() == QProcess::Running; ++tries) {
    first.waitForFinished(50);
  }
  ASSERT_TRUE(held()) << first.readAllStandardOutput().toStdString();

  // A second start while the lock is held exits with code 0 and prints nothing, and the first
  // keeps running.
  const platform::testing::ProgramResult second =
      platform::testing::RunProgram("QVHelp", {}, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(first.state(), QProcess::Running) << "the first waits at its form";
  first.kill();
  first.waitForFinished();
}

}  // namespace
}  // namespace morvane
