// The start-up password dialog in password and recovery mode, and the program's start: one
// instance at a time, and only for root.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "controlpanel/dialogs/Mologin.h"
#include "controlpanel/tests/WindowTesting.h"
#include "foundation/PasswordStore.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/SettingsKey.h"
#include "foundation/zyString.h"
#include "platform/SystemPaths.h"
#include "platform/testing/NamespaceLock.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/TempRoot.h"

namespace morvane {
namespace {

using testing::ModalAnswers;

// SetUp stores a password and two questions with answers, so each dialog opens in password mode.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartSettingsKey();
    SetPassword("Hunter2");
    SetQuestion1("What was the name of your first pet?");
    SetAnswer1("Rex");
    SetQuestion2("What color was your first car?");
    SetAnswer2("Green");
  }
  // Shows the dialog modally while `act` runs; whether it closed with OK.
  bool Run(TLogin& login, const std::function<void()>& act) {
    // The zero-delay shot runs act only after exec has shown the dialog and entered its loop.
    QTimer::singleShot(0, &login, act);
    return login.exec() == QDialog::Accepted;
  }
  void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->setText(text);
  }

  platform::testing::TempRoot root_;
};

TEST_F(LoginTest, PasswordModeTakesTheRightPasswordInAnyCaseAndRefusesAWrongOne) {
  TLogin login;
  EXPECT_TRUE(Run(login, [&] {
    EXPECT_EQ(login.windowTitle(), "Password  Required");
    EXPECT_EQ(login.size(), QSize(542, 190));
    EXPECT_FALSE(login.Q1->isVisible());
    testing::Screenshot(&login, "login-password");
    // "hUNTER2" passes for the stored "Hunter2": the check ignores case.
    Type(login.Password, "hUNTER2");
    login.OKBtn->click();
  }));
  TLogin wrong;
  EXPECT_FALSE(Run(wrong, [&] {
    Type(wrong.Password, "hunter3");
    wrong.OKBtn->click();
  }));
  // A refusal rejects the dialog without setting Terminated.
  EXPECT_FALSE(wrong.Terminated);
  TLogin blank;
  EXPECT_FALSE(Run(blank, [&] {
    Type(blank.Password, "   ");
    blank.OKBtn->click();
  }));
  EXPECT_TRUE(HasPassword()) << "refusals clear nothing";
}

TEST_F(LoginTest, RecoveryModeWithBothAnswersClearsThePasswordStore) {
  TLogin login;
  ModalAnswers answers({"MessageDlg/OK"});
  EXPECT_TRUE(Run(login, [&] {
    login.ForgotBtn->click();
    EXPECT_TRUE(login.RecoveryMode);
    // Recovery mode grows the dialog from 190 to at least 390 and disables the password field.
    EXPECT_GE(login.height(), 390);
    EXPECT_FALSE(login.Password->isEnabled());
    EXPECT_EQ(login.Q1->text(), "What was the name of your first pet?");
    EXPECT_EQ(login.Q2->text(), "What color was your first car?");
    EXPECT_EQ(login.A1->text(), "[ENTER YOUR ANSWER TO THE ABOVE QUESTION]");
    testing::Screenshot(&login, "login-recovery");
    // The answers are compared ignoring case: "rex" and "GREEN" pass.
    Type(login.A1, "rex");
    EXPECT_EQ(login.A1->text(), "rex");
    Type(login.A2, "GREEN");
    login.OKBtn->click();
  }));
  ASSERT_EQ(answers.Texts().size(), 1);
  EXPECT_TRUE(answers.Texts()[0].startsWith("Your password settings have been cleared."));
  EXPECT_FALSE(HasPassword());
  // Clearing also resets question 1 to its placeholder.
  EXPECT_EQ(GetQuestion1(), kQuestion1Placeholder);
  EXPECT_TRUE(ShowLogin()) << "no password: no dialog";
}

TEST_F(LoginTest, AWrongAnswerRefusesAndClearsNothing) {
  TLogin login;
  EXPECT_FALSE(Run(login, [&] {
    login.ForgotBtn->click();
    Type(login.A1, "Rex");
    Type(login.A2, "Red");
    login.OKBtn->click();
  }));
  EXPECT_TRUE(HasPassword());
}

