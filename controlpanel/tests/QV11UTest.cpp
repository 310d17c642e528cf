// The main window's frame: its pages, the labels read from stored values, the guard against
// leaving unsaved edits, and the pace of its three timers as the application changes state.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>

#include "controlpanel/diagnostic/uTALVO.h"
#include "controlpanel/pages/AccessTimesPage.h"
#include "controlpanel/pages/CountriesPage.h"
#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/pages/OptionsPage.h"
#include "controlpanel/pages/UserDefinedPage.h"
#include "controlpanel/system/LatestVersion.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"
#include "controlpanel/window/WindowTimer.h"
#include "platform/Clock.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::ModalAnswers;

class MainWindowTest : public testing::MainWindowFixture {
 protected:
  // Clicking the tab's centre, as a user would, makes the switch pass through the window's
  // unsaved-edits guard.
  void SwitchTo(QWidget* page) {
    QTabBar* bar = Form().Pager1->tabBar();
    testing::Click(bar, bar->tabRect(Form().Pager1->indexOf(page)).center());
    QApplication::processEvents();
  }
  // Moves the program's clock and lets the timers see it.
  void Advance(std::chrono::milliseconds by) {
    platform::Clock::Advance(by);
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Label assumes a QLabel of that name exists; findChild returns null otherwise.
  QString Label(const char* name) { return Form().findChild<QLabel*>(name)->text(); }
};

TEST_F(MainWindowTest, PagesInTheirOrder) {
  TForm1& form = Form();
  EXPECT_EQ(form.size(), QSize(678, 599));
  const std::vector<std::pair<QString, QString>> pages = {
      {"MainPage", "Main"},    {"FiltersPage", "Content Filters"}, {"AllowedPage", "User Defined"},
      {"CCPage", "Countries"}, {"AdvOfficePage2", "Access Times"}, {"PWPage", "Options"}};
  // Six pages in this order; the loop below checks each object name and tab text by index.
  ASSERT_EQ(form.Pager1->count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(form.Pager1->widget(i)->objectName(), pages[i].first);
    EXPECT_EQ(form.Pager1->tabText(i), pages[i].second);
  }
  EXPECT_EQ(form.findChild<QPushButton*>("ExitBtn")->text(), "Done");
  // The service button shows this until the first status tick replaces it.
  EXPECT_EQ(form.ServiceBtn->text(), "Checking Status...");
  form.show();
  testing::Screenshot(&form, "main-window");
  for (QWidget* page : std::initializer_list<QWidget*>{form.FiltersPage, form.AllowedPage,
                                                      form.CCPage, form.AdvOfficePage2,
                                                      form.PWPage}) {
    SwitchTo(page);
    testing::Screenshot(&form, "main-window-" + page->objectName());
  }
}

TEST_F(MainWindowTest, StatisticsAndStampsComeFromStoredValues) {
  // The two counters are stored scrambled; the filter-update count is stored as a plain integer.
  Store("STA", Variant(EncodeScrambledInt(1234)));
  Store("STB", Variant(EncodeScrambledInt(56)));
  Store("LUNUM", Variant(7));
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\UPF", "QV",
                  Variant("12/01/2026 04:00:00"));
  // 168 characters, 24 zeros then 144 ones, which the time grid must take over unchanged.
  const std::string schedule = std::string(24, '0') + std::string(144, '1');
  Store("MSTTM", Variant(schedule));
  platform::Clock::SetNow(platform::Clock::Now());
  TForm1& form = Form();
  form.show();
  EXPECT_EQ(Label("AllowedLbl"), "1234");
  EXPECT_EQ(Label("BlockedLbl"), "56");
  EXPECT_EQ(Label("StatusLabel"), "12/01/2026 04:00:00");
  // DeltaLabel shows "Never" while its stamp is not stored; the value written below replaces it.
  EXPECT_EQ(Label("DeltaLabel"), "Never");
  EXPECT_EQ(Label("FiltersUpdated"), "7");
  EXPECT_EQ(Label("CPLabel"), QString::fromStdString(ControlPanelVersion()));
  EXPECT_EQ(Label("ContentLbl"), "Not found");
  EXPECT_EQ(form.AdvOfficePage2->TimeGrid->Data().GetAsString(), schedule);
  EXPECT_EQ(Stored("CANSTA", Variant(false)).AsBoolean(), true);
  EXPECT_EQ(form.pos(), QPoint(100, 100));
  testing::Screenshot(&form, "main-window-statistics");

