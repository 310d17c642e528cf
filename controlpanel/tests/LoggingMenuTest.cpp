// The logging menu: today's logs in the read-only viewer, the clean-up settings, "Log Only Blocks
// and Alerts", the remote log host and the log folders that the browsing stays inside; the
// update service, started from its command line, doing the clean-up the dialog set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QListView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "controlpanel/dialogs/CleanupDialog.h"
#include "controlpanel/dialogs/IPDlg.h"
#include "controlpanel/dialogs/LogFolderDialog.h"
#include "controlpanel/dialogs/LogViewer.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/IPv4Edit.h"
#include "controlpanel/window/LogMenu.h"
#include "foundation/QVFolderStuff.h"
#include "foundation/QVPWStuf.h"
#include "foundation/RegFun.h"
#include "foundation/SettingsKey.h"
#include "platform/Clock.h"
#include "platform/testing/LocalTime.h"
#include "platform/testing/RunProgram.h"
#include "platform/testing/ServiceCleanup.h"
#include "platform/testing/ServiceProgram.h"
#include "platform/testing/TempRoot.h"
#include "platform/testing/WaitUntil.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::ModalAnswers;

// The exact text of the box put up when today's log does not exist; the first test compares the
// box's text with it.
constexpr const char* kNoActivity = "There has been no activity recorded today.";

// Each test gets a private root and a pinned clock; window_ is declared before menu_, so the
// window exists when the menu is built with it as parent and outlives the menu at destruction.
class LoggingMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StartPrivateMachine points settings and folders at root_, so every file and setting the
    // tests touch stays inside the temporary tree.
    testing::StartPrivateMachine(root_);
    // Pinned to ten seconds past midnight, so today's file name is fixed and the previous day's
    // log cannot pass for today's.
    platform::Clock::SetNow(platform::testing::LocalTime(2026, 3, 5, 0, 0, 10));
  }
  // Restored so the pinned time does not carry into later tests.
  void TearDown() override { platform::Clock::Reset(); }
  // The fallback's type chooses the reader.
  static Variant Stored(const char* name, const Variant& fallback = Variant("<none>")) {
    return ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, fallback);
  }
  static void Store(const char* name, const Variant& value) {
    WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath(), name, value);
  }
  // Answers the Remote Logging dialog with the address typed into its field.
  static void AnswerIPDlg(const QString& address, const char* button) {
    // Parentless timer that deletes itself once it has answered; it is started before the dialog
    // opens because the call that opens it blocks in the dialog's own loop, where only the timer's
    // ticks still run.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, address, button] {
      auto* dialog = qobject_cast<TIPDlg*>(QApplication::activeModalWidget());
      // Ticks before the dialog is up do nothing, and the timer keeps polling every 20 ms.
      if (dialog == nullptr) return;
      dialog->IPBox->setText(address);
      // button is an object name such as "OKBtn" or "CancelBtn", looked up with findChild.
      dialog->findChild<QPushButton*>(button)->click();
      // deleteLater rather than delete, since this lambda runs inside the timer's own timeout.
      timer->deleteLater();
    });
    timer->start();
  }

  platform::testing::TempRoot root_;
  QWidget window_;
  TLogMenu menu_{&window_};
};

