// The Options page: setting, changing and clearing the password and the recovery questions with
// their checks, the copy, the uninstaller and the support links. Stored secrets are hashes: the
// page shows "(set)" for them and never their text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "controlpanel/dialogs/Mologin.h"
#include "controlpanel/pages/OptionsPage.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/system/OpenAsDesktopUser.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/MessageDlgCentered.h"
#include "foundation/PasswordStore.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/SettingsKey.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using testing::ModalAnswers;

const char* kCreateQuestion = "If you are the only person";

// Fixture in which each test gets a fresh page over a private machine root that holds one hosts
// entry, with the page loaded and shown before the test body runs.
class OptionsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is set up under root_ before Load, so the page starts from what this fixture
    // writes and not from an earlier test's state.
    testing::StartPrivateMachine(root_);
    // The uninstall test compares the hosts file byte for byte with this text: it must be
    // unchanged after a refused or impossible uninstall and different after one that ran.
    root_.WriteFile("etc/hosts", "10.1.1.1 printer.home\r\n");
    ::unsetenv("PKEXEC_UID");
    page_.resize(678, 520);
    // Load reads the stored state into the page; table-driven tests call it again to reset the
    // page between rows.
    page_.Load();
    page_.show();
  }
  // Later tests see the application become active when they show their window.
  void TearDown() override {
    page_.hide();
    // ProcessUntil's result is ignored here, so a window that stays active for the whole 2000 ms
    // does not fail the test.
    testing::ProcessUntil(
        [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 2000);
  }
  // "Edit", answering the question asked while no password is stored.
  void Edit() {
    // The create question is modal, so the answers must be armed before the click, which returns
    // only after the box has closed.
    ModalAnswers answers({"Yes"});
    page_.ApplyPWBtn->click();
    // An ASSERT in a void helper returns from Edit only; the calling test goes on after a failure
    // here.
    ASSERT_EQ(page_.ApplyPWBtn->text(), "Save");
  }
  // The focus moves only in the active window (a closed message box may have taken it away), and
  // the answers react to the focus.
  static void Focus(QWidget* widget) {
    widget->window()->activateWindow();
    // A failed wait returns from Focus only, so Type still sends its keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus();
  }
  static void Type(QLineEdit* edit, const QString& text) {
    Focus(edit);
    // Keys are sent one by one rather than with setText, so per-key handlers run as for a user:
    // typing in PW1 empties PW2, and an answer's placeholder text goes when it gains the focus.
    QTest::keyClicks(edit, text);
  }
  // Index 1 of each question box is a real question; index 0 counts as no question, as the "no
  // first question" check case shows.
  void Fill(const QString& pw1, const QString& pw2, const QString& a1, const QString& a2) {
    Type(page_.PW1, pw1);
    Type(page_.PW2, pw2);
    page_.Q1->setCurrentIndex(1);
    Type(page_.A1, a1);
    page_.Q2->setCurrentIndex(1);
    Type(page_.A2, a2);
  }
  // "Save", answering the boxes in turn; the texts of the boxes.
  QStringList Save(QStringList buttons) {
    // All boxes of one Save are answered from this list in order; unused answers fail the EXPECT
    // below, but the texts seen are still returned.
    ModalAnswers answers(std::move(buttons));
    page_.ApplyPWBtn->click();
    EXPECT_TRUE(answers.AllAnswered());
    return answers.Texts();
  }

  // root_ is declared before page_, so it is built before the page and destroyed after it.
  platform::testing::TempRoot root_;
  OptionsPage page_;
};