  // The counters and stamps are read again every 10 seconds; a malformed counter shows -1.
  Store("STA", Variant("not a counter"));
  Store("STB", Variant(EncodeScrambledInt(57)));
  WriteRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\UPC", "QV", Variant("yesterday"));
  // At 9 seconds no refresh has run, so the old counter stays; the next second reaches the
  // 10-second refresh.
  Advance(9s);
  EXPECT_EQ(Label("BlockedLbl"), "56");
  Advance(1s);
  // "not a counter" cannot be read as a counter, so AllowedLbl shows -1.
  EXPECT_EQ(Label("AllowedLbl"), "-1");
  EXPECT_EQ(Label("BlockedLbl"), "57");
  EXPECT_EQ(Label("DeltaLabel"), "yesterday");
}

TEST_F(MainWindowTest, TheDiagnosticWindowShowsAtStartWithTheSwitchFileAndOnShiftClick) {
  TDevForm devForm(0);
  TForm1& form = Form();
  // The window is told about this form only for this test; the pointer is reset before the form
  // goes out of scope.
  form.DevForm = &devForm;
  form.show();
  EXPECT_FALSE(devForm.isVisible()) << "no switch file";
  testing::Click(form.Label29);
  // A click without Shift must not show the diagnostic form.
  QApplication::processEvents();
  EXPECT_FALSE(devForm.isVisible()) << "a click without Shift";
  testing::Click(form.Label29, Qt::ShiftModifier);
  EXPECT_TRUE(testing::ProcessUntil([&] { return devForm.isVisible(); }));
  devForm.hide();
  form.hide();

  // WriteFile takes paths under the root, so the root prefix is cut from CfgDir before the switch
  // file is written.
  root_.WriteFile(CfgDir.Get().substr(root_.Path().size()) + "logdebug.dat", "");
  form.show();
  // With the switch file present, showing the window also shows the diagnostic form.
  EXPECT_TRUE(devForm.isVisible());
  form.hide();
  // Reset because the window outlives this test's local form and would otherwise keep a dangling
  // pointer.
  form.DevForm = nullptr;
}

TEST_F(MainWindowTest, ClosingWritesTheWindowsStateBack) {
  TForm1& form = Form();
  form.show();
  form.AdvOfficePage2->TimeGrid->Data().SetCell(1, 3, false);
  form.move(140, 160);
  form.close();
  EXPECT_FALSE(form.isVisible());
  // The stored schedule is 168 characters long and the expected value has only its fourth
  // character cleared by the edited cell.
  EXPECT_EQ(Stored("MSTTM").AsString(), "111" + std::string("0") + std::string(164, '1'));
  EXPECT_EQ(ReadRegVariant(HKEY_LOCAL_MACHINE, SettingsKeyPath() + "\\UI", "Left", Variant(0))
                .AsInteger(),
            140);
  EXPECT_EQ(Stored("CANSTB", Variant(true)).AsBoolean(), false);
}