TEST_F(LoggingMenuTest, TodaysLogsOpenInTheViewerOrSayThereIsNone) {
  // The previous day's log is present so the clicks prove it is not taken for today's; substr
  // strips the root prefix because WriteFile takes paths relative to root_.
  root_.WriteFile(ActivityLogDir.Get().substr(root_.Path().size()) + "QV20260304.txt", "old\r\n");
  // Member-function pointers send both menu entries through the same no-log check.
  struct Case {
    const char* name;
    void (TLogMenu::*click)();
  } const cases[] = {{"activity log just after midnight", &TLogMenu::ViewCurrentLogFile1Click},
                     {"search log", &TLogMenu::ViewCurrentSearchLogFile1Click}};
  for (const Case& row : cases) {
    // ModalAnswers clicks OK on the box and records its text; had the viewer opened instead, Texts
    // would be empty and Viewer non-null.
    ModalAnswers answers({"OK"});
    (menu_.*row.click)();
    EXPECT_EQ(answers.Texts(), QStringList{kNoActivity}) << row.name;
    EXPECT_EQ(menu_.Viewer(), nullptr) << row.name;
  }
  // TodaysLog builds the name from the pinned clock: the folder, then "QV", the year, month and
  // day, then ".txt".
  EXPECT_EQ(TLogMenu::TodaysLog(ActivityLogDir.Get()).toStdString(),
            ActivityLogDir.Get() + "QV20260305.txt");
  // Asking for the name must not create the file, or the next click would open an empty viewer
  // instead of the box.
  EXPECT_FALSE(std::filesystem::exists(TLogMenu::TodaysLog(ActivityLogDir.Get()).toStdString()))
      << "nothing is created";

  // Today's file now exists, so the same click opens the viewer rather than the box.
  root_.WriteFile(ActivityLogDir.Get().substr(root_.Path().size()) + "QV20260305.txt",
                  "00:00:05 - (ALICE) Access: site.test\r\n00:00:07 - BLOCKED: bad.test\r\n");
  menu_.ViewCurrentLogFile1Click();
  ASSERT_NE(menu_.Viewer(), nullptr);
  EXPECT_TRUE(menu_.Viewer()->isVisible());
  EXPECT_TRUE(menu_.Viewer()->Memo->isReadOnly());
  EXPECT_TRUE(menu_.Viewer()->Memo->toPlainText().contains("BLOCKED: bad.test"));
  testing::Screenshot(menu_.Viewer(), "LogViewer");
}

// Done with nothing changed still writes: clean-up off and 180 days for both CUD1 and CUD2, stored
// scrambled.
TEST_F(LoggingMenuTest, CleanupDialogStoresOnDoneOnly) {
  {
    ModalAnswers answers({"ExitBtn"});
    menu_.AutoLogFileCleanup1->trigger();
  }
  // The fallback true makes a missing CUOK fail here, so this proves Done wrote false.
  EXPECT_FALSE(Stored("CUOK", Variant(true)).AsBoolean());
  EXPECT_EQ(DecodeScrambledInt(Stored("CUD1").AsString()), 180);
  EXPECT_EQ(DecodeScrambledInt(Stored("CUD2").AsString()), 180);

  // Each row stores a CUD1 value and names the days the dialog must show: a malformed value falls
  // back to 10 and 900 is held to the spin box's top of 400.
  struct Case {
    const char* name;
    std::string cud1;
    int shown;
  } const cases[] = {
      {"stored days", EncodeScrambledInt(30), 30},
      {"malformed", "not a number", 10},
      {"above the range", EncodeScrambledInt(900), 400},
  };
  for (const Case& row : cases) {
    Store("CUD1", Variant(row.cud1));
    int shown = -2;
    // Parented to window_ so it is freed with the window; it is stopped, not deleted, after
    // answering.
    auto* timer = new QTimer(&window_);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
      auto* open = qobject_cast<TCleanupDlg*>(QApplication::activeModalWidget());
      if (open == nullptr) return;
      // Read before anything changes, so shown is what the dialog loaded from CUD1; it stays -2 if
      // the dialog never opened.
      shown = open->CleanupDays->value();
      open->CleanUp->setChecked(true);
      open->CleanupDays->setValue(200);
      // After checking the box and setting 200, this button closes without storing: CUD1 must
      // still hold the row's value and CUOK stay false.
      open->AdvToolButton1->click();
      timer->stop();
    });
    timer->start(20);
    // Run blocks in the dialog's modal loop; the timer above is what closes it.
    TCleanupDlg::Run(&window_);
    EXPECT_EQ(shown, row.shown) << row.name;
    EXPECT_EQ(Stored("CUD1").AsString(), row.cud1) << "Cancel writes nothing: " << row.name;
    EXPECT_FALSE(Stored("CUOK", Variant(true)).AsBoolean()) << row.name;
  }

  // Shown without Run, for the picture only, so nothing is stored.
  TCleanupDlg dialog;
  dialog.CleanUp->setChecked(true);
  dialog.CleanupDays->setValue(90);
  dialog.show();
  testing::Screenshot(&dialog, "CleanupDlg");
}

