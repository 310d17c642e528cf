// The Content Filters page: the user list, the settings files it reads and writes as the filter
// service reads them, the hour masks through the clock buttons and the strictness.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <filesystem>
#include <functional>
#include <optional>

#include "controlpanel/dialogs/DatePicker.h"
#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/tests/BindMount.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"
#include "foundation/DataList.h"
#include "platform/Clock.h"

namespace morvane {
namespace {

using testing::ModalAnswers;

// The 168-character all-'0' mask: a category loaded with an empty mask reports it from Mask() and
// is written back with it, and the clock button then shows image 0.
const std::string kActive(168, '0');
// The strictness panel's expected background for each bar position, indexed by position from 0 to
// 3, where position 0 (179, 255, 179) goes with TextMatches 4.
const QColor kStrictColours[] = {QColor(179, 255, 179), QColor(255, 255, 168),
                                 QColor(252, 200, 141), QColor(255, 174, 174)};

// Sends a vertical wheel turn to the centre of the widget; sendEvent delivers it at once, so the
// bar has moved when this returns, and +120 (one notch) moves it one step up, from 2 to 3.
void Wheel(QWidget* widget, int delta) {
  const QPointF at = widget->rect().center();
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

// Main window fixture whose passwd holds three system accounts (uid 0, 1 and 65534) and two
// people, so the user list can be checked to show only alice and bob.
class FiltersPageTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // Written in SetUp so that every form the tests build, including those rebuilt after
    // form_.reset(), reads these accounts.
    root_.WriteFile("etc/passwd",
                    "root:x:0:0:root:/root:/bin/bash\n"
                    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                    "alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash\n"
                    "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
                    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
  }
  TFiltersPage& Page() { return *Form().FiltersPage; }
  // File names are relative to CfgDir, so "alice.cfg" is the file the page uses for the user
  // alice.
  static void WriteSettings(const std::string& file, const TStringList& lines) {
    EncodeDataList(CfgDir.Get() + file, lines);
  }
  static TStringList ReadSettings(const std::string& file) {
    TStringList lines;
    DecodeDataList(CfgDir.Get() + file, lines);
    return lines;
  }
  // Looks a tick box up by object name; findChild returns null when none exists, and the tests
  // dereference the result directly.
  QCheckBox* Box(const char* name) { return Page().findChild<QCheckBox*>(name); }
  // findText gives -1 for a name not in the list, which clears the selection; processEvents lets
  // the page's handlers for the change run before the test checks anything.
  void ChooseUser(const QString& name) {
    Page().ComboUsers->setCurrentIndex(Page().ComboUsers->findText(name));
    QApplication::processEvents();
  }
  // Shows the form and turns its pager to this page, so that screenshots and simulated mouse
  // clicks land on visible widgets.
  void ShowPage() {
    Form().show();
    Form().Pager1->setCurrentWidget(&Page());
    QApplication::processEvents();
  }
};

TEST_F(FiltersPageTest, FirstStartWritesTheDefaultFileAndShowsIt) {
  TFiltersPage& page = Page();
  QStringList users;
  for (int i = 0; i < page.ComboUsers->count(); ++i) users << page.ComboUsers->itemText(i);
  // The default entry always comes first, then the people in passwd order.
  EXPECT_EQ(users, (QStringList{"Default Filter Settings", "alice", "bob"}))
      << "the machine's people, no system account";
  EXPECT_EQ(page.ComboUsers->currentIndex(), 0);
  // With the default entry chosen and nothing edited, Use Default and Apply both start disabled.
  EXPECT_FALSE(page.UseDefaultBtn->isEnabled());
  EXPECT_FALSE(page.FiltersBtn->isEnabled());

  // At first start the default file has exactly 12 lines, with lower-case keywords and no
  // TEXTMATCHES or ALLOWGOODONLY line; a file saved by Apply has 15.
  const TStringList written = ReadSettings("nffcfg.cfg");
  ASSERT_EQ(written.size(), 12u);
  const char* codes[] = {"1;qvadult;", "0;qvmaluri;", "0;qvk12fun;",    "0;qvgambling;",
                         "0;qvjobs;",  "0;qvk12;",    "0;qvdating;",    "0;qvfreeemail;",
                         "0;qvproxies;", "0;qvsclnet;", "0;qvchat;", "0;qvauctions;"};
  // Each line is flag;keyword;mask, and only the adult category starts ticked.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(written[i], codes[i] + kActive);

  // Only category 0 is ticked, and the first kClockCount categories have a clock, each showing
  // image 0 for the all-'0' mask.
  for (int i = 0; i < TFiltersPage::kCategoryCount; ++i) {
    EXPECT_EQ(page.Categories[i]->isChecked(), i == 0) << i;
    if (i < TFiltersPage::kClockCount) {
      EXPECT_EQ(TFiltersPage::ClockImage(page.Clocks[i]), 0);
    }
  }
  // Without a TEXTMATCHES line, TextMatches is 2 and the bar sits at 2, its middle; elsewhere the
  // bar position is 4 minus TextMatches.
  EXPECT_EQ(page.StrictBar->value(), 2);
  EXPECT_EQ(page.TextMatches, 2);
  ShowPage();
  testing::Screenshot(&Form(), "filters-first-start");
}

TEST_F(FiltersPageTest, TheStrictnessLineLoadsAsItsFirstDigit) {
  struct Case {
    const char* line;  // nullptr: no TEXTMATCHES line
    int textMatches;
    int position;
  };
  // Only the first digit counts: "13" reads as 1, giving position 3. A 0 keeps TextMatches 0 while
  // the bar stops at its top end 3, and "4" gives position 0. A non-digit, an empty value, a
  // missing line or a lower-case prefix all fall back to 2.
  const Case cases[] = {
      {"TEXTMATCHES=13", 1, 3}, {"TEXTMATCHES=0", 0, 3}, {"TEXTMATCHES=4", 4, 0},
      {"TEXTMATCHES=x3", 2, 2}, {"TEXTMATCHES=", 2, 2},  {nullptr, 2, 2},
      {"textmatches=1", 2, 2},  // the prefix is matched in its own case only
  };
  for (const Case& c : cases) {
    TStringList lines = {"1;QVAdult;" + kActive};
    if (c.line != nullptr) lines.push_back(c.line);
    WriteSettings("nffcfg.cfg", lines);
    // Dropping the form makes the next Page() build a new one, which reads the file just written.
    form_.reset();
    EXPECT_EQ(Page().TextMatches, c.textMatches) << (c.line ? c.line : "none");
    EXPECT_EQ(Page().StrictBar->value(), c.position) << (c.line ? c.line : "none");
  }
  // 0 is written back as 0 while the bar is not moved.
  WriteSettings("nffcfg.cfg", {"1;QVAdult;" + kActive, "TEXTMATCHES=0"});
  form_.reset();
  // Ticking a category enables Apply without touching the bar, so TextMatches keeps the loaded 0
  // instead of being recomputed from position 3, which would give 1.
  Page().Categories[1]->click();
  Page().FiltersBtn->click();
  // Index 13 is the first line after the 13 category lines.
  EXPECT_EQ(ReadSettings("nffcfg.cfg")[13], "TEXTMATCHES=0");
}

TEST_F(FiltersPageTest, ApplyWritesTheFileTheHostsTextAndTheReloadFlag) {
  // Hours mask with 24 '1' followed by 144 '0'; any '1' makes the clock show image 1.
  const std::string mask = std::string(24, '1') + std::string(144, '0');
  // The file mixes keyword case, gives adult an empty mask and sets ALLOWGOODONLY.
  WriteSettings("nffcfg.cfg", {"1;qvadult;", "1;QVK12;" + mask, "ALLOWGOODONLY=1"});
  TFiltersPage& page = Page();
  EXPECT_TRUE(Box("cbAdult")->isChecked()) << "keywords match ignoring case";
  EXPECT_EQ(page.Mask(0), kActive) << "an empty mask is always active";
  EXPECT_TRUE(Box("cbK12")->isChecked());
  // Clocks[2] belongs to QVK12, the category that Apply writes at index 2.
  EXPECT_EQ(TFiltersPage::ClockImage(page.Clocks[2]), 1);
  EXPECT_TRUE(page.CBAllowGoodOnly->isChecked());

  // A user without a file of his own sees the default settings; Apply writes his file.
  ChooseUser("alice");
  // A named user can fall back to the defaults, so Use Default is enabled for alice even though
  // she has no file yet.
  EXPECT_TRUE(page.UseDefaultBtn->isEnabled());
  EXPECT_FALSE(page.FiltersBtn->isEnabled()) << "choosing a user applies nothing";
  Box("cbGambling")->click();
  ASSERT_TRUE(page.FiltersBtn->isEnabled());
  ShowPage();
  testing::Screenshot(&Form(), "filters-user-edited");
  // Cleared first so the check below can see that Apply sets the reload flag.
  Store("RLD", Variant(false));
  page.FiltersBtn->click();
  const TStringList written = ReadSettings("alice.cfg");
  // 13 category lines, then TEXTMATCHES and ALLOWGOODONLY, which gives 15.
  ASSERT_EQ(written.size(), 15u);
  // Apply writes keywords in its own case, and a line loaded with an empty mask is written with
  // kActive; a category missing from the file keeps no mask at all.
  EXPECT_EQ(written[0], "1;QVAdult;" + kActive);
  EXPECT_EQ(written[1], "0;QVMalUri;") << "a mask never loaded stays empty";
  EXPECT_EQ(written[2], "1;QVK12;" + mask);
  EXPECT_EQ(written[5], "1;QVGambling;");
  EXPECT_EQ(written[12], "0;QVAds;");
  EXPECT_EQ(written[13], "TEXTMATCHES=2");
  EXPECT_EQ(written[14], "ALLOWGOODONLY=1");
  EXPECT_TRUE(Stored("RLD", Variant(false)).AsBoolean());
  // With adult ticked, the hosts file holds the safe-search text inside the block, with no lines
  // of its own around it.
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), HostsFileWith("", HostsSafeSearchText()));
  EXPECT_FALSE(page.FiltersBtn->isEnabled());
  // Saving for alice writes nothing under the default entry's display name.
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "Default Filter Settings.cfg"));

  // Unticked adult: the standard text.
  Box("cbAdult")->click();
  page.FiltersBtn->click();
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), HostsFileWith("", HostsStandardText()));

  // Use default settings deletes his file and shows the default ones.
  {
    // Answers the next modal box with "Yes" and records its text; the scope closes before the
    // checks so no later box is answered by mistake.
    ModalAnswers answers({"Yes"});
    page.UseDefaultBtn->click();
    EXPECT_TRUE(answers.Texts()[0].startsWith("This will clear any settings"));
  }
  // The user's file is gone and the list returns to the default entry, where Use Default is
  // disabled again.
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "alice.cfg"));
  EXPECT_EQ(page.ComboUsers->currentIndex(), 0);
  EXPECT_FALSE(page.UseDefaultBtn->isEnabled());
}

