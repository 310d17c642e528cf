// The weekly schedule grid painted and edited by mouse, and the time dialog's round trip of one
// category's hours.
#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "controlpanel/dialogs/DatePicker.h"
#include "controlpanel/tests/WindowTesting.h"
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"

namespace morvane {
namespace {

using testing::Click;
using testing::MouseMove;
using testing::MousePress;
using testing::MouseRelease;

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grid_.show();
    grid_.grab();  // lays the cells out
  }
  QPoint Centre(int day, int hour) { return grid_.CellRect(day, hour).center(); }
  QColor PixelOf(int day, int hour) { return grid_.grab().toImage().pixelColor(Centre(day, hour)); }

  TZqZYRTimeMgmtGrid grid_;
};

TEST_F(GridTest, PaintsSetCellsAndTheTwoHalvesOfTheDayInTheirColours) {
  EXPECT_EQ(grid_.size(), QSize(633, 201));
  grid_.Data().SetAsString(std::string(30, '0') + "1");  // Monday 6:00
  EXPECT_EQ(PixelOf(2, 6), grid_.Colors().SelectedCell());
  EXPECT_EQ(PixelOf(2, 7), grid_.Colors().UnselectedAMCell());
  EXPECT_EQ(PixelOf(2, 12), grid_.Colors().UnselectedPMCell());
  EXPECT_EQ(PixelOf(7, 23), grid_.Colors().UnselectedPMCell());
  // Every cell lies inside the control, Saturday 23:00 last.
  EXPECT_TRUE(grid_.rect().contains(grid_.CellRect(7, 23)));
  testing::Screenshot(&grid_, "grid-default");
}

TEST_F(GridTest, AClickTurnsAnHourOverAndADragSpreadsTheFirstCellsNewState) {
  QSignalSpy changes(&grid_, &TZqZYRTimeMgmtGrid::OnStateChange);
  QSignalSpy clicks(&grid_, &TZqZYRTimeMgmtGrid::OnClick);
  Click(&grid_, Centre(1, 0));
  EXPECT_EQ(grid_.Data().GetAsString(), "1" + std::string(167, '0'));
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0], (QList<QVariant>{1, 0, true}));
  EXPECT_EQ(clicks.size(), 1);
  Click(&grid_, Centre(1, 0));
  EXPECT_EQ(grid_.Data().GetAsString(), std::string(168, '0'));

  // Tuesday 9:00 and 11:00 set; a drag from 9:00 (set) to 12:00 clears 9 to 12, 11 included.
  grid_.Data().SetCell(3, 9, true);
  grid_.Data().SetCell(3, 11, true);
  changes.clear();
  MousePress(&grid_, Centre(3, 9));
  for (int hour = 10; hour <= 12; ++hour) MouseMove(&grid_, Centre(3, hour), Qt::LeftButton);
  MouseRelease(&grid_, Centre(3, 12));
  for (int hour = 9; hour <= 12; ++hour) EXPECT_FALSE(grid_.Data().GetCell(3, hour)) << hour;
  EXPECT_EQ(changes.size(), 2) << "only the cells that changed";

  // A drag from a clear cell sets every cell it passes, across days too.
  MousePress(&grid_, Centre(4, 20));
  MouseMove(&grid_, Centre(5, 20), Qt::LeftButton);
  MouseMove(&grid_, Centre(5, 21), Qt::LeftButton);
  MouseRelease(&grid_, Centre(5, 21));
  EXPECT_TRUE(grid_.Data().GetCell(4, 20));
  EXPECT_TRUE(grid_.Data().GetCell(5, 20));
  EXPECT_TRUE(grid_.Data().GetCell(5, 21));
  EXPECT_EQ(PixelOf(5, 21), grid_.Colors().SelectedCell());
  testing::Screenshot(&grid_, "grid-painted");
}

TEST_F(GridTest, MondayFirstShowsMondayOnTop) {
  grid_.Labels().SetFirstDayOfWeek(2);
  grid_.grab();
  QStringList days, hours;
  grid_.BuildLabels(days, hours);
  EXPECT_EQ(days.front(), "Mon");
  EXPECT_EQ(days.back(), "Sun");
  Click(&grid_, QPoint(grid_.CellRect(2, 5).center()));
  EXPECT_TRUE(grid_.Data().GetCell(2, 5));
  EXPECT_EQ(grid_.RowOfDay(2), 1);
  EXPECT_EQ(grid_.DayOfRow(7), 1);
  grid_.Labels().SetFirstDayOfWeek(0);
  EXPECT_EQ(grid_.Labels().FirstDayOfWeek(), 1);
  grid_.Labels().SetFirstDayOfWeek(9);
  EXPECT_EQ(grid_.Labels().FirstDayOfWeek(), 7);
}