TEST_F(LoggingMenuTest, LogOnlyBlocksAndAlertsFollowsItsCheckMark) {
  // Unchecked while LOGALL is absent.
  EXPECT_FALSE(menu_.LogOnlyBlocksandAlerts1->isChecked());
  // Each trigger toggles the mark and writes it to LOGALL; each fallback is the opposite of the
  // expected value, so a missing value fails.
  menu_.LogOnlyBlocksandAlerts1->trigger();
  EXPECT_TRUE(Stored("LOGALL", Variant(false)).AsBoolean());
  menu_.LogOnlyBlocksandAlerts1->trigger();
  EXPECT_FALSE(Stored("LOGALL", Variant(true)).AsBoolean());
  Store("LOGALL", Variant(true));
  // A fresh menu reads LOGALL when built, so its mark follows the stored value.
  EXPECT_TRUE(TLogMenu(&window_).LogOnlyBlocksandAlerts1->isChecked());
}

TEST_F(LoggingMenuTest, RemoteLoggingStoresOnlyANewAddress) {
  int restarts = 0;
  // Counts calls to the hook the menu runs when the restart question is answered Yes.
  menu_.RestartFilter = [&] { ++restarts; };
  // Rows run in order on shared stored state: "same again" finds the address the row before
  // stored, so nothing is asked; the unchanged default, an emptied field and Cancel store nothing.
  struct Case {
    const char* name;
    const char* typed;
    const char* button;
    QStringList questions;  // answered in turn
    std::string stored;     // LHost afterwards, decoded; "" for none stored
    int restarts;
  } const cases[] = {
      {"unchanged default", "127.0.0.1", "OKBtn", {}, "", 0},
      {"emptied field", "", "OKBtn", {}, "", 0},
      {"cancelled", "10.250.0.9", "CancelBtn", {}, "", 0},
      {"new address, no restart", "10.250.0.9", "OKBtn", {"No"}, "10.250.0.9", 0},
      {"same again", "10.250.0.9", "OKBtn", {}, "10.250.0.9", 0},
      {"another, restart", "10.250.0.10", "OKBtn", {"Yes"}, "10.250.0.10", 1},
  };
  for (const Case& row : cases) {
    // Armed before the click, because the menu's call blocks in the dialog while the timer types
    // and presses.
    AnswerIPDlg(row.typed, row.button);
    ModalAnswers answers(row.questions);
    menu_.LogtoRemoteComputer1Click();
    EXPECT_TRUE(answers.AllAnswered()) << row.name;
    const std::string stored = Stored("LHost").AsString();
    EXPECT_EQ(stored == "<none>" ? "" : DecodeBase64(stored), row.stored) << row.name;
    EXPECT_EQ(restarts, row.restarts) << row.name;
  }

  TIPDlg dialog;
  dialog.IPBox->SetAddress("10.250.0.10");
  dialog.show();
  testing::Screenshot(&dialog, "IPDlg");
  // SpeedButton4 puts back kDefaultLogHost.
  dialog.SpeedButton4->click();
  EXPECT_EQ(dialog.IPBox->Address(), kDefaultLogHost);
  // Text that is no address leaves Address reading 0.0.0.0.
  dialog.IPBox->SetAddress("not.an.address");
  EXPECT_EQ(dialog.IPBox->Address(), "0.0.0.0");
}

// A typed address is kept as typed: one that is no address is refused at OK, never turned into
// another address by dropping the key that spoilt it.
TEST_F(LoggingMenuTest, TypedAddressesAreTakenWholeOrRefused) {
  // Out-of-range octets, five or three parts, a leading zero and an empty part are each refused;
  // in-range four-part addresses, including both extremes, pass.
  struct Case {
    const char* typed;
    bool accepted;
  } const cases[] = {
      {"300.1.2.3", false},   {"1.2.3.256", false},       {"1000.1.2.3", false},
      {"1.2.3.4.5", false},   {"010.1.1.1", false},       {"1.2.3", false},
      {"1..2.3", false},      {"10.250.0.10", true},      {"255.255.255.255", true},
      {"0.0.0.0", true},
  };
  for (const Case& row : cases) {
    TIPDlg dialog(&window_);
    dialog.show();
    QTest::keyClicks(dialog.IPBox, row.typed);
    // The field keeps every key, so a refused address is shown exactly as typed, not trimmed into
    // a valid one.
    EXPECT_EQ(dialog.IPBox->text(), row.typed) << "kept as typed";
    // A refused address brings up one box to answer with OK; an accepted one brings up none.
    ModalAnswers answers(row.accepted ? QStringList{} : QStringList{"OK"});
    dialog.OKBtn->click();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, row.accepted) << row.typed;
    EXPECT_EQ(answers.Texts(), row.accepted ? QStringList{}
                                            : QStringList{"Please enter a valid IP address."})
        << row.typed;
    if (std::string(row.typed) == "300.1.2.3") testing::Screenshot(&dialog, "RemoteLogging-refused");
  }
}