TEST_F(FiltersPageTest, WhitelistOnlyIsAnUnsavedEditAskedAbout) {
  TFiltersPage& page = Page();
  ChooseUser("bob");
  // Unlike a category tick, toggling whitelist-only sets FiltersChanged.
  page.CBAllowGoodOnly->click();
  EXPECT_TRUE(page.FiltersChanged);
  ShowPage();
  testing::Screenshot(&Form(), "filters-whitelist-only");
  // Opening the user list saves it for the user still shown.
  page.ComboUsers->showPopup();
  page.ComboUsers->hidePopup();
  // The last line of a saved file is the ALLOWGOODONLY line.
  EXPECT_EQ(ReadSettings("bob.cfg").back(), "ALLOWGOODONLY=1");
  EXPECT_FALSE(page.FiltersChanged);
}

TEST_F(FiltersPageTest, ATickAloneIsDiscardedWhenAnotherUserIsChosen) {
  TFiltersPage& page = Page();
  ChooseUser("alice");
  Box("cbDating")->click();
  EXPECT_TRUE(page.FiltersBtn->isEnabled());
  // A tick alone enables Apply but leaves FiltersChanged false, so opening the list saves nothing.
  EXPECT_FALSE(page.FiltersChanged);
  page.ComboUsers->showPopup();
  page.ComboUsers->hidePopup();
  ChooseUser("bob");
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "alice.cfg"));
  ChooseUser("alice");
  // Back on alice the default settings load again, where dating is unticked.
  EXPECT_FALSE(Box("cbDating")->isChecked());
}