TEST_F(MainWindowTest, UnsavedEditsAreAskedAboutBeforeLeavingAPageOrClosing) {
  TForm1& form = Form();
  form.show();
  SwitchTo(form.PWPage);
  // Edit mode is turned on directly, without the create question that the Edit button asks.
  form.Options->TogglePWEdits(true);
  QTest::keyClicks(form.Options->PW1, "x");
  ASSERT_TRUE(form.Options->PWChanged);
  {
    ModalAnswers answers({"OK"});
    SwitchTo(form.MainPage);
    // The box names the password settings, and "OK" keeps the current page.
    EXPECT_EQ(form.Pager1->currentWidget(), form.PWPage) << "OK keeps the page";
    ASSERT_EQ(answers.Texts().size(), 1);
    EXPECT_TRUE(answers.Texts()[0].startsWith("Your password settings have changed."));
  }
  SwitchTo(form.MainPage);
  EXPECT_EQ(form.Pager1->currentWidget(), form.MainPage) << "the next change passes";

  SwitchTo(form.FiltersPage);
  form.FiltersPage->FiltersChanged = true;
  {
    // "OK" keeps the filters page; "Ignore" at the second attempt lets the switch pass and clears
    // FiltersChanged.
    ModalAnswers answers({"OK", "Ignore"});
    SwitchTo(form.CCPage);
    EXPECT_EQ(form.Pager1->currentWidget(), form.FiltersPage);
    SwitchTo(form.CCPage);
    EXPECT_EQ(form.Pager1->currentWidget(), form.CCPage);
    EXPECT_EQ(answers.Texts().size(), 2);
    EXPECT_FALSE(form.FiltersPage->FiltersChanged);
  }

  form.Options->PWChanged = true;
  form.FiltersPage->FiltersChanged = true;
  {
    // The filter question alone decides.
    ModalAnswers answers({"Ignore", "OK"});
    // The password question comes first and the filter question second; "OK" to the filter one
    // keeps the window open.
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(answers.Texts()[1].startsWith("Your filter settings have changed."));
  }
  {
    // "OK" to the password question does not keep the window open once the filter question is
    // answered with "Ignore".
    ModalAnswers answers({"OK", "Ignore"});
    form.close();
    EXPECT_FALSE(form.isVisible());
  }
}

// The page left stays in front while its question is asked, however the next one was chosen.
TEST_F(MainWindowTest, TheUnsavedQuestionComesBeforeTheNextPageShows) {
  TForm1& form = Form();
  form.show();
  struct Case {
    const char* way;
    std::function<void()> choose;
  };
  const Case cases[] = {
      {"tab click", [&] { SwitchTo(form.CCPage); }},
      {"Ctrl+Tab", [&] { QTest::keyClick(form.Pager1, Qt::Key_Tab, Qt::ControlModifier); }},
  };
  for (const Case& c : cases) {
    form.Pager1->setCurrentWidget(form.FiltersPage);
    form.FiltersPage->FiltersChanged = true;
    QWidget* beneath = nullptr;
    // The timer polls every 10 ms for the modal question and answers it from within, since the
    // switch does not return until the box is closed.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      // The page in front while the box is up is recorded, and neither target page may be visible
      // yet.
      beneath = form.Pager1->currentWidget();
      EXPECT_FALSE(form.AllowedPage->isVisible() || form.CCPage->isVisible()) << c.way;
      testing::Screenshot(&form, "main-window-unsaved-question");
      testing::Screenshot(box, "unsaved-question");
      for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
        // Button texts can carry an '&' mnemonic marker, which is removed before comparing.
        if (button->text().remove('&') == "Ignore") button->click();
      }
    });
    answer.start(10);
    c.choose();
    ASSERT_TRUE(testing::ProcessUntil([&] { return beneath != nullptr; })) << c.way;
    EXPECT_EQ(beneath, form.FiltersPage) << c.way;
    QApplication::processEvents();
    EXPECT_NE(form.Pager1->currentWidget(), form.FiltersPage) << c.way << ": Ignore lets it go";
  }
}

