/*
 * Checks the weekly allowed-hours grid: 7 days of 24 hours, held as a text of '0' and '1', Sunday
 * first and one day after another. It covers saving and loading that text and the range checks on
 * day and hour. It also covers the calls an owner grid receives and which local-time hour
 * IsAllowed looks up.
 */
#include "foundation/ZqZYRTimeMgmtData.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"

#include "platform/testing/LocalTime.h"

namespace morvane {
namespace {

using platform::Clock::TimePoint;
using platform::testing::LocalTime;

// A whole week's text of one repeated character. The offsets used below show it to be 168 = 7 × 24
// long.
std::string Week(char fill) {
  return std::string(TZqZYRTimeMgmtData::TextLength, fill);
}

// An owner that records calls: DrawCell for each changed cell and Repaint for each whole-text
// load.
class RecordingGrid : public TZqZYRTimeMgmtDataOwner {
 public:
  void DrawCell(int Day, int Hour) override { drawn.emplace_back(Day, Hour); }
  void Repaint() override { ++repaints; }

  std::vector<std::pair<int, int>> drawn;
  int repaints = 0;
};

TEST(ZqZYRTimeMgmtData, TextIsDayMajorSundayFirst) {
  TZqZYRTimeMgmtData week;
  EXPECT_EQ(week.GetAsString(), Week('0'));

  // Days run 1 to 7 from Sunday and hours 0 to 23. The text index is (Day - 1) * 24 + Hour, so
  // Monday 5:00 is 24 + 5 = 29 and Saturday 23:00 is 6 * 24 + 23 = 167.
  week.SetCell(1, 0, true);   // Sunday 0:00
  week.SetCell(2, 5, true);   // Monday 5:00
  week.SetCell(7, 23, true);  // Saturday 23:00
  std::string expected = Week('0');
  expected[0] = expected[24 + 5] = expected[167] = '1';
  EXPECT_EQ(week.GetAsString(), expected);

  TZqZYRTimeMgmtData loaded;
  loaded.SetAsString(expected);
  EXPECT_EQ(loaded.GetAsString(), expected);
  EXPECT_TRUE(loaded.GetCell(2, 5));
  EXPECT_FALSE(loaded.GetCell(2, 4));
  EXPECT_FALSE(loaded.GetCell(1, 5));
}

TEST(ZqZYRTimeMgmtData, LoadingClearsFirstAndReadsOnlyOnes) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Any character other than '1' loads as clear, so the '2' at index 3 and the 'X' at index 100
  // read back as '0'.
  std::string twoAndX = Week('1');
  twoAndX[3] = '2';
  twoAndX[100] = 'X';
  std::string twoAndXExpected = Week('1');
  twoAndXExpected[3] = twoAndXExpected[100] = '0';
  // A short text sets only the cells it covers and leaves the rest clear, while characters past
  // the week are dropped.
  const Case cases[] = {
      {"empty", "", Week('0')},
      {"one character", "1", "1" + std::string(167, '0')},
      {"short", std::string(30, '1'), std::string(30, '1') + std::string(138, '0')},
      {"long", Week('1') + "0000xyz", Week('1')},
      {"other characters", twoAndX, twoAndXExpected},
  };
  for (const Case& c : cases) {
    TZqZYRTimeMgmtData week;
    week.SetAsString(Week('1'));  // every load starts from a clear week
    week.SetAsString(c.text);
    EXPECT_EQ(week.GetAsString(), c.expected) << c.what;
  }
}

TEST(ZqZYRTimeMgmtData, CellsOutsideTheWeekRaise) {
  struct Case {
    int day;
    int hour;
    const char* message;
  };
  // Valid days are 1 to 7 and hours 0 to 23. SetCell raises the same GetCell message, as the loop
  // checks both.
  const Case cases[] = {
      {0, 5, "TZqZYRTimeMgmtData.GetCell: invalid day"},
      {8, 0, "TZqZYRTimeMgmtData.GetCell: invalid day"},
      {0, 24, "TZqZYRTimeMgmtData.GetCell: invalid day"},  // the day is checked first
      {3, 24, "TZqZYRTimeMgmtData.GetCell: invalid hour"},
      {1, -1, "TZqZYRTimeMgmtData.GetCell: invalid hour"},
  };
  TZqZYRTimeMgmtData week;
  for (const Case& c : cases) {
    for (bool setting : {false, true}) {
      try {
        if (setting) {
          week.SetCell(c.day, c.hour, true);
        } else {
          week.GetCell(c.day, c.hour);
        }
        ADD_FAILURE() << c.day << "/" << c.hour << " did not raise";
      } catch (const EZqZYRTimeMgmtData& error) {
        EXPECT_STREQ(error.what(), c.message) << c.day << "/" << c.hour;
      }
    }
  }
  // Calls that raised left the week unchanged.
  EXPECT_EQ(week.GetAsString(), Week('0'));
}

TEST(ZqZYRTimeMgmtData, OwnerGridIsToldOfEveryChange) {
  RecordingGrid grid;
  TZqZYRTimeMgmtData week(&grid);
  week.SetCell(4, 12, true);
  week.SetCell(4, 12, true);  // unchanged: no redraw
  week.SetCell(4, 12, false);
  // Only real changes draw a cell: once for setting it and once for clearing it.
  EXPECT_EQ(grid.drawn, (std::vector<std::pair<int, int>>{{4, 12}, {4, 12}}));

  week.SetAsString(Week('1'));
  // A text load repaints the grid once instead of drawing cell by cell.
  EXPECT_EQ(grid.repaints, 1);
  // A short text clears the rest of the week, so the grid must show that too.
  week.SetAsString("1");
  EXPECT_EQ(grid.repaints, 2);

  // The copy reaches neither DrawCell nor Repaint, and its changes leave the original week
  // untouched.
  TZqZYRTimeMgmtData copy(week);
  copy.SetCell(7, 23, true);
  copy.SetAsString("");
  EXPECT_EQ(grid.repaints, 2);
  EXPECT_EQ(grid.drawn.size(), 2u);
  EXPECT_EQ(copy.GetAsString(), Week('0'));
  EXPECT_EQ(week.GetAsString(), "1" + std::string(167, '0'));
}

TEST(ZqZYRTimeMgmtData, IsAllowedReadsTheLocalHourAtTheWeeksEdges) {
  TZqZYRTimeMgmtData lastHour;
  lastHour.SetCell(7, 23, true);
  TZqZYRTimeMgmtData firstHour;
  firstHour.SetCell(1, 0, true);

  // 2024-06-08 is a Saturday.
  platform::Clock::SetNow(LocalTime(2024, 6, 8, 23, 59, 59) + std::chrono::milliseconds(999));
  // The last millisecond of Saturday still falls in the Saturday 23:00 cell.
  EXPECT_TRUE(lastHour.IsAllowed(platform::Clock::Now()));
  EXPECT_FALSE(firstHour.IsAllowed(platform::Clock::Now()));

  platform::Clock::Advance(std::chrono::milliseconds(1));  // Sunday 00:00:00
  EXPECT_FALSE(lastHour.IsAllowed(platform::Clock::Now()));
  EXPECT_TRUE(firstHour.IsAllowed(platform::Clock::Now()));

  platform::Clock::SetNow(LocalTime(2024, 6, 9, 1, 0, 0));
  // Sunday 1:00 lies outside the Sunday 0:00 cell.
  EXPECT_FALSE(firstHour.IsAllowed(platform::Clock::Now()));
  platform::Clock::SetNow(LocalTime(2024, 6, 15, 23, 0, 0));  // the next Saturday
  EXPECT_TRUE(lastHour.IsAllowed(platform::Clock::Now()));
  // One second before 23:00 is still hour 22.
  platform::Clock::SetNow(LocalTime(2024, 6, 15, 22, 59, 59));
  EXPECT_FALSE(lastHour.IsAllowed(platform::Clock::Now()));
  // Restores the clock after the fixed times set above.
  platform::Clock::Reset();
}

}  // namespace
}  // namespace morvane
