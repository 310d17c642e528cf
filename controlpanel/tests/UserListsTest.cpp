// The User Defined page: the two list editors, their cleaning, the files the filter service
// reads and their start and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>

#include "controlpanel/pages/UserDefinedPage.h"
#include "controlpanel/tests/MainWindowFixture.h"
#include "controlpanel/tests/WindowTesting.h"
#include "foundation/DataList.h"

namespace morvane {
namespace {

TEST(UserListCleaning, EachListCleansItsLines) {
  struct Case {
    const char* typed;
    const char* whitelist;
    const char* blacklist;
  };
  const Case cases[] = {
      {"HTTP://WWW.Example.com", "Example.com", "HTTP://WWW.Example.com"},
      {"http://http://www.a.com", "http://www.a.com", "a.com"},
      {"Http://e.com", "e.com", "Http://e.com"},  // the blacklist matches lower case only
      {"U ads.example", "R ads.example", "U ads.example"},
      {"{word} [other]", "word other", "{word} [other]"},
      {"MenU x", "MenR x", "MenU x"},
      {"https://www.d.com", "https://www.d.com", "https://www.d.com"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanWhitelistLine(c.typed), c.whitelist) << c.typed;
    EXPECT_EQ(CleanBlacklistLine(c.typed), c.blacklist) << c.typed;
  }
}

class UserListsTest : public testing::MainWindowFixture {
 protected:
  TUserDefinedPage& Page() { return *Form().AllowedPage; }
  static std::string File(const char* name) { return UserDir.Get() + name; }
  // Lists are read back through DecodeDataList, so the checks compare decoded lines rather than
  // file bytes.
  static TStringList Read(const char* name) {
    TStringList lines;
    DecodeDataList(File(name), lines);
    return lines;
  }
};

TEST_F(UserListsTest, ApplyWritesTheCleanedListOrDeletesAShortOne) {
  TUserDefinedPage& page = Page();
  Form().show();
  Form().Pager1->setCurrentWidget(&page);
  EXPECT_FALSE(page.SaveGoodFilter->isEnabled());
  page.GoodSites->setPlainText("http://www.good.example\n\n{kids}.example");
  EXPECT_TRUE(page.SaveGoodFilter->isEnabled());
  page.BadSites->setPlainText("http://bad.example\nU casino");
  testing::Screenshot(&Form(), "user-defined-filled");
  // RLD is cleared first so that the apply can be seen to set it.
  Store("RLD", Variant(false));
  page.SaveGoodFilter->click();
  // The blank line is kept in both the editor and the file, while the scheme, the www and the
  // braces go.
  EXPECT_EQ(page.GoodSites->toPlainText(), "good.example\n\nkids.example");
  EXPECT_EQ(Read("QVAllow.dat"), (TStringList{"good.example", "", "kids.example"}));
  EXPECT_TRUE(Stored("RLD", Variant(false)).AsBoolean());
  EXPECT_FALSE(page.SaveGoodFilter->isEnabled());
  EXPECT_TRUE(page.SaveBadFilter->isEnabled()) << "each list applies on its own";

  // Six characters are no list: the file goes; seven are written.
  struct Case {
    const char* text;
    bool written;
  };
  // The cases run in order on one file: abc.de (six characters) deletes it, abc.def writes it, and
  // whitespace alone deletes it again.
  const Case cases[] = {{"abc.de", false}, {"abc.def", true}, {"  \n \n\t", false}};
  for (const Case& c : cases) {
    page.BadSites->setPlainText(c.text);
    page.SaveBadFilter->click();
    EXPECT_EQ(std::filesystem::exists(File("QVBlock.dat")), c.written) << c.text;
  }
}

TEST_F(UserListsTest, TheStartDropsBlankLinesHonoursTheMarkerAndDeletesADamagedFile) {
  EncodeDataList(File("QVAllow.dat"), {"one.example", "", "  ", "two.example"});
  // A list holding this marker line shows an empty editor, and its file is kept.
  EncodeDataList(File("QVBlock.dat"), {"x.example", "marker 1b895cd4-52e8-4daf-a584-0b1047c0f2c6"});
  TUserDefinedPage& page = Page();
  EXPECT_EQ(page.GoodSites->toPlainText(), "one.example\ntwo.example");
  EXPECT_EQ(page.BadSites->toPlainText(), "");
  EXPECT_TRUE(std::filesystem::exists(File("QVBlock.dat"))) << "a marked list stays";
  EXPECT_FALSE(page.SaveGoodFilter->isEnabled());

  // Dropping the window makes the next Page() build a new one that reads the files afresh.
  form_.reset();
  // WriteFile takes a path under the root, so the root prefix is cut from File's full path; the
  // unscrambled text is expected to empty the editor and delete the file.
  root_.WriteFile(File("QVAllow.dat").substr(root_.Path().size()), "not a scrambled file");
  EXPECT_EQ(Page().GoodSites->toPlainText(), "");
  EXPECT_FALSE(std::filesystem::exists(File("QVAllow.dat")));
}

TEST_F(UserListsTest, ClosingTheWindowAppliesEditedLists) {
  Form().show();
  // The list is edited but not applied; closing the window is expected to write it.
  Page().BadSites->setPlainText("closing.example");
  Form().close();
  EXPECT_EQ(Read("QVBlock.dat"), TStringList{"closing.example"});
}

}  // namespace
}  // namespace morvane