TEST_F(GridTest, ReadonlyChangesNothingButTheFrameFollowsTheMouse) {
  grid_.SetReadonly(true);
  Click(&grid_, Centre(3, 3));
  EXPECT_EQ(grid_.Data().GetAsString(), std::string(168, '0'));
  MouseMove(&grid_, Centre(6, 14), Qt::NoButton);
  EXPECT_EQ(grid_.HotRow(), grid_.RowOfDay(6));
  EXPECT_EQ(grid_.HotHour(), 14);
  const QImage picture = grid_.grab().toImage();
  const QRect cell = grid_.CellRect(6, 14);
  EXPECT_EQ(picture.pixelColor(cell.left() + 2, cell.center().y()), grid_.Colors().HotTracking());
  MouseMove(&grid_, QPoint(2, 2), Qt::NoButton);  // the corner: no cell
  EXPECT_EQ(grid_.HotRow(), 0);
}

TEST_F(GridTest, ANegativeHotTrackingWidthIsStoredAsZeroAndDrawsNoFrame) {
  grid_.SetHotTrackingWidth(-3);
  EXPECT_EQ(grid_.HotTrackingWidth(), 0);
  MouseMove(&grid_, Centre(2, 2), Qt::NoButton);
  EXPECT_EQ(grid_.HotRow(), 0);
}

TEST_F(GridTest, HourLabels) {
  QStringList days, hours;
  grid_.BuildLabels(days, hours);
  EXPECT_EQ(hours.join(" "), "12 1 2 3 4 5 6 7 8 9 10 11 12 1 2 3 4 5 6 7 8 9 10 11");
  grid_.Labels().SetHoursAMPM(false);
  grid_.BuildLabels(days, hours);
  EXPECT_EQ(hours.join(" "), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23");
  grid_.Labels().SetHoursLabels({"a", "b", "c"});
  grid_.BuildLabels(days, hours);
  ASSERT_EQ(hours.size(), 24);
  EXPECT_EQ(hours.mid(0, 3), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(hours.mid(3).join(""), "");
}

TEST(GridLayout, BeforeTheFirstPaintNoPointIsACell) {
  TZqZYRTimeMgmtGrid grid;
  int row = 0, hour = 0;
  grid.CellAtPos(300, 100, row, hour);
  EXPECT_EQ(row, -1);
  EXPECT_EQ(hour, -1);
}

// The dialog as the Content Filters page uses it: load a mask, show modally, read back.
class TimePickerTest : public ::testing::Test {
 protected:
  // Shows the dialog modally while `act` runs from a timer; the grid's text afterwards.
  std::string RoundTrip(const std::string& mask, const std::function<void()>& act) {
    picker_.TimeGrid->Data().SetAsString(mask);
    QTimer::singleShot(0, &picker_, [&] {
      picker_.TimeGrid->grab();
      act();
    });
    picker_.exec();
    return picker_.TimeGrid->Data().GetAsString();
  }

  TTimePicker picker_;
};

TEST_F(TimePickerTest, OneCategorysHoursGoThroughTheDialog) {
  std::string mask(168, '0');
  mask[24 + 22] = '1';  // Monday 22:00 rests the filter
  std::string read = RoundTrip(mask, [&] {
    EXPECT_EQ(picker_.windowTitle(), "Filter Inactive Time Selection");
    EXPECT_EQ(picker_.size(), QSize(490, 363));
    testing::Screenshot(&picker_, "time-picker-loaded");
    Click(picker_.TimeGrid, picker_.TimeGrid->CellRect(7, 23).center());  // Saturday 23:00
    testing::Screenshot(&picker_, "time-picker-edited");
    picker_.AdvToolButton1->click();
  });
  mask[6 * 24 + 23] = '1';
  EXPECT_EQ(read, mask);
  EXPECT_TRUE(picker_.Changed());

  // Shown again and closed at once: unchanged, and Changed is false.
  EXPECT_EQ(RoundTrip(read, [&] { picker_.AdvToolButton1->click(); }), read);
  EXPECT_FALSE(picker_.Changed());
}

TEST_F(TimePickerTest, FillButtonsAndShortMasks) {
  EXPECT_EQ(RoundTrip(std::string(168, '0'),
                      [&] {
                        picker_.AdvToolButton3->click();  // "All Times Active" on an active grid
                        picker_.close();                  // the close box returns alike
                      }),
            std::string(168, '0'));
  EXPECT_TRUE(picker_.Changed());
  EXPECT_EQ(RoundTrip("",
                      [&] {
                        picker_.AdvToolButton2->click();
                        testing::Screenshot(&picker_, "time-picker-all-inactive");
                        picker_.AdvToolButton1->click();
                      }),
            std::string(168, '1'));
  EXPECT_EQ(RoundTrip("111", [&] { picker_.AdvToolButton1->click(); }),
            "111" + std::string(165, '0'));
}

TEST_F(TimePickerTest, ADragThatEndsOutsideTheGridChangesCellsButNotChanged) {
  std::string read = RoundTrip(std::string(168, '0'), [&] {
    TZqZYRTimeMgmtGrid* grid = picker_.TimeGrid;
    MousePress(grid, grid->CellRect(1, 1).center());
    MouseMove(grid, grid->CellRect(1, 2).center(), Qt::LeftButton);
    MouseRelease(grid, QPoint(grid->width() + 20, grid->height() + 20));
    picker_.AdvToolButton1->click();
  });
  EXPECT_EQ(read.substr(0, 3), "011");
  EXPECT_FALSE(picker_.Changed());
}

}  // namespace
}  // namespace morvane