TEST_F(FiltersPageTest, ATypedNameThatIsNoAccountNameIsRefused) {
  TFiltersPage& page = Page();
  ChooseUser("alice");
  // Names with path separators, names that are or start with a dot, a control character, a leading
  // dash, and one of 33 characters.
  const QString refused[] = {"../../etc/shadow", "a/b", "..", ".hidden", QString("x") + QChar(1),
                             "-rf", QString(33, 'a')};
  for (const QString& name : refused) {
    ModalAnswers answers({"OK"});
    // The check runs within setEditText, since exactly one box has been answered by the time it
    // returns.
    page.ComboUsers->setEditText(name);
    ASSERT_EQ(answers.Texts().size(), 1) << name.toStdString();
    EXPECT_TRUE(answers.Texts()[0].contains("cannot be a user's name"));
    EXPECT_EQ(page.ComboUsers->currentText(), "alice") << "the last name stays";
  }
  // A plain name typed in loads the default settings and Apply writes a file of that name.
  page.ComboUsers->setEditText("carol");
  Box("cbJob")->click();
  page.FiltersBtn->click();
  EXPECT_TRUE(std::filesystem::exists(CfgDir.Get() + "carol.cfg"));
  // Only two entries exist, so none of the refused names left a file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CfgDir.Get()),
                          std::filesystem::directory_iterator()),
            2)
      << "nffcfg.cfg and carol.cfg, nothing else";
}