// The rows show InsideFolder judging where a path leads, not its text: dot-dot segments that stay
// inside pass, while ones that climb out and links that point out fail.
TEST_F(LoggingMenuTest, InsideFolderResolvesLinksAndDotDot) {
  const std::string logs = LogsDir.Get();
  root_.WriteFile(logs.substr(root_.Path().size()) + "Activity/QV20260305.txt", "x");
  root_.WriteFile("etc/shadow", "secret");
  // link.txt sits in the log folder but points at a file outside it.
  std::filesystem::create_symlink(root_.Path() + "etc/shadow", logs + "link.txt");
  const QString folder = QString::fromStdString(logs);
  // A path that does not exist counts as outside too, as missing.txt shows.
  struct Case {
    std::string path;
    bool inside;
  } const cases[] = {
      {logs + "Activity/QV20260305.txt", true},
      {logs + "Activity/../Activity/QV20260305.txt", true},
      {logs + "../../../../etc/shadow", false},
      {logs + "link.txt", false},
      {root_.Path() + "etc/shadow", false},
      {logs + "missing.txt", false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(TLogFolderDialog::InsideFolder(QString::fromStdString(row.path), folder), row.inside)
        << row.path;
  }
}

// Every way of moving the browsing dialog leaves it in the log folder, listing nothing else, and
// it makes, renames and deletes nothing: the control panel runs as root.
TEST_F(LoggingMenuTest, BrowsingStaysInsideTheLogFoldersAndChangesNothing) {
  const std::string logs = LogsDir.Get();
  const QString folder = QString::fromStdString(logs);
  root_.WriteFile(logs.substr(root_.Path().size()) + "Activity/QV20260305.txt", "x");
  root_.WriteFile("secret/shadow", "root:$6$hash");
  const std::string secret = root_.Path() + "secret";
  // Owner-only permissions, like a folder only root can read.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_all);
  // Two links in the log folder, one to the outside folder and one to a file in it; neither may be
  // listed or entered.
  std::filesystem::create_symlink(secret, logs + "elsewhere");
  std::filesystem::create_symlink(secret + "/shadow", logs + "shadow.txt");

  TLogFolderDialog dialog(folder, &window_);
  dialog.show();
  auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
  auto* list = dialog.findChild<QListView*>("listView");
  auto* files = dialog.findChild<QFileSystemModel*>();
  // These are the object names of the parts of Qt's widget-based file dialog.
  ASSERT_TRUE(name && list && files);
  // The paths the list shows, once the folder it shows has been read.
  auto listed = [&] {
    QStringList paths;
    // Rows under the list's root index are the entries of the folder shown; each is mapped through
    // the dialog's proxy model back to the file-system model to get its path.
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
      const QModelIndex shown = list->model()->index(row, 0, list->rootIndex());
      paths << files->filePath(dialog.proxyModel()->mapToSource(shown));
    }
    return paths;
  };
  auto inLogs = [&] {
    // True only once the Activity entry is listed too, because the file-system model fills its
    // rows in asynchronously.
    return TLogFolderDialog::InsideFolder(dialog.directory().path(), folder) &&
           listed().contains(folder + "Activity");
  };
  // ProcessUntil runs the event loop until the check holds or its time runs out.
  ASSERT_TRUE(testing::ProcessUntil(inLogs));
  EXPECT_FALSE(listed().contains(folder + "elsewhere")) << "a link out is not shown";
  EXPECT_FALSE(listed().contains(folder + "shadow.txt"));

  auto typed = [&](const std::string& path) {
    // path is captured by value because the returned lambda outlives the call to typed.
    return [&, path] {
      name->setText(QString::fromStdString(path));
      QTest::keyClick(name, Qt::Key_Return);
    };
  };
  // Each attempt tries one way out: typed absolute paths, dot-dot forms, links, an environment
  // variable, and the Up, Back and top-of-list controls.
  struct Attempt {
    const char* name;
    std::function<void()> act;
  } const attempts[] = {
      {"typed /etc/", typed("/etc/")},
      {"typed root-only folder", typed(secret + "/")},
      {"typed file outside", typed(secret + "/shadow")},
      {"typed ..", typed("..")},
      {"typed ../", typed("../")},
      {"typed .. inside a path", typed(logs + "Activity/../../../../secret/")},
      {"typed link out", typed(logs + "elsewhere/")},
      {"typed link to a file out", typed(logs + "shadow.txt")},
      {"typed environment variable", typed("$HOME")},
      {"Up button", [&] { dialog.findChild<QToolButton*>("toParentButton")->click(); }},
      {"Back button", [&] { dialog.findChild<QToolButton*>("backButton")->click(); }},
      {"folder list's top", [&] {
         auto* lookIn = dialog.findChild<QComboBox*>("lookInCombo");
         lookIn->setCurrentIndex(lookIn->count() - 1);
         // setCurrentIndex emits no activated signal, so it is emitted by hand to act like a
         // user's pick.
         emit lookIn->activated(lookIn->count() - 1);
       }},
  };
  {
  // Any box the dialog puts up (a file it cannot find, say) is answered and counted.
  ModalAnswers boxes(QStringList(std::size(attempts), "OK"));
  // One OK per attempt is on offer, so no box can stall the loop; the check after the loop expects
  // none of them used.
  for (const Attempt& attempt : attempts) {
    attempt.act();
    QCoreApplication::processEvents();
    EXPECT_TRUE(testing::ProcessUntil(inLogs)) << attempt.name << ": " << dialog.directory().path().toStdString();
    // Still visible means no attempt was accepted as a pick, which would have closed the dialog.
    EXPECT_TRUE(dialog.isVisible()) << attempt.name << ": nothing outside is picked";
    for (const QString& path : listed()) {
      EXPECT_TRUE(TLogFolderDialog::InsideFolder(path, folder)) << attempt.name << ": " << path.toStdString();
    }
  }

  EXPECT_EQ(boxes.Texts(), QStringList{}) << "nothing outside is even looked for";
  }

  // The completer reads through the same filter.
  struct Completion {
    std::string prefix;
    bool completes;
  } const completions[] = {
      {logs + "Act", true}, {secret + "/", false}, {"/etc/pass", false}, {logs + "elsewhere/", false},
  };
  QCompleter* completer = name->completer();
  ASSERT_NE(completer, nullptr);
  for (const Completion& row : completions) {
    // section('/', 0, -2) drops the last part, so a prefix ending in "Act" makes the model read
    // the log folder before completing.
    files->fetchMore(files->index(QString::fromStdString(row.prefix).section('/', 0, -2)));
    completer->setCompletionPrefix(QString::fromStdString(row.prefix));
    // A completion that should appear gets up to 20 s for the folder to be read; one that should
    // not gets 500 ms.
    EXPECT_EQ(testing::ProcessUntil([&] { return completer->completionCount() > 0; }, row.completes ? 20000 : 500),
              row.completes)
        << row.prefix;
  }

  // Read-only: no new folder, and neither Delete nor F2 on a selected folder changes it.
  auto tree = [&] {
    // Sorted recursive listing of the log folder, so any new, renamed or removed entry shows as a
    // difference.
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
      paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const std::vector<std::string> before = tree();
  auto* newFolder = dialog.findChild<QToolButton*>("newFolderButton");
  // Disabled, and clicking it anyway must add nothing.
  EXPECT_FALSE(newFolder->isEnabled());
  newFolder->click();
  name->clear();
  list->setCurrentIndex(dialog.proxyModel()->mapFromSource(files->index(folder + "Activity")));
  list->setFocus();
  // Delete, then F2 and a typed name with Return into whatever has focus: if renaming were
  // allowed, this would commit "renamed".
  QTest::keyClick(list, Qt::Key_Delete);
  QTest::keyClick(list, Qt::Key_F2);
  QTest::keyClicks(QApplication::focusWidget(), "renamed");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(tree(), before);
  // Put back in the log folder before the picture.
  dialog.setDirectory(folder);
  ASSERT_TRUE(testing::ProcessUntil(inLogs));
  testing::Screenshot(&dialog, "BrowseLogFolders");
  dialog.reject();

  // A log picked from the menu's dialog opens in the viewer.
  QTimer::singleShot(0, [&] {
    // Runs from a zero-delay shot once the menu's dialog is modal; ASSERT_NE here only leaves the
    // lambda.
    auto* open = qobject_cast<TLogFolderDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    auto* edit = open->findChild<QLineEdit*>("fileNameEdit");
    edit->setText(folder + "Activity/QV20260305.txt");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  // Blocks until the typed log is accepted; the viewer then holds that file's text.
  menu_.BrowseLogFileFolder1Click();
  ASSERT_NE(menu_.Viewer(), nullptr);
  EXPECT_EQ(menu_.Viewer()->Memo->toPlainText(), "x");
}

// The clean-up the dialog sets is done by the update service, started from its command line,
// on its first pass: the activity logs last written longer ago than the days chosen go.
TEST_F(LoggingMenuTest, TheUpdateServicesPassCleansUpAsTheDialogSet) {
  platform::testing::ServiceCleanup cleanup;
  for (const char* program : {"talvousv", "talvosup"}) {
    // Both programs are copied into the private program folder so the service runs from AppDir.
    std::filesystem::copy_file(platform::testing::ProgramPath(program), AppDir.Get() + program);
  }
  root_.WriteFile("opt/morvane/#QV.txt", "");
  Store("UDS", Variant("127.0.0.1"));  // no update server: the pass's fetches fail at once
  const std::string activity = ActivityLogDir.Get().substr(root_.Path().size());
  root_.WriteFile(activity + "QV-200-days.txt", "old\r\n");
  root_.WriteFile(activity + "QV-10-days.txt", "recent\r\n");
  // Sets both access and modification times, counted back from the system clock rather than
  // platform::Clock.
  const auto daysAgo = [&](const char* name, int days) {
    const auto then = std::chrono::system_clock::now() - std::chrono::days(days);
    const timespec at{std::chrono::system_clock::to_time_t(then), 0};
    const timespec times[2] = {at, at};
    return utimensat(AT_FDCWD, (ActivityLogDir.Get() + name).c_str(), times, 0) == 0;
  };
  // 200 days is past the dialog's 180 and 10 is within it, so exactly one file should go.
  ASSERT_TRUE(daysAgo("QV-200-days.txt", 200));
  ASSERT_TRUE(daysAgo("QV-10-days.txt", 10));

  // Done with clean-up on at the 180 days the dialog offers.
  auto* timer = new QTimer(&window_);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    auto* open = qobject_cast<TCleanupDlg*>(QApplication::activeModalWidget());
    if (open == nullptr) return;
    open->CleanUp->setChecked(true);
    open->ExitBtn->click();
    timer->stop();
  });
  timer->start(20);
  menu_.AutoLogFileCleanup1->trigger();
  // Done with the box checked stores CUOK true.
  ASSERT_TRUE(Stored("CUOK", Variant(false)).AsBoolean());

  const platform::testing::ServiceProgram updater{AppDir.Get() + "talvousv", "TALVOUSV"};
  // /install then /start, each expected to exit 0.
  ASSERT_EQ(updater.Run({"/install", "/start"}).exitCode, 0);
  EXPECT_TRUE(platform::testing::WaitUntil(
      [&] { return !std::filesystem::exists(ActivityLogDir.Get() + "QV-200-days.txt"); }, 60s))
      << "the first pass comes 15 s after the start";
  // The recent log is left with its contents unchanged.
  EXPECT_EQ(platform::testing::ReadFile(ActivityLogDir.Get() + "QV-10-days.txt"), "recent\r\n");
  // Stopped and uninstalled so no service is left running.
  EXPECT_EQ(updater.Run({"/stop", "/uninstall"}).exitCode, 0);
}

}  // namespace
}  // namespace morvane