TEST_F(OptionsPageTest, PasswordsDifferingInCaseMatchAndAreStoredAsHashes) {
  EXPECT_EQ(page_.ApplyPWBtn->text(), "Edit");
  EXPECT_FALSE(page_.PW1->isEnabled());
  // The copy button is hidden in view mode and shown once Edit has switched the page to edit mode.
  EXPECT_FALSE(page_.CopyPWBtn->isVisible());
  {
    // With no password stored, Edit asks the create question first; "No" leaves the page in view
    // mode.
    ModalAnswers answers({"No"});
    page_.ApplyPWBtn->click();
    EXPECT_TRUE(answers.Texts().value(0).startsWith(kCreateQuestion));
    EXPECT_EQ(page_.ApplyPWBtn->text(), "Edit") << "No keeps view mode";
  }
  Edit();
  EXPECT_TRUE(page_.CopyPWBtn->isVisible());
  // "Secret" and "SECRET" are accepted as matching, and the answers are checked below in other
  // cases than typed.
  Fill("Secret", "SECRET", "Rex", "Blue");
  EXPECT_TRUE(page_.PWChanged);
  testing::Screenshot(&page_, "OptionsPage-edit");
  EXPECT_EQ(Save({"OK"}), QStringList{"Your password settings have been saved."});
  // "sEcReT" matches what was saved from "Secret", so the stored hash ignores case.
  EXPECT_TRUE(CheckPassword("sEcReT"));
  EXPECT_TRUE(CheckAnswers("rex", "BLUE"));
  EXPECT_EQ(page_.ApplyPWBtn->text(), "Edit");
  EXPECT_FALSE(page_.PWChanged);
  // After a save all four secret boxes are emptied and show the "(set)" placeholder instead of
  // their text.
  for (QLineEdit* secret : {page_.PW1, page_.PW2, page_.A1, page_.A2}) {
    EXPECT_EQ(secret->text(), "") << secret->objectName().toStdString();
    EXPECT_EQ(secret->placeholderText(), kSecretSet);
  }
  testing::Screenshot(&page_, "OptionsPage-saved");

  // A stored password is edited at once; untouched secrets keep their stored values.
  page_.ApplyPWBtn->click();
  // With a password stored, Edit switches to edit mode at once without the create question that
  // the Edit helper answers.
  ASSERT_EQ(page_.ApplyPWBtn->text(), "Save");
  // Only question 2 and its answer change; the empty password boxes and the untouched first answer
  // keep their stored values, as the checks below show.
  page_.Q2->setCurrentIndex(2);
  Type(page_.A2, "Red");
  EXPECT_EQ(Save({"OK"}), QStringList{"Your password settings have been saved."});
  EXPECT_TRUE(CheckPassword("secret"));
  EXPECT_TRUE(CheckAnswers("rex", "red"));
  // The stored question is the text of the picked entry, not its index.
  EXPECT_EQ(GetQuestion2(), page_.Q2->itemText(2).toStdString());
}

// What the page saves is what the password dialog of the next start asks for.
TEST_F(OptionsPageTest, TheNextStartAsksForTheSavedPasswordInAnyCase) {
  Edit();
  Fill("Open Sesame", "open sesame", "rex", "blue");
  Save({"OK"});
  TLogin login;
  // A zero-delay shot runs inside exec's event loop, after the dialog is up, so it can type and
  // click OK there.
  QTimer::singleShot(0, &login, [&] {
    login.Password->setText("OPEN SESAME");
    login.OKBtn->click();
  });
  // Accepted after the upper-case entry shows the dialog checks against the hash the page stored,
  // ignoring case.
  EXPECT_EQ(login.exec(), QDialog::Accepted);
  EXPECT_FALSE(login.Q1->isVisible()) << "the password is asked, not the questions";
}