// A disabled Apply button is grey, an enabled one blue, on every page that has one.
TEST_F(MainWindowTest, DisabledApplyButtonsLookDisabled) {
  TForm1& form = Form();
  form.show();
  // The expected text colours of an enabled and a disabled Apply button.
  const QColor blue(2, 91, 145), grey(178, 178, 178);
  struct Case {
    QWidget* page;
    QPushButton* apply;
    std::function<void()> edit;
  };
  const Case cases[] = {
      {form.FiltersPage, form.FiltersPage->FiltersBtn,
       [&] { form.FiltersPage->Categories[3]->click(); }},
      {form.AllowedPage, form.AllowedPage->SaveGoodFilter,
       [&] { form.AllowedPage->GoodSites->setPlainText("example.org"); }},
      {form.AllowedPage, form.AllowedPage->SaveBadFilter,
       [&] { form.AllowedPage->BadSites->setPlainText("example.net"); }},
      {form.CCPage, form.CCPage->btnCCApply,
       [&] { form.CCPage->CountryListBox->item(0)->setCheckState(Qt::Checked); }},
  };
  for (const Case& c : cases) {
    const std::string name = c.apply->objectName().toStdString();
    // The page is brought to the front so its Apply button is shown before its colours are
    // checked.
    form.Pager1->setCurrentWidget(c.page);
    ASSERT_FALSE(c.apply->isEnabled()) << name;
    EXPECT_EQ(c.apply->palette().color(QPalette::Disabled, QPalette::ButtonText), grey) << name;
    testing::Screenshot(&form, QString("apply-disabled-") + c.apply->objectName());
    c.edit();
    ASSERT_TRUE(c.apply->isEnabled()) << name;
    EXPECT_EQ(c.apply->palette().color(QPalette::Active, QPalette::ButtonText), blue) << name;
    // Applying saves the edit and disables the button again, back to grey.
    c.apply->click();
    QApplication::processEvents();
    ASSERT_FALSE(c.apply->isEnabled()) << name;
    EXPECT_EQ(c.apply->palette().color(QPalette::Disabled, QPalette::ButtonText), grey) << name;
  }
}

TEST_F(MainWindowTest, TheStatusTimerFollowsTheApplicationsState) {
  // A loopback address, so the version check reaches no outside server.
  SetVersionFileURL("http://127.0.0.1:9/qv11version.txt");
  platform::Clock::SetNow(platform::Clock::Now());
  TForm1& form = Form();
  form.show();
  form.activateWindow();
  ASSERT_TRUE(testing::ProcessUntil(
      [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
  // An earlier test's window may have left the application active: no change is signalled then.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  // While the application is active the status timer ticks every second, and the version timer is
  // still off.
  EXPECT_EQ(form.Timer2->Interval(), 1000);
  EXPECT_FALSE(form.Timer3->Enabled());
  Advance(1s);
  EXPECT_EQ(form.ServiceBtn->text(), "Content Filter\nInactive");
  EXPECT_TRUE(form.Timer3->Enabled()) << "the first status tick enables the version check";

  // Each call marks the update button "seen"; a status tick rewrites its text, so true means a
  // tick happened since the last call.
  auto polled = [&] {
    const bool changed = form.UpdateBtn->text() != "seen";
    form.UpdateBtn->setText("seen");
    return changed;
  };
  // The first call only sets the mark.
  polled();
  Advance(1s);
  EXPECT_TRUE(polled());

  // The focus leaves the program for another one's window: every 30 seconds. The offscreen
  // platform has no other program, so the application is told as a window system tells it.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(form.Timer2->Interval(), 30000);
  // At the inactive pace of 30 seconds, nothing runs after 29 seconds and a tick comes at 30.
  Advance(29s);
  EXPECT_FALSE(polled());
  Advance(1s);
  EXPECT_TRUE(polled());

  // Minimised: no polling at all, while the counters go on.
  form.showMinimized();
  QApplication::processEvents();
  // Minimised, the status timer is off, while the 10-second counter refresh still picks up the new
  // counter.
  EXPECT_FALSE(form.Timer2->Enabled());
  Store("STA", Variant(EncodeScrambledInt(99)));
  Advance(60s);
  EXPECT_FALSE(polled());
  EXPECT_EQ(Label("AllowedLbl"), "99");
  form.showNormal();
  QApplication::processEvents();
  EXPECT_TRUE(form.Timer2->Enabled());
  // Showing the window again restarts the status timer at 30000 ms, the pace last set.
  EXPECT_EQ(form.Timer2->Interval(), 30000) << "restored at the last pace set";
  Advance(30s);
  EXPECT_TRUE(polled());

  // The version check: five minutes after start, then hourly.
  EXPECT_EQ(form.Timer3->Interval(), 300000);
  Advance(300s);
  EXPECT_EQ(form.Timer3->Interval(), 3600000);
}

}  // namespace
}  // namespace morvane