TEST_F(LoginTest, IForgotTwiceReturnsToPasswordModeAndCancelEndsTheProgram) {
  TLogin login;
  EXPECT_FALSE(Run(login, [&] {
    Type(login.Password, "typed");
    login.ForgotBtn->click();
    EXPECT_EQ(login.Password->text(), "");
    login.ForgotBtn->click();
    EXPECT_FALSE(login.RecoveryMode);
    EXPECT_EQ(login.height(), 190);
    EXPECT_TRUE(login.Password->isEnabled());
    EXPECT_FALSE(login.A1->isVisible());
    login.CancelBtn->click();
  }));
  // Cancel, unlike a refusal, sets Terminated.
  EXPECT_TRUE(login.Terminated);
}

// QV11B as a process under the private root.
class ControlPanelProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSettingsKey(); }

  platform::testing::TempRoot root_;
};

TEST_F(ControlPanelProgramTest, ASecondInstanceEndsAtOnceAndSilently) {
  // The stored password keeps the first instance waiting at its dialog, so it is still running
  // when the second starts.
  SetPassword("pw");  // the first instance waits at the password dialog
  QProcess first;
  first.start(QString::fromStdString(platform::testing::ProgramPath("QV11B")), {});
  ASSERT_TRUE(first.waitForStarted());
  // The single-instance guard is a file lock in the system lock folder; once it is held, the first
  // has passed the guard.
  const std::string lock = platform::SystemPaths::LockDir() + "PREVINST:QV11B";
  auto held = [&] { return platform::testing::FileLockHeld(lock); };
  ASSERT_TRUE(testing::ProcessUntil(held)) << first.readAllStandardError().toStdString();

  platform::testing::ProgramResult second = platform::testing::RunProgram("QV11B", {});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "");
  // The second start leaves the first running.
  EXPECT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished();
}

// Done ends the program even while the diagnostic window is shown, so the next start is not
// turned away by the single-instance guard of a process without windows.
TEST_F(ControlPanelProgramTest, DoneEndsTheProgramWithTheDiagnosticWindowShown) {
  // InitFolders sets CfgDir, where logdebug.dat makes the program show its diagnostic window.
  InitFolders();
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");
  auto start = [] {
    // Runs headless on Qt's offscreen platform and prints what it shows.
    return platform::testing::RunProgram("QV11BDriven", {}, {{"QT_QPA_PLATFORM", "offscreen"}});
  };
  const platform::testing::ProgramResult first = start();
  EXPECT_FALSE(first.timedOut) << "the program outlived its main window";
  EXPECT_EQ(first.exitCode, 0) << first.errors;
  EXPECT_NE(first.output.find("diagnostic window shown"), std::string::npos) << first.output;

  // Reaching the main window means the first run left no held lock behind.
  const platform::testing::ProgramResult second = start();
  EXPECT_FALSE(second.timedOut);
  EXPECT_NE(second.output.find("main window shown"), std::string::npos)
      << "stopped at the single-instance guard: " << second.output << second.errors;
}

TEST_F(ControlPanelProgramTest, AnOrdinaryUserIsToldToStartItAsAdministratorAndItEnds) {
  // The machine's lock folder is open to every user, as /run/lock is.
  std::filesystem::permissions(
      root_.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
  // Both folders are created first, since the private root starts without them.
  for (const std::string& folder : {root_.Path() + "run", platform::SystemPaths::LockDir()}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  }
  // Root has run it before: its single-instance lock stays, closed to other accounts.
  const std::string lock = platform::SystemPaths::LockDir() + "PREVINST:QV11B";
  // Created with mode 0600 and closed at once: it exists, but an ordinary user cannot open it.
  close(open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  // A user namespace of its own without a mapping, and the real account nobody.
  const std::vector<std::string> ordinaryUsers[] = {
      {"/usr/bin/unshare", "--user"},
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
  // The first element is the program to run; the rest are its arguments, followed by QV11B's path.
  for (const std::vector<std::string>& runAs : ordinaryUsers) {
    std::vector<std::string> args(runAs.begin() + 1, runAs.end());
    args.push_back(platform::testing::ProgramPath("QV11B"));
    platform::testing::ProgramResult result = platform::testing::RunProgram(runAs[0], args);
    // Both ways must exit with code 1 and print the administrator message on standard output.
    EXPECT_EQ(result.exitCode, 1) << runAs[0] << ": " << result.errors;
    EXPECT_NE(result.output.find(
                  "You must have administrator level privileges to access this program."),
              std::string::npos)
        << runAs[0] << ": " << result.output;
  }
}

}  // namespace
}  // namespace morvane