TEST_F(OptionsPageTest, ChecksNameTheProblemAndStoreNothing) {
  struct Case {
    const char* name;
    const char *pw1, *pw2, *a1, *a2;
    bool pickQuestion1;
    const char* message;
  } const cases[] = {
      {"different passwords", "one", "two", "a", "b", true,
       "The passwords you entered do not match. Please re-enter your password."},
      {"blank first answer", "pw", "PW", "   ", "b", true,
       "The first question and answer boxes are not completed."},
      {"no first question", "pw", "pw", "a", "b", false,
       "The first question and answer boxes are not completed."},
      {"blank second answer", "pw", "pw", "a", "   ", true,
       "The second question and answer boxes are not completed."},
  };
  // No row ever stores a password, so each Edit meets the create question again and the helper's
  // "Yes" is always used.
  for (const Case& row : cases) {
    // Load resets the boxes and the red marking left by the previous row.
    page_.Load();
    Edit();
    Type(page_.PW1, row.pw1);
    Type(page_.PW2, row.pw2);
    if (row.pickQuestion1) page_.Q1->setCurrentIndex(1);
    Type(page_.A1, row.a1);
    page_.Q2->setCurrentIndex(1);
    Type(page_.A2, row.a2);
    // Exactly one box per row: e.g. "blank first answer" types "pw" and "PW", which match ignoring
    // case, so only the whitespace answer is reported; an answer of spaces counts as blank.
    EXPECT_EQ(Save({"OK"}), QStringList{row.message}) << row.name;
    EXPECT_FALSE(HasPassword()) << row.name;
    EXPECT_EQ(page_.ApplyPWBtn->text(), "Save") << "edit mode stays: " << row.name;
  }
  // After the last row the second answer shows its placeholder as the box's text, in red, not as
  // placeholderText as the "(set)" marking is.
  EXPECT_EQ(page_.A2->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_EQ(page_.A2->text(), kAnswer2Placeholder);
}

// A stored answer belongs to its question: Save takes a changed question only with a new answer.
TEST_F(OptionsPageTest, AChangedQuestionNeedsANewAnswer) {
  Edit();
  Fill("pw", "pw", "Rex", "Blue");
  Save({"OK"});
  // These are the questions that Save stored; the table below changes them against this state.
  const std::string first = GetQuestion1(), second = GetQuestion2();
  struct Case {
    const char* name;
    QComboBox* question;
    QLineEdit* answer;
    int pick;
    const char* typed;  // nullptr: the answer field is left untouched
    const char* message;
    const char *answer1, *answer2;  // what the store then takes
  } const cases[] = {
      {"first changed, answer left", page_.Q1, page_.A1, 2, nullptr,
       "The first question and answer boxes are not completed.", "Rex", "Blue"},
      {"second changed, answer left", page_.Q2, page_.A2, 3, nullptr,
       "The second question and answer boxes are not completed.", "Rex", "Blue"},
      {"first picked again unchanged", page_.Q1, page_.A1, 1, nullptr,
       "Your password settings have been saved.", "Rex", "Blue"},
      {"second changed with a new answer", page_.Q2, page_.A2, 3, "Green",
       "Your password settings have been saved.", "Rex", "Green"},
  };
  for (const Case& row : cases) {
    // Load resets the boxes each row, but a save made in one row stays stored for the next ones.
    page_.Load();
    // A password is stored, so the click enters edit mode without a question.
    page_.ApplyPWBtn->click();
    ASSERT_EQ(page_.ApplyPWBtn->text(), "Save") << row.name;
    const QString before = row.question->currentText();
    row.question->setCurrentIndex(row.pick);
    // Changed is judged by text, so re-picking index 1 (the question already stored) counts as
    // unchanged and keeps the stored answer.
    const bool changed = row.question->currentText() != before;
    // A changed question drops its answer's "(set)" marking, so an untouched answer counts as
    // empty and the save is refused.
    EXPECT_EQ(row.answer->placeholderText(), changed ? kSecretNotSet : kSecretSet) << row.name;
    if (row.question == page_.Q1 && changed)
      testing::Screenshot(&page_, "OptionsPage-question-changed");
    if (row.typed) Type(row.answer, row.typed);
    EXPECT_EQ(Save({"OK"}), QStringList{row.message}) << row.name;
    // A refused save leaves both stored answers as they were; only the last row replaces the
    // second one.
    EXPECT_TRUE(CheckAnswers(row.answer1, row.answer2)) << row.name;
  }
  EXPECT_EQ(GetQuestion1(), first) << "a refused save stores no question";
  // The second question now stored is index 3, from the last row, the only one that typed a new
  // answer.
  EXPECT_EQ(GetQuestion2(), page_.Q2->itemText(3).toStdString());
  EXPECT_NE(GetQuestion2(), second);
}

TEST_F(OptionsPageTest, TypingThePasswordEmptiesTheRetypedOne) {
  Edit();
  Type(page_.PW1, "abc");
  Type(page_.PW2, "abc");
  // Any key in the first password box empties the retyped one, so the retyped password must always
  // be entered last.
  Type(page_.PW1, "d");
  EXPECT_EQ(page_.PW2->text(), "");
}

TEST_F(OptionsPageTest, AnswerPlaceholderGoesOnEnterAndComesBackWhenLeftBlank) {
  Edit();
  // In edit mode the answer box holds its placeholder as real text; focusing it empties the box,
  // and leaving it blank puts the text back.
  EXPECT_EQ(page_.A1->text(), kAnswer1Placeholder);
  Focus(page_.A1);
  EXPECT_EQ(page_.A1->text(), "");
  Focus(page_.A2);
  EXPECT_EQ(page_.A1->text(), kAnswer1Placeholder);
  EXPECT_EQ(page_.A2->text(), "");
}

TEST_F(OptionsPageTest, NoToTheResetQuestionSavesQuestionsWithoutPassword) {
  Edit();
  // Empty password boxes bring up the "No password was entered." question before any save.
  Fill("", "", "rex", "blue");
  // "No" keeps the questions and answers and stores them without a password; the second box
  // confirms the save.
  const QStringList texts = Save({"No", "OK"});
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].startsWith("No password was entered."));
  EXPECT_EQ(texts[1], "Your password settings have been saved.");
  EXPECT_FALSE(HasPassword());
  EXPECT_TRUE(HasAnswer1());
  EXPECT_NE(GetQuestion1(), kQuestion1Placeholder);
}

