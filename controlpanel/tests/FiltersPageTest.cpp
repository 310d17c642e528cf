// The Content Filters page: the user list, the settings files it reads and writes as the filter
// service reads them, the hour masks through the clock buttons and the strictness.
#include <gtest/gtest.h>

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
#include <filesystem>

#include "controlpanel/dialogs/DatePicker.h"
#include "controlpanel/pages/FiltersPage.h"
#include "controlpanel/system/HostsFile.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"
#include "foundation/DataList.h"

namespace morvane {
namespace {

using testing::ModalAnswers;

const std::string kActive(168, '0');

class FiltersPageTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    root_.WriteFile("etc/passwd",
                    "root:x:0:0:root:/root:/bin/bash\n"
                    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                    "alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash\n"
                    "bob:x:1001:1001:Bob:/home/bob:/bin/bash\n"
                    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
  }
  TFiltersPage& Page() { return *Form().FiltersPage; }
  static void WriteSettings(const std::string& file, const TStringList& lines) {
    EncodeDataList(CfgDir.Get() + file, lines);
  }
  static TStringList ReadSettings(const std::string& file) {
    TStringList lines;
    DecodeDataList(CfgDir.Get() + file, lines);
    return lines;
  }
  QCheckBox* Box(const char* name) { return Page().findChild<QCheckBox*>(name); }
  void ChooseUser(const QString& name) {
    Page().ComboUsers->setCurrentIndex(Page().ComboUsers->findText(name));
    QApplication::processEvents();
  }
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
  EXPECT_EQ(users, (QStringList{"Default Filter Settings", "alice", "bob"}))
      << "the machine's people, no system account";
  EXPECT_EQ(page.ComboUsers->currentIndex(), 0);
  EXPECT_FALSE(page.UseDefaultBtn->isEnabled());
  EXPECT_FALSE(page.FiltersBtn->isEnabled());

  const TStringList written = ReadSettings("nffcfg.cfg");
  ASSERT_EQ(written.size(), 12u);
  const char* codes[] = {"1;qvadult;", "0;qvmaluri;", "0;qvk12fun;",    "0;qvgambling;",
                         "0;qvjobs;",  "0;qvk12;",    "0;qvdating;",    "0;qvfreeemail;",
                         "0;qvproxies;", "0;qvsclnet;", "0;qvchat;", "0;qvauctions;"};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(written[i], codes[i] + kActive);

  for (int i = 0; i < TFiltersPage::kCategoryCount; ++i) {
    EXPECT_EQ(page.Categories[i]->isChecked(), i == 0) << i;
    if (i < TFiltersPage::kClockCount) {
      EXPECT_EQ(TFiltersPage::ClockImage(page.Clocks[i]), 0);
    }
  }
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
  const Case cases[] = {
      {"TEXTMATCHES=13", 1, 3}, {"TEXTMATCHES=0", 0, 3}, {"TEXTMATCHES=4", 4, 0},
      {"TEXTMATCHES=x3", 2, 2}, {"TEXTMATCHES=", 2, 2},  {nullptr, 2, 2},
      {"textmatches=1", 2, 2},  // the prefix is matched in its own case only
  };
  for (const Case& c : cases) {
    TStringList lines = {"1;QVAdult;" + kActive};
    if (c.line != nullptr) lines.push_back(c.line);
    WriteSettings("nffcfg.cfg", lines);
    form_.reset();
    EXPECT_EQ(Page().TextMatches, c.textMatches) << (c.line ? c.line : "none");
    EXPECT_EQ(Page().StrictBar->value(), c.position) << (c.line ? c.line : "none");
  }
  // 0 is written back as 0 while the bar is not moved.
  WriteSettings("nffcfg.cfg", {"1;QVAdult;" + kActive, "TEXTMATCHES=0"});
  form_.reset();
  Page().Categories[1]->click();
  Page().FiltersBtn->click();
  EXPECT_EQ(ReadSettings("nffcfg.cfg")[13], "TEXTMATCHES=0");
}

TEST_F(FiltersPageTest, ApplyWritesTheFileTheHostsTextAndTheReloadFlag) {
  const std::string mask = std::string(24, '1') + std::string(144, '0');
  WriteSettings("nffcfg.cfg", {"1;qvadult;", "1;QVK12;" + mask, "ALLOWGOODONLY=1"});
  TFiltersPage& page = Page();
  EXPECT_TRUE(Box("cbAdult")->isChecked()) << "keywords match ignoring case";
  EXPECT_EQ(page.Mask(0), kActive) << "an empty mask is always active";
  EXPECT_TRUE(Box("cbK12")->isChecked());
  EXPECT_EQ(TFiltersPage::ClockImage(page.Clocks[2]), 1);
  EXPECT_TRUE(page.CBAllowGoodOnly->isChecked());

  // A user without a file of his own sees the default settings; Apply writes his file.
  ChooseUser("alice");
  EXPECT_TRUE(page.UseDefaultBtn->isEnabled());
  EXPECT_FALSE(page.FiltersBtn->isEnabled()) << "choosing a user applies nothing";
  Box("cbGambling")->click();
  ASSERT_TRUE(page.FiltersBtn->isEnabled());
  ShowPage();
  testing::Screenshot(&Form(), "filters-user-edited");
  Store("RLD", Variant(false));
  page.FiltersBtn->click();
  const TStringList written = ReadSettings("alice.cfg");
  ASSERT_EQ(written.size(), 15u);
  EXPECT_EQ(written[0], "1;QVAdult;" + kActive);
  EXPECT_EQ(written[1], "0;QVMalUri;") << "a mask never loaded stays empty";
  EXPECT_EQ(written[2], "1;QVK12;" + mask);
  EXPECT_EQ(written[5], "1;QVGambling;");
  EXPECT_EQ(written[12], "0;QVAds;");
  EXPECT_EQ(written[13], "TEXTMATCHES=2");
  EXPECT_EQ(written[14], "ALLOWGOODONLY=1");
  EXPECT_TRUE(Stored("RLD", Variant(false)).AsBoolean());
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), HostsFileWith("", HostsSafeSearchText()));
  EXPECT_FALSE(page.FiltersBtn->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "Default Filter Settings.cfg"));

  // Unticked adult: the standard text.
  Box("cbAdult")->click();
  page.FiltersBtn->click();
  EXPECT_EQ(platform::testing::ReadFile(HostsFileName()), HostsFileWith("", HostsStandardText()));

  // Use default settings deletes his file and shows the default ones.
  {
    ModalAnswers answers({"Yes"});
    page.UseDefaultBtn->click();
    EXPECT_TRUE(answers.Texts()[0].startsWith("This will clear any settings"));
  }
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "alice.cfg"));
  EXPECT_EQ(page.ComboUsers->currentIndex(), 0);
  EXPECT_FALSE(page.UseDefaultBtn->isEnabled());
}