TEST_F(FiltersPageTest, AClockButtonEditsTheCategorysHours) {
  TFiltersPage& page = Page();
  ShowPage();
  // The clock button of category 4, whose mask is Mask(4) and whose tick box is cbSN.
  QToolButton* clock = page.findChild<QToolButton*>("SNTimes");
  {  // Closed at once: the mask takes its 168-character form, nothing else changes.
    // Pressing AdvToolButton1 closes the picker at once; the mask becomes kActive while Apply
    // stays off and the tick stays clear.
    ModalAnswers answers({"TimePicker/AdvToolButton1"});
    clock->click();
  }
  EXPECT_EQ(page.Mask(4), kActive);
  EXPECT_FALSE(page.FiltersBtn->isEnabled());
  EXPECT_FALSE(Box("cbSN")->isChecked());
  {
    // The first answer presses AdvToolButton2 and the second closes the picker with
    // AdvToolButton1; afterwards the mask is all '1'.
    ModalAnswers answers({"TimePicker/AdvToolButton2", "TimePicker/AdvToolButton1"});
    // The single shot runs inside the picker's modal loop, so the screenshot is taken after the
    // first answer and while the dialog is still open.
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(testing::ProcessUntil([&] { return answers.Texts().size() == 1; }));
      testing::Screenshot(Form().findChild<TTimePicker*>("TimePicker"), "filters-time-dialog");
    });
    clock->click();
  }
  // An all-'1' mask gives clock image 1, ticks the category and counts as an edit.
  EXPECT_EQ(page.Mask(4), std::string(168, '1'));
  EXPECT_EQ(TFiltersPage::ClockImage(clock), 1);
  EXPECT_TRUE(Box("cbSN")->isChecked()) << "a category given hours is switched on";
  EXPECT_TRUE(page.FiltersChanged);
  EXPECT_TRUE(page.FiltersBtn->isEnabled());
}