TEST_F(OptionsPageTest, YesToTheResetQuestionClearsEverything) {
  // Values are stored directly and then loaded, so the page starts from a stored password,
  // question and answer.
  SetPassword("old");
  SetQuestion1("Q one");
  SetAnswer1("a");
  page_.Load();
  page_.ApplyPWBtn->click();
  // Typing and then clearing leaves the password box empty after an edit, which brings up the
  // reset question on Save.
  Type(page_.PW1, "x");
  page_.PW1->clear();
  // "Yes" clears the password, the answer and the question; the second box reports the clearing.
  const QStringList texts = Save({"Yes", "OK"});
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[1].startsWith("All password settings have been cleared."));
  EXPECT_FALSE(HasPassword());
  EXPECT_FALSE(HasAnswer1());
  EXPECT_EQ(GetQuestion1(), kQuestion1Placeholder);
  EXPECT_EQ(page_.ApplyPWBtn->text(), "Edit");
  // With nothing stored the page is back in view mode, and the password box no longer shows
  // "(set)".
  EXPECT_EQ(page_.PW1->placeholderText(), kSecretNotSet);
}

TEST_F(OptionsPageTest, CopyTakesOnlyWhatWasTyped) {
  // Copy checks less than Save: an answer of spaces passes here although Save refuses it.
  struct Case {
    const char* name;
    const char *pw1, *pw2, *a1, *a2;
    bool copied;
  } const cases[] = {
      {"a blank answer passes", "pw", "PW", "a", "  ", true},
      {"no password", "", "", "a", "b", false},
      {"different passwords", "pw", "px", "a", "b", false},
      // Leaving an answer blank puts its placeholder back.
      {"placeholder answer", "pw", "pw", "", "b", false},
  };
  for (const Case& row : cases) {
    page_.Load();
    // Cleared so that a copy from an earlier row cannot be mistaken for one from this row.
    QApplication::clipboard()->clear();
    Edit();
    Fill(row.pw1, row.pw2, row.a1, row.a2);
    // A copy that succeeds ends with a "Done" box, a refused one with an "OK" box that gives the
    // reason.
    ModalAnswers answers({row.copied ? "Done" : "OK"});
    page_.CopyPWBtn->click();
    // The copied lines are separated by "\n\r", and a password typed in both boxes as "pw" and
    // "PW" is copied as first typed.
    EXPECT_EQ(QApplication::clipboard()->text().startsWith("Password: pw\n\rQuestion 1: "),
              row.copied)
        << row.name;
    if (!row.copied) {
      EXPECT_TRUE(answers.Texts().value(0).startsWith(
          "Your password information is not completed correctly."))
          << row.name;
    }
    EXPECT_FALSE(HasPassword()) << "a copy saves nothing: " << row.name;
  }

  // A stored first question and answer with no stored password, so Edit still asks the create
  // question.
  SetAnswer1("stored answer");
  SetQuestion1("Q one");
  page_.Load();
  Edit();
  Type(page_.PW1, "new");
  Type(page_.PW2, "new");
  page_.Q2->setCurrentIndex(1);
  Type(page_.A2, "typed");
  ModalAnswers answers({"Done"});
  page_.CopyPWBtn->click();
  // The stored answer is copied as "(set)" since only its hash exists, while the typed second
  // answer is copied as typed.
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Password: new\n\rQuestion 1: Q one\n\rAnswer 1: (set)\n\rQuestion 2: " +
                page_.Q2->currentText() + "\n\rAnswer 2: typed\n\r");
}