TEST_F(FiltersPageTest, WhitelistOnlyIsAnUnsavedEditAskedAbout) {
  TFiltersPage& page = Page();
  ChooseUser("bob");
  page.CBAllowGoodOnly->click();
  EXPECT_TRUE(page.FiltersChanged);
  ShowPage();
  testing::Screenshot(&Form(), "filters-whitelist-only");
  // Opening the user list saves it for the user still shown.
  page.ComboUsers->showPopup();
  page.ComboUsers->hidePopup();
  EXPECT_EQ(ReadSettings("bob.cfg").back(), "ALLOWGOODONLY=1");
  EXPECT_FALSE(page.FiltersChanged);
}

TEST_F(FiltersPageTest, ATickAloneIsDiscardedWhenAnotherUserIsChosen) {
  TFiltersPage& page = Page();
  ChooseUser("alice");
  Box("cbDating")->click();
  EXPECT_TRUE(page.FiltersBtn->isEnabled());
  EXPECT_FALSE(page.FiltersChanged);
  page.ComboUsers->showPopup();
  page.ComboUsers->hidePopup();
  ChooseUser("bob");
  EXPECT_FALSE(std::filesystem::exists(CfgDir.Get() + "alice.cfg"));
  ChooseUser("alice");
  EXPECT_FALSE(Box("cbDating")->isChecked());
}

TEST_F(FiltersPageTest, ATypedNameThatIsNoAccountNameIsRefused) {
  TFiltersPage& page = Page();
  ChooseUser("alice");
  const QString refused[] = {"../../etc/shadow", "a/b", "..", ".hidden", QString("x") + QChar(1),
                             "-rf", QString(33, 'a')};
  for (const QString& name : refused) {
    ModalAnswers answers({"OK"});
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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CfgDir.Get()),
                          std::filesystem::directory_iterator()),
            2)
      << "nffcfg.cfg and carol.cfg, nothing else";
}

TEST_F(FiltersPageTest, AClockButtonEditsTheCategorysHours) {
  TFiltersPage& page = Page();
  ShowPage();
  QToolButton* clock = page.findChild<QToolButton*>("SNTimes");
  {  // Closed at once: the mask takes its 168-character form, nothing else changes.
    ModalAnswers answers({"TimePicker/AdvToolButton1"});
    clock->click();
  }
  EXPECT_EQ(page.Mask(4), kActive);
  EXPECT_FALSE(page.FiltersBtn->isEnabled());
  EXPECT_FALSE(Box("cbSN")->isChecked());
  {
    ModalAnswers answers({"TimePicker/AdvToolButton2", "TimePicker/AdvToolButton1"});
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(testing::ProcessUntil([&] { return answers.Texts().size() == 1; }));
      testing::Screenshot(Form().findChild<TTimePicker*>("TimePicker"), "filters-time-dialog");
    });
    clock->click();
  }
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
  const Step steps[] = {{page.Label26, 3}, {page.Label26, 3}, {page.Label25, 2},
                        {page.Label25, 1}, {page.Label25, 0}, {page.Label25, 0}};
  for (const Step& step : steps) {
    testing::Click(step.label, step.label->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(page.StrictBar->value(), step.position);
    EXPECT_EQ(page.TextMatches, 4 - step.position);
  }
  EXPECT_EQ(page.StrictPanel->palette().color(QPalette::Window), QColor(179, 255, 179));
  EXPECT_TRUE(page.FiltersChanged);
}

}  // namespace
}  // namespace morvane
