// The window control that shows a week as 7 rows of days by 24 columns of hours and lets the
// user paint hours on and off with the mouse.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "foundation/ZqZYRTimeMgmtData.h"

namespace morvane {

class TZqZYRTimeMgmtGrid;

// A colour written as the system writes one: 0x00BBGGRR.
QColor ColorRef(uint32_t bgr);

class TZqZYRTimeMgmtColors {
 public:
  explicit TZqZYRTimeMgmtColors(TZqZYRTimeMgmtGrid* Owner) : owner_(Owner) {}
  void Assign(const TZqZYRTimeMgmtColors& Source);

  QColor DaysHeader() const { return daysHeader_; }
  QColor Grid() const { return grid_; }
  QColor GridName() const { return gridName_; }
  QColor HotTracking() const { return hotTracking_; }
  QColor HoursHeader() const { return hoursHeader_; }
  QColor SelectedCell() const { return selectedCell_; }
  QColor UnselectedAMCell() const { return unselectedAMCell_; }
  QColor UnselectedPMCell() const { return unselectedPMCell_; }
  void SetDaysHeader(QColor Value) { Set(daysHeader_, Value); }
  void SetGrid(QColor Value) { Set(grid_, Value); }
  void SetGridName(QColor Value) { Set(gridName_, Value); }
  void SetHotTracking(QColor Value) { Set(hotTracking_, Value); }
  void SetHoursHeader(QColor Value) { Set(hoursHeader_, Value); }
  void SetSelectedCell(QColor Value) { Set(selectedCell_, Value); }
  void SetUnselectedAMCell(QColor Value) { Set(unselectedAMCell_, Value); }
  void SetUnselectedPMCell(QColor Value) { Set(unselectedPMCell_, Value); }

 private:
  void Set(QColor& field, QColor value);

  TZqZYRTimeMgmtGrid* owner_;
  QColor daysHeader_ = ColorRef(0xCBFEFF);
  QColor grid_ = Qt::black;
  QColor gridName_ = ColorRef(0xCBFEFF);
  QColor hotTracking_ = ColorRef(0xFF0000);
  QColor hoursHeader_ = ColorRef(0xCBFEFF);
  QColor selectedCell_ = ColorRef(0x00F000);
  QColor unselectedAMCell_ = ColorRef(0xE4BA6B);
  QColor unselectedPMCell_ = ColorRef(0xD99D2F);
};

class TZqZYRTimeMgmtLabels {
 public:
  explicit TZqZYRTimeMgmtLabels(TZqZYRTimeMgmtGrid* Owner);
  void Assign(const TZqZYRTimeMgmtLabels& Source);

  const QStringList& DaysLabels() const { return daysLabels_; }
  int FirstDayOfWeek() const { return firstDayOfWeek_; }
  const QFont& Font() const { return font_; }
  const QString& GridName() const { return gridName_; }
  bool HoursAMPM() const { return hoursAMPM_; }
  const QStringList& HoursLabels() const { return hoursLabels_; }
  void SetDaysLabels(const QStringList& Value);
  // Below 2 gives 1 (Sunday), above 6 gives 7 (Saturday).
  void SetFirstDayOfWeek(int Value);
  void SetFont(const QFont& Value);
  void SetGridName(const QString& Value);
  void SetHoursAMPM(bool Value);
  void SetHoursLabels(const QStringList& Value);
  void FontChanged();

 private:
  TZqZYRTimeMgmtGrid* owner_;
  QStringList daysLabels_;
  int firstDayOfWeek_ = 1;
  QFont font_;
  QString gridName_ = "Dy\\Hr";
  bool hoursAMPM_ = true;
  QStringList hoursLabels_;
};

enum class TBorderStyle { bsNone, bsSingle };

class TZqZYRTimeMgmtGrid : public QWidget, public TZqZYRTimeMgmtDataOwner {
  Q_OBJECT

 public:
  explicit TZqZYRTimeMgmtGrid(QWidget* parent = nullptr);
  ~TZqZYRTimeMgmtGrid() override;

  TZqZYRTimeMgmtData& Data() { return data_; }
  TZqZYRTimeMgmtColors& Colors() { return colors_; }
  TZqZYRTimeMgmtLabels& Labels() { return labels_; }
  TBorderStyle BorderStyle() const { return borderStyle_; }
  int GridWidth() const { return gridWidth_; }
  int HotTrackingWidth() const { return hotTrackingWidth_; }
  bool Readonly() const { return readonly_; }
  void SetBorderStyle(TBorderStyle Value);
  void SetGridWidth(int Value);
  // Below 0 is stored as 0: no frame.
  void SetHotTrackingWidth(int Value);
  void SetReadonly(bool Value) { readonly_ = Value; }

  void BuildLabels(QStringList& Days, QStringList& Hours) const;
  // Row 1..7 and hour 0..23 under the point, each -1 when the layout has no size or the point
  // lies before the cell area; no upper bound is applied.
  void CellAtPos(int X, int Y, int& Row, int& Hour) const;
  // The rectangle of a data day's hour as the last paint laid it out.
  QRect CellRect(int Day, int Hour) const;
  int RowOfDay(int Day) const;
  int DayOfRow(int Row) const;
  // The cell the hot-tracking frame sits on; Row 0 when none.
  int HotRow() const { return hotTracking_ ? hotRow_ : 0; }
  int HotHour() const { return hotHour_; }

  // TZqZYRTimeMgmtDataOwner
  void DrawCell(int Day, int Hour) override;
  void Repaint() override { update(); }

 signals:
  // After the user changed one cell; Day 1..7, 1 = Sunday.
  void OnStateChange(int Day, int Hour, bool IsSelected);
  // A left button pressed and released on the control.
  void OnClick();

 protected:
  void DoStateChange(int Day, int Hour, bool IsSelected) {
    emit OnStateChange(Day, Hour, IsSelected);
  }
  void SelectCellAt(int X, int Y, bool Starting);
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Layout();
  void HotTrackAt(int X, int Y);
  void HideHotTrack();
  bool InCells(int Row, int Hour) const { return Row >= 1 && Row <= 7 && Hour >= 0 && Hour <= 23; }

  TZqZYRTimeMgmtColors colors_{this};
  TZqZYRTimeMgmtLabels labels_{this};
  TZqZYRTimeMgmtData data_{this};
  TBorderStyle borderStyle_ = TBorderStyle::bsNone;
  int gridWidth_ = 1;
  int hotTrackingWidth_ = 2;
  bool readonly_ = false;
  // Layout of the last paint.
  int cellLeft_ = 0, cellTop_ = 0, rowHeight_ = 0, columnWidth_ = 0;
  bool hotTracking_ = false;
  int hotRow_ = 0, hotHour_ = 0;
  bool dragValue_ = false;
  bool pressed_ = false;
};

}  // namespace morvane