TEST_F(OptionsPageTest, UninstallRunsTheUninstallerOnlyWhenPresent) {
  {
    // Without the uninstaller file, "Yes" to the uninstall question leads to a second box saying
    // its data files were not found.
    ModalAnswers answers({"Yes", "OK"});
    testing::Click(page_.AdvToolButton4);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
    EXPECT_TRUE(answers.Texts()[1].startsWith("Uninstall data files not found."));
  }
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), "10.1.1.1 printer.home\r\n");

  const std::string marker = root_.Path() + "uninstalled";
  root_.WriteFile("opt/morvane/Uninstall", "#!/bin/sh\ntouch '" + marker + "'\n");
  // The permissions are set through UninstallerFile; the throwing overload fails if that path is
  // not the file just written.
  std::filesystem::permissions(OptionsPage::UninstallerFile().toStdString(),
                               std::filesystem::perms::owner_all);
  {
    // "No" to the uninstall question runs nothing, so no marker appears.
    ModalAnswers answers({"No"});
    testing::Click(page_.AdvToolButton4);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  ModalAnswers answers({"Yes"});
  testing::Click(page_.AdvToolButton4);
  // The answers stay armed to the end of the test, while the panel starts the script and the test
  // waits for its marker.
  ASSERT_TRUE(testing::ProcessUntil([&] { return std::filesystem::exists(marker); }));
  EXPECT_FALSE(page_.isVisible()) << "the control panel closes";
  // A run uninstall also changes the hosts file.
  EXPECT_NE(platform::testing::ReadFile(HostsFileName()), "10.1.1.1 printer.home\r\n");
}

TEST_F(OptionsPageTest, SupportLinks) {
  page_.SetWebSite("www.kelderan.example/");
  {
    ModalAnswers answers({"OK"});
    // With no PKEXEC_UID set, a plain click ends in a box that names the support address rather
    // than opening it.
    testing::Click(page_.Label5);
    ASSERT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
    EXPECT_TRUE(answers.Texts()[0].contains("which desktop user"))
        << answers.Texts()[0].toStdString();
    EXPECT_TRUE(answers.Texts()[0].endsWith("http://www.kelderan.example/support/"));
  }
  ::setenv("PKEXEC_UID", "0", 1);
  EXPECT_FALSE(OrdinaryDesktopUser()) << "root is never the desktop user";
  ::unsetenv("PKEXEC_UID");

  const std::string marker = root_.Path() + "helper-started";
  root_.WriteFile("opt/morvane/QVHelp", "#!/bin/sh\ntouch '" + marker + "'\n");
  std::filesystem::permissions(OptionsPage::SupportHelperFile().toStdString(),
                               std::filesystem::perms::owner_all);
  testing::Click(page_.Label5, Qt::ShiftModifier);
  EXPECT_TRUE(testing::ProcessUntil([&] { return std::filesystem::exists(marker); }));
}