TEST_F(FiltersPageTest, StrictnessLabelsMoveTheBarWithinItsEnds) {
  TFiltersPage& page = Page();
  ShowPage();
  struct Step {
    QLabel* label;
    int position;
  };
  // Starting from 2, Label26 moves to 3 and then stays there; Label25 moves to 2, 1 and 0 and then
  // stays at 0.
  const Step steps[] = {{page.Label26, 3}, {page.Label26, 3}, {page.Label25, 2},
                        {page.Label25, 1}, {page.Label25, 0}, {page.Label25, 0}};
  for (const Step& step : steps) {
    testing::Click(step.label, step.label->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(page.StrictBar->value(), step.position);
    // TextMatches follows as 4 minus the position, for example 4 at position 0.
    EXPECT_EQ(page.TextMatches, 4 - step.position);
  }
  EXPECT_EQ(page.StrictPanel->palette().color(QPalette::Window), QColor(179, 255, 179));
  EXPECT_TRUE(page.FiltersChanged);
}

// The bar moved by the keys or the wheel is an edit as much as one moved by the mouse.
TEST_F(FiltersPageTest, EveryMoveOfTheBarIsAnEditThatApplySaves) {
  struct Case {
    const char* way;
    std::function<void(TFiltersPage&)> move;
    // For example, Home goes from 2 to 0, and Page Up stops at the top end 3.
    int position;  // from 2, where the default settings put it
  };
  const Case cases[] = {
      {"right arrow", [](TFiltersPage& p) { QTest::keyClick(p.StrictBar, Qt::Key_Right); }, 3},
      {"left arrow", [](TFiltersPage& p) { QTest::keyClick(p.StrictBar, Qt::Key_Left); }, 1},
      {"home", [](TFiltersPage& p) { QTest::keyClick(p.StrictBar, Qt::Key_Home); }, 0},
      {"page up", [](TFiltersPage& p) { QTest::keyClick(p.StrictBar, Qt::Key_PageUp); }, 3},
      {"wheel", [](TFiltersPage& p) { Wheel(p.StrictBar, 120); }, 3},
      {"wheel back", [](TFiltersPage& p) { Wheel(p.StrictBar, -120); }, 1},
      {"less strict label",
       [](TFiltersPage& p) { testing::Click(p.Label25, p.Label25->rect().center()); }, 1},
      // A click that cannot move the bar is an edit all the same.
      {"more strict label at the end",
       [](TFiltersPage& p) {
         // The bar and both flags are set by hand first, so only the click itself could mark the
         // edit.
         p.StrictBar->setValue(3);
         p.FiltersChanged = false;
         p.FiltersBtn->setEnabled(false);
         testing::Click(p.Label26, p.Label26->rect().center());
       },
       3},
      {"release on the bar",
       [](TFiltersPage& p) {
         // A release without any move leaves the bar at 2 but still counts as an edit.
         p.FiltersChanged = false;
         p.FiltersBtn->setEnabled(false);
         QTest::mouseRelease(p.StrictBar, Qt::LeftButton, {}, p.StrictBar->rect().center());
       },
       2},
  };
  for (const Case& c : cases) {
    // With no settings file, the rebuilt page writes the default one and starts with the bar at 2.
    std::filesystem::remove(CfgDir.Get() + "nffcfg.cfg");
    form_.reset();
    TFiltersPage& page = Page();
    ShowPage();
    ASSERT_EQ(page.StrictBar->value(), 2);
    c.move(page);
    QApplication::processEvents();
    EXPECT_EQ(page.StrictBar->value(), c.position) << c.way;
    EXPECT_EQ(page.TextMatches, 4 - c.position) << c.way;
    EXPECT_EQ(page.StrictPanel->palette().color(QPalette::Window), kStrictColours[c.position])
        << c.way;
    EXPECT_TRUE(page.FiltersChanged) << c.way;
    ASSERT_TRUE(page.FiltersBtn->isEnabled()) << c.way;
    page.FiltersBtn->click();
    // The saved value is 4 minus the position, so Home, at position 0, saves TEXTMATCHES=4.
    EXPECT_EQ(ReadSettings("nffcfg.cfg")[13], "TEXTMATCHES=" + std::to_string(4 - c.position))
        << c.way;
  }
}

// Only the twelve categories with a clock show one; the advertising line is read and written
// like the others.
TEST_F(FiltersPageTest, OnlyTheClockButtonsShowAClock) {
  const std::string resting = std::string(24, '1') + std::string(144, '0');
  TStringList lines;
  // All 13 keywords, including QVAds, in an order and case that differ from what Apply writes;
  // each is ticked with the resting mask.
  for (const char* keyword :
       {"QVAdult", "QVMalUri", "QVK12", "QVK12Fun", "QVSclNet", "QVGambling", "QVDating",
        "QVFreeEmail", "QVChat", "QVAuctions", "QVproxies", "QVJobs", "QVAds"}) {
    lines.push_back(std::string("1;") + keyword + ";" + resting);
  }
  WriteSettings("nffcfg.cfg", lines);
  TFiltersPage& page = Page();
  for (QToolButton* clock : page.Clocks) EXPECT_EQ(TFiltersPage::ClockImage(clock), 1);
  // The whitelist-only box never gets a clock icon, neither on load nor after Apply.
  EXPECT_TRUE(page.CBAllowGoodOnly->icon().isNull());
  page.CBAllowGoodOnly->click();
  page.FiltersBtn->click();
  // Apply writes the advertising line at index 12 with its loaded mask kept.
  EXPECT_EQ(ReadSettings("nffcfg.cfg")[12], "1;QVAds;" + resting);
  EXPECT_TRUE(page.CBAllowGoodOnly->icon().isNull());
  ShowPage();
  testing::Screenshot(&Form(), "filters-all-clocks-resting");
}

// A save that fails keeps the edit: it says why, writes nothing after the failure, keeps Apply,
// keeps the user list shut and is asked about at Done; once the cause is gone Apply saves it.
TEST_F(FiltersPageTest, AFailedApplyKeepsTheEditAndSaysWhy) {
  // Needs permission to bind-mount; without it the test is skipped.
  if (!testing::BindMount::Allowed()) GTEST_SKIP() << "needs tools/isolated";
  struct Case {
    const char* unwritable;
    std::function<std::string()> path;
  };
  // Each case makes one target read-only: the hosts file, or the whole settings folder.
  const Case cases[] = {
      {"the hosts file", [] { return HostsFileName(); }},
      {"the settings folder", [] { return CfgDir.Get(); }},
  };
  for (const Case& c : cases) {
    // Removing alice.cfg first means each case starts alice from the default settings.
    std::filesystem::remove(CfgDir.Get() + "alice.cfg");
    form_.reset();
    TFiltersPage& page = Page();
    ShowPage();
    ChooseUser("alice");
    // Moves the bar from 2 to 3, an edit whose saved value would be TEXTMATCHES=1.
    QTest::keyClick(page.StrictBar, Qt::Key_Right);
    Store("RLD", Variant(false));
    const std::string hostsBefore = platform::testing::ReadFile(HostsFileName());
    {
      const std::string path = c.path();
      // The read-only mount lasts until the end of this block; the retry below runs after it is
      // gone.
      const testing::BindMount readOnly(path, true);
      ASSERT_TRUE(readOnly.Ready()) << c.unwritable;
      {
        // Two boxes are expected: one from Apply and one when the list is asked to open.
        ModalAnswers answers({"OK", "OK"});
        page.FiltersBtn->click();
        page.ComboUsers->showPopup();
        EXPECT_FALSE(page.ComboUsers->view()->isVisible()) << c.unwritable;
        ASSERT_EQ(answers.Texts().size(), 2) << c.unwritable;
        EXPECT_TRUE(
            answers.Texts()[0].startsWith("Cannot write the file " + QString::fromStdString(path)))
            << answers.Texts()[0].toStdString();
        EXPECT_TRUE(answers.Texts()[0].endsWith(": Read-only file system"))
            << answers.Texts()[0].toStdString();
      }
      // In both cases no alice.cfg is written, so a refused hosts file also stops the settings
      // file from being saved.
      EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "alice.cfg")) << c.unwritable;
      EXPECT_FALSE(Stored("RLD", Variant(false)).AsBoolean()) << c.unwritable;
      EXPECT_TRUE(page.FiltersChanged) << c.unwritable;
      EXPECT_TRUE(page.FiltersBtn->isEnabled()) << c.unwritable;
      EXPECT_EQ(page.StrictBar->value(), 3) << c.unwritable;
      testing::Screenshot(&Form(), "filters-apply-failed");
      {
        ModalAnswers answers({"OK"});
        // Done with an unsaved edit raises a box, and answering OK leaves the window open.
        Form().ExitBtn->click();
        ASSERT_EQ(answers.Texts().size(), 1) << c.unwritable;
        EXPECT_TRUE(answers.Texts()[0].startsWith("Your filter settings have changed."));
        EXPECT_TRUE(Form().isVisible()) << c.unwritable;
      }
    }
    // Only the read-only hosts file is checked for being untouched.
    if (std::string(c.unwritable) == "the hosts file") {
      EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), hostsBefore);
    }
    page.FiltersBtn->click();
    // With the mount gone, the same Apply saves 4 minus 3.
    EXPECT_EQ(ReadSettings("alice.cfg")[13], "TEXTMATCHES=1") << c.unwritable;
    EXPECT_TRUE(Stored("RLD", Variant(false)).AsBoolean()) << c.unwritable;
    EXPECT_FALSE(page.FiltersBtn->isEnabled()) << c.unwritable;
    EXPECT_FALSE(page.FiltersChanged) << c.unwritable;
  }
}

