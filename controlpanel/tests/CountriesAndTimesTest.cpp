// The Countries and Access Times pages: CountryList and MSTTM as the filter service reads them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include "controlpanel/pages/AccessTimesPage.h"
#include "controlpanel/pages/CountriesPage.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"

namespace morvane {
namespace {

// Helpers that assume row i of CountryListBox shows kCountryRows[i], an entry whose first two
// characters are the country code and whose third is a comma.
class CountriesTest : public testing::MainWindowFixture {
 protected:
  TCountriesPage& Page() { return *Form().CCPage; }
  // Matches the code plus a comma against the first three characters, so "CA" finds the entry
  // beginning "CA,". Returns -1 when no entry has that code.
  int Row(const char* code) {
    for (size_t row = 0; row < kCountryRows.size(); ++row) {
      if (kCountryRows[row].substr(0, 3) == std::string(code) + ",") return static_cast<int>(row);
    }
    return -1;
  }
  // Walks the rows in table order, so the result follows the table and not the stored text:
  // "US;CA" reads back as CA, US.
  QStringList Checked() {
    QStringList codes;
    for (int row = 0; row < Page().CountryListBox->count(); ++row) {
      if (Page().CountryListBox->item(row)->checkState() == Qt::Checked) {
        codes << QString::fromLatin1(kCountryRows[row].substr(0, 2));
      }
    }
    return codes;
  }
};

// 252 rows and 252 distinct two-letter prefixes mean no code appears twice. Each row shows only
// the quoted name of its entry, e.g. "Andorra" for AD.
TEST_F(CountriesTest, TheTableHoldsEveryCodeOnceInItsOrder) {
  ASSERT_EQ(Page().CountryListBox->count(), 252);
  EXPECT_EQ(kCountryRows.front(), "AD,\"Andorra\"");
  EXPECT_EQ(Page().CountryListBox->item(0)->text(), "Andorra");
  EXPECT_EQ(kCountryRows.back().substr(0, 3), "O1,");
  EXPECT_EQ(Page().CountryListBox->item(Row("BL"))->text(), "Saint Bartelemey");
  std::set<std::string_view> codes;
  for (std::string_view row : kCountryRows) codes.insert(row.substr(0, 2));
  EXPECT_EQ(codes.size(), 252u);
}

// Each case stores a CountryList value, drops the window and checks what a new page loads. A
// leading "!=" selects BLOCK in either case of letters, and codes match ignoring case.
TEST_F(CountriesTest, StoredFormsLoadAsTheirModeAndChecks) {
  struct Case {
    const char* stored;
    bool block;
    QStringList checked;
  };
  const Case cases[] = {
      {"", false, {}},
      {"US;CA", false, {"CA", "US"}},
      {"!=US;CA", true, {"CA", "US"}},
      {"!=us;ca", true, {"CA", "US"}},
      {";FR", false, {"AD", "FR"}},  // an empty first piece checks the first row
      {"FR;", false, {"FR"}},
      {"ZZ; DE ", false, {"DE"}},  // a code of no row is skipped, blanks are trimmed
  };
  for (const Case& c : cases) {
    Store("CountryList", Variant(c.stored));
    // The next Page() call works on a window built after the Store, so it reads the new value.
    form_.reset();
    EXPECT_EQ(Page().BlockCountries->isChecked(), c.block) << c.stored;
    EXPECT_EQ(Page().AllowCountries->isChecked(), !c.block) << c.stored;
    EXPECT_EQ(Checked(), c.checked) << c.stored;
  }
}

// Check All on 252 rows joins 252 codes with 251 semicolons. Apply is enabled only while checks
// differ from what was written, and it is disabled again after writing.
TEST_F(CountriesTest, ApplyWritesTheModesForm) {
  TCountriesPage& page = Page();
  EXPECT_FALSE(page.btnCCApply->isEnabled());
  page.AdvToolButton6->click();  // Check All
  EXPECT_TRUE(page.btnCCApply->isEnabled());
  page.btnCCApply->click();
  const std::string all = Stored("CountryList").AsString();
  EXPECT_EQ(std::count(all.begin(), all.end(), ';'), 251);
  EXPECT_TRUE(all.starts_with("AD;AE;")) << "ALLOW mode: the plain form";
  EXPECT_FALSE(page.btnCCApply->isEnabled());

  struct Case {
    bool allow, block;
    const char* written;
  };
  // In these cases the "!=" prefix is written exactly when allow is false, whatever block is. The
  // codes come out in table order, CA before US.
  const Case cases[] = {{true, false, "CA;US"},
                        {false, true, "!=CA;US"},
                        {false, false, "!=CA;US"},
                        {true, true, "CA;US"}};
  for (const Case& c : cases) {
    page.AdvToolButton3->click();  // Uncheck All
    page.CountryListBox->item(Row("US"))->setCheckState(Qt::Checked);
    page.CountryListBox->item(Row("CA"))->setCheckState(Qt::Checked);
    page.AllowCountries->setChecked(c.allow);
    page.BlockCountries->setChecked(c.block);
    page.btnCCApply->click();
    EXPECT_EQ(Stored("CountryList").AsString(), c.written);
  }
  // With no row checked the stored value is empty, with no "!=" prefix even in BLOCK mode.
  page.AdvToolButton3->click();
  page.btnCCApply->click();
  EXPECT_EQ(Stored("CountryList").AsString(), "") << "no country checked";

  // BLOCK mode with two countries, as a parent leaves it.
  page.CountryListBox->item(Row("US"))->setCheckState(Qt::Checked);
  page.CountryListBox->item(Row("CA"))->setCheckState(Qt::Checked);
  page.AllowCountries->setChecked(false);
  page.BlockCountries->setChecked(true);
  Form().show();
  Form().Pager1->setCurrentWidget(&page);
  testing::Screenshot(&Form(), "countries-block-mode");
}

// The stored value changes between the unapplied edit and leaving the page. After Yes, the checks
// are DE from the load and FR from the edit, plus GB from the newly stored value, and the plain
// form "GB" selects ALLOW.
TEST_F(CountriesTest, LeavingWithUnappliedChecksReloadsTheStoredOnes) {
  Store("CountryList", Variant("!=DE"));
  TCountriesPage& page = Page();
  Form().show();
  Form().Pager1->setCurrentWidget(&page);
  page.CountryListBox->item(Row("FR"))->setCheckState(Qt::Checked);
  Store("CountryList", Variant("GB"));
  {
    // The answers object handles the modal question raised by the page change and records its
    // text. Its scope ends before the checks below.
    testing::ModalAnswers answers({"Yes"});
    Form().Pager1->setCurrentWidget(Form().MainPage);
    QApplication::processEvents();
    EXPECT_TRUE(answers.Texts()[0].startsWith("You did not apply your changes."));
  }
  EXPECT_EQ(Checked(), (QStringList{"DE", "FR", "GB"})) << "checks since the last Apply stay";
  EXPECT_TRUE(page.AllowCountries->isChecked());
  EXPECT_FALSE(page.btnCCApply->isEnabled());
}

class AccessTimesTest : public testing::MainWindowFixture {};

// MSTTM holds 168 characters, 7 days × 24 hours: '1' allows an hour and '0' denies it. Each button
// and each cell click is stored at once, with no Apply.
TEST_F(AccessTimesTest, EveryEditIsWrittenAtOnce) {
  TAccessTimesPage& page = *Form().AdvOfficePage2;
  Form().show();
  Form().Pager1->setCurrentWidget(&page);
  QApplication::processEvents();
  page.AdvToolButton2->click();  // Deny All
  EXPECT_EQ(Stored("MSTTM").AsString(), std::string(168, '0'));
  testing::Screenshot(&Form(), "access-times-deny-all");
  page.AdvToolButton1->click();  // Allow All
  EXPECT_EQ(Stored("MSTTM").AsString(), std::string(168, '1'));

  // A click on a cell: Sunday 0:00 denied.
  const QRect cell = page.TimeGrid->CellRect(1, 0);
  testing::Click(page.TimeGrid, cell.center());
  QApplication::processEvents();
  EXPECT_EQ(Stored("MSTTM").AsString(), "0" + std::string(167, '1'));
}

}  // namespace
}  // namespace morvane