// The web pages open as the desktop user, and an opener that fails is reported as a failure.
TEST_F(OptionsPageTest, PagesOpenAsTheDesktopUserAndAFailedOpenerIsReported) {
  namespace fs = std::filesystem;
  // Others need search permission on the root so the desktop user can reach out/ and bin/ below
  // it.
  fs::permissions(root_.Path(), fs::perms::owner_all | fs::perms::others_exec);
  // The desktop user is the passwd entry with uid 1234, the value PKEXEC_UID names below.
  root_.WriteFile("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1234:1234:Alice:" +
                                    root_.Path() + "home/alice:/bin/sh\n");
  ::setenv("PKEXEC_UID", "1234", 1);
  const std::string out = root_.Path() + "out/", bin = root_.Path() + "bin/",
                    none = root_.Path() + "none/";
  for (const std::string& folder : {out, bin, none}) {
    fs::create_directories(folder);
    // Full permissions let the desktop user write in out/ and run files from bin/.
    fs::permissions(folder, fs::perms::all);
  }
  // Saved so PATH can be put back after each call that needs a test path.
  const std::string path = std::getenv("PATH");
  struct Case {
    const char* name;
    const char* opener;  // the body of bin/xdg-open; nullptr: there is none on the path
    bool opened;
  } const cases[] = {
      {"opener succeeds", "/usr/bin/id -u > '%s'uid; echo \"$1\" > '%s'page; exit 0", true},
      {"opener fails", "exit 4", false},
      {"no opener", nullptr, false},
  };
  for (const Case& row : cases) {
    // Each row starts without an opener from the previous row; removing a missing file does not
    // throw.
    fs::remove(bin + "xdg-open");
    if (row.opener) {
      QString body = QString::fromLatin1(row.opener);
      body.replace("%s", QString::fromStdString(out));
      root_.WriteFile("bin/xdg-open", "#!/bin/sh\n" + body.toStdString() + "\n");
      fs::permissions(bin + "xdg-open",
                      fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    ::setenv("PATH", (row.opener ? bin : none).c_str(), 1);
    std::optional<bool> opened;
    // The result comes in the callback, so the test processes events until it has a value.
    OpenAsDesktopUser("http://www.kelderan.example/", &page_, [&](bool ok) { opened = ok; });
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(testing::ProcessUntil([&] { return opened.has_value(); })) << row.name;
    EXPECT_EQ(*opened, row.opened) << row.name;
  }
  // Only the first row writes these files; uid 1234 shows the opener ran as the desktop user, not
  // as the panel's user.
  EXPECT_EQ(platform::testing::ReadFile(out + "uid"), "1234\n") << "run as the desktop user";
  // The address is written with echo, which adds the newline.
  EXPECT_EQ(platform::testing::ReadFile(out + "page"), "http://www.kelderan.example/\n");

  // The web-site link says so when the page did not open.
  page_.SetWebSite("www.kelderan.example");
  ::setenv("PATH", none.c_str(), 1);
  ModalAnswers answers({"OK"});
  testing::Click(page_.Label7);
  EXPECT_TRUE(testing::ProcessUntil([&] { return answers.AllAnswered(); }));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(answers.Texts(), QStringList{"Morvane could not open http://www.kelderan.example"});

  // While the page stays open, nothing of the panel's is held for it: not a copy of its
  // single-instance lock above all, which kept every later start out.
  const std::string lockFile = root_.Path() + "instance.lock";
  // An exclusive flock on a file opened with O_CLOEXEC stands in for the panel's single-instance
  // lock.
  const int lock = ::open(lockFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // This opener keeps running for 3 seconds, so it is still alive when the lock is tested.
  root_.WriteFile("bin/xdg-open", "#!/bin/sh\n/usr/bin/touch '" + out + "started'\n/bin/sleep 3\n");
  fs::permissions(bin + "xdg-open",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  ::setenv("PATH", bin.c_str(), 1);
  std::optional<bool> stayed;
  OpenAsDesktopUser("http://www.kelderan.example/", &page_, [&](bool ok) { stayed = ok; });
  ::setenv("PATH", path.c_str(), 1);
  // Waiting for the start marker makes sure the opener runs before the test lets go of its lock.
  ASSERT_TRUE(testing::ProcessUntil([&] { return fs::exists(out + "started"); }));
  ::close(lock);
  const int again = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  // A flock belongs to the open file description, so a descriptor the opener inherited would keep
  // the lock after close and make this second lock fail.
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "a copy of the lock outlives the panel";
  ::close(again);
  // The callback comes only when the opener exits, about 3 seconds after it started.
  EXPECT_TRUE(testing::ProcessUntil([&] { return stayed.has_value(); }));
  ::unsetenv("PKEXEC_UID");
}

}  // namespace
}  // namespace morvane