// An Apply whose hosts text cannot be written says so once, whichever text it wrote: the status
// ticks beneath its box write the standard text to the same file and fail the same way.
TEST_F(FiltersPageTest, AnApplyWhoseHostsTextCannotBeWrittenIsToldOnce) {
  if (!testing::BindMount::Allowed()) GTEST_SKIP() << "needs tools/isolated";
  platform::Clock::SetNow(platform::Clock::Now());
  for (const bool adult : {true, false}) {
    form_.reset();
    TFiltersPage& page = Page();
    ShowPage();
    ChooseUser("alice");
    // Sets adult to this round's state, which gives the safe-search text when ticked and the
    // standard text when not.
    if (Box("cbAdult")->isChecked() != adult) Box("cbAdult")->click();
    // If adult already matched, no edit was made, so toggling whitelist-only provides one to
    // apply.
    if (!page.FiltersBtn->isEnabled()) Box("CBAllowGoodOnly")->click();
    ASSERT_TRUE(page.FiltersBtn->isEnabled()) << "adult " << adult;
    const testing::BindMount readOnly(HostsFileName(), true);
    ASSERT_TRUE(readOnly.Ready());
    // Collects the box texts shown while the status ticks run, and expects a single message in
    // all.
    const std::optional<QStringList> boxes =
        testing::BoxesWhileTicking(5, [&] { page.FiltersBtn->click(); });
    ASSERT_TRUE(boxes) << "adult " << adult;
    EXPECT_EQ(boxes->join('\n').toStdString(),
              "Cannot write the file " + HostsFileName() + ": Read-only file system")
        << "adult " << adult;
    EXPECT_TRUE(page.FiltersChanged) << "adult " << adult;
  }
}

}  // namespace
}  // namespace morvane
