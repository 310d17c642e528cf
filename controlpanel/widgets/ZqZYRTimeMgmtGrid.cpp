/*
 * A week grid widget with two helpers. The colour and label holders call their owner's update
 * whenever a value changes. The widget works out its whole layout inside each paintEvent and
 * caches the cell origin, row height and column width. CellRect, CellAtPos and the hot-tracking
 * frame read that cache, so their results are only meaningful after a paint. A mouse press decides
 * one drag value from the first cell, later moves with the left button write that value, and a
 * release on the control emits OnClick. A frame follows the mouse over the cells independently of
 * editing.
 */
#include "controlpanel/widgets/ZqZYRTimeMgmtGrid.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace morvane {
namespace {

// A rectangle given as the system gives one: right and bottom edges excluded.
QRect Edges(int left, int top, int right, int bottom) {
  // Right and bottom are exclusive: Edges(10, 20, 30, 25) is a 20 by 5 rectangle whose right() is
  // 29.
  return QRect(left, top, right - left, bottom - top);
}

int MaxTextHeight(const QFontMetrics& metrics, const QStringList& list) {
  // Labels are one line each, so any non-empty list is one line height tall.
  return list.isEmpty() ? 0 : metrics.height();
}

int MaxTextWidth(const QFontMetrics& metrics, const QStringList& list) {
  int widest = 0;
  for (const QString& text : list) widest = std::max(widest, metrics.horizontalAdvance(text));
  return widest;
}

}  // namespace

QColor ColorRef(uint32_t bgr) {
  // The low byte is red: 0x123456 gives red 0x56, green 0x34, blue 0x12.
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// Going through the setters means only colours that actually differ trigger a repaint.
void TZqZYRTimeMgmtColors::Assign(const TZqZYRTimeMgmtColors& Source) {
  SetDaysHeader(Source.daysHeader_);
  SetGrid(Source.grid_);
  SetGridName(Source.gridName_);
  SetHotTracking(Source.hotTracking_);
  SetHoursHeader(Source.hoursHeader_);
  SetSelectedCell(Source.selectedCell_);
  SetUnselectedAMCell(Source.unselectedAMCell_);
  SetUnselectedPMCell(Source.unselectedPMCell_);
}

// Comparing first avoids queuing a repaint when a colour is set to its current value.
void TZqZYRTimeMgmtColors::Set(QColor& field, QColor value) {
  if (field == value) return;
  field = value;
  owner_->update();
}

TZqZYRTimeMgmtLabels::TZqZYRTimeMgmtLabels(TZqZYRTimeMgmtGrid* Owner) : owner_(Owner) {}

void TZqZYRTimeMgmtLabels::Assign(const TZqZYRTimeMgmtLabels& Source) {
  SetDaysLabels(Source.daysLabels_);
  SetFirstDayOfWeek(Source.firstDayOfWeek_);
  SetFont(Source.font_);
  SetGridName(Source.gridName_);
  SetHoursAMPM(Source.hoursAMPM_);
  SetHoursLabels(Source.hoursLabels_);
}

// Unlike the scalar setters, the label lists and font always request a repaint, equal or not.
void TZqZYRTimeMgmtLabels::SetDaysLabels(const QStringList& Value) {
  daysLabels_ = Value;
  FontChanged();
}

void TZqZYRTimeMgmtLabels::SetFirstDayOfWeek(int Value) {
  // Out-of-range days are clamped before comparison, so 0 and 1 behave alike and 9 equals 7.
  Value = std::clamp(Value, 1, 7);
  if (Value == firstDayOfWeek_) return;
  firstDayOfWeek_ = Value;
  owner_->update();
}

void TZqZYRTimeMgmtLabels::SetFont(const QFont& Value) {
  font_ = Value;
  FontChanged();
}

void TZqZYRTimeMgmtLabels::SetGridName(const QString& Value) {
  if (Value == gridName_) return;
  gridName_ = Value;
  owner_->update();
}

void TZqZYRTimeMgmtLabels::SetHoursAMPM(bool Value) {
  if (Value == hoursAMPM_) return;
  hoursAMPM_ = Value;
  owner_->update();
}

void TZqZYRTimeMgmtLabels::SetHoursLabels(const QStringList& Value) {
  hoursLabels_ = Value;
  FontChanged();
}

void TZqZYRTimeMgmtLabels::FontChanged() {
  owner_->update();
}

TZqZYRTimeMgmtGrid::TZqZYRTimeMgmtGrid(QWidget* parent) : QWidget(parent) {
  // The paint code fills every pixel of the client area, which is what WA_OpaquePaintEvent relies
  // on. Mouse tracking lets moves with no button held reach mouseMoveEvent for the hot-tracking
  // frame.
  resize(633, 201);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TZqZYRTimeMgmtGrid::~TZqZYRTimeMgmtGrid() = default;

void TZqZYRTimeMgmtGrid::SetBorderStyle(TBorderStyle Value) {
  if (Value == borderStyle_) return;
  borderStyle_ = Value;
  update();
}

void TZqZYRTimeMgmtGrid::SetGridWidth(int Value) {
  if (Value == gridWidth_) return;
  gridWidth_ = Value;
  update();
}

void TZqZYRTimeMgmtGrid::SetHotTrackingWidth(int Value) {
  // A width of zero removes any frame already shown instead of leaving it until the next move.
  Value = std::max(Value, 0);
  if (Value == hotTrackingWidth_) return;
  hotTrackingWidth_ = Value;
  if (Value == 0) HideHotTrack();
  update();
}

// QLocale numbers days 1 = Monday to 7 = Sunday, so the default list is built Sunday first. Custom
// lists are also read as Sunday first, because both are rotated left FirstDayOfWeek - 1 times.
// With 2, "Sun" moves once to the end, giving Mon..Sun.
void TZqZYRTimeMgmtGrid::BuildLabels(QStringList& Days, QStringList& Hours) const {
  Days = labels_.DaysLabels();
  if (Days.isEmpty()) {
    const QLocale locale;
    Days << locale.dayName(7, QLocale::ShortFormat);
    for (int day = 1; day <= 6; ++day) Days << locale.dayName(day, QLocale::ShortFormat);
  }
  while (Days.size() < 7) Days << QString();
  for (int turn = 1; turn < labels_.FirstDayOfWeek(); ++turn) Days.move(0, Days.size() - 1);

  Hours = labels_.HoursLabels();
  if (Hours.isEmpty()) {
    for (int hour = 0; hour < 24; ++hour) {
      // The 12-hour form maps 0 and 12 to 12 and otherwise h % 12, so 13 shows as 1.
      Hours << QString::number(labels_.HoursAMPM() ? (hour % 12 == 0 ? 12 : hour % 12) : hour);
    }
  }
  while (Hours.size() < 24) Hours << QString();
}

int TZqZYRTimeMgmtGrid::RowOfDay(int Day) const {
  // Maps a data day to its screen row: with FirstDayOfWeek 2, Sunday (1) gives (1 - 2 + 7) % 7 + 1
  // = 7, the bottom row.
  return (Day - labels_.FirstDayOfWeek() + 7) % 7 + 1;
}

int TZqZYRTimeMgmtGrid::DayOfRow(int Row) const {
  // The inverse of RowOfDay: with FirstDayOfWeek 2, row 1 gives (2 + 1 - 2) % 7 + 1 = 2, Monday.
  return (labels_.FirstDayOfWeek() + Row - 2) % 7 + 1;
}

void TZqZYRTimeMgmtGrid::CellAtPos(int X, int Y, int& Row, int& Hour) const {
  // Truncating division picks the cell: with cellTop_ 32 and rowHeight_ 24, Y = 80 gives 48 / 24 +
  // 1 = row 3. Callers check the result with InCells.
  Row = rowHeight_ > 0 && Y >= cellTop_ ? (Y - cellTop_) / rowHeight_ + 1 : -1;
  Hour = columnWidth_ > 0 && X >= cellLeft_ ? (X - cellLeft_) / columnWidth_ : -1;
}

QRect TZqZYRTimeMgmtGrid::CellRect(int Day, int Hour) const {
  // The row follows the current FirstDayOfWeek, while the origin and sizes are those of the last
  // paint.
  const int row = RowOfDay(Day);
  return Edges(cellLeft_ + Hour * columnWidth_, cellTop_ + (row - 1) * rowHeight_,
               cellLeft_ + (Hour + 1) * columnWidth_, cellTop_ + row * rowHeight_);
}

void TZqZYRTimeMgmtGrid::DrawCell(int Day, int Hour) {
  // Painting happens in paintEvent only: the cell with its frame is queued for it.
  update(CellRect(Day, Hour).adjusted(-gridWidth_, -gridWidth_, gridWidth_, gridWidth_));
}

void TZqZYRTimeMgmtGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect client = rect();
  // A single border takes one pixel from each side, and the layout below works inside that.
  if (borderStyle_ == TBorderStyle::bsSingle) client.adjust(1, 1, -1, -1);
  const int L = client.left(), T = client.top();
  const int Rt = client.left() + client.width(), B = client.top() + client.height();
  // For the default 633 by 201 with no border, W is 632 and H is 200: the last line sits on the
  // final pixel.
  const int H = B - T - 1, W = Rt - L - 1;

  QStringList days, hours;
  BuildLabels(days, hours);
  painter.setFont(labels_.Font());
  const QFontMetrics metrics(labels_.Font());
  const int pad = (gridWidth_ + 1) / 2;
  const int hx = metrics.height() / 2;
  const int hm = metrics.horizontalAdvance("m") / 2;
  const int gridNameWidth = metrics.horizontalAdvance(labels_.GridName());
  const int dayHeight = MaxTextHeight(metrics, days);
  // The day header is as wide as the widest day label or the grid name, plus one "m" width. The
  // hour header is one line tall plus a half line above and below.
  int hw = 2 * hm + std::max(MaxTextWidth(metrics, days), gridNameWidth);
  int hh = 2 * hx + std::max(MaxTextHeight(metrics, hours), metrics.height());

  rowHeight_ = std::max((H - hh) / 7, 0);
  const int oldHh = hh;
  // Rows take whole pixels and the header absorbs the remainder: H 200 with hh 30 gives rowHeight_
  // 170 / 7 = 24 and hh 200 - 168 = 32.
  hh = H - 7 * rowHeight_;
  const int dy = (rowHeight_ - dayHeight) / 2;
  // Half of the extra header height goes below the hour labels, keeping them centred: 2 extra
  // pixels give hy = 1 + hx.
  const int hy = (hh - oldHh) / 2 + hx;
  columnWidth_ = std::max((W - hw) / 24, 0);
  const int oldHw = hw;
  // Columns work the same way: W 632 with hw 60 gives columnWidth_ 572 / 24 = 23, hw 632 - 552 =
  // 80, and dx = 10 + hm.
  hw = W - 24 * columnWidth_;
  const int dx = (hw - oldHw) / 2 + hm;
  cellLeft_ = L + hw;
  cellTop_ = T + hh;
  const int CL = cellLeft_, CT = cellTop_, cw = columnWidth_, rh = rowHeight_;

  // With a border, the outer ring is filled with the window colour first, and the black frame is
  // drawn over it at the end.
  if (borderStyle_ == TBorderStyle::bsSingle) painter.fillRect(rect(), palette().window());
  // The +1 offsets start each fill just past its grid line. Hours 0 to 11 take the AM colour and
  // 12 to 23 the PM colour.
  painter.fillRect(Edges(L, T, CL + 1, CT + 1), colors_.GridName());
  painter.fillRect(Edges(CL + 1, T, Rt, CT + 1), colors_.HoursHeader());
  painter.fillRect(Edges(L, CT + 1, CL + 1, B), colors_.DaysHeader());
  painter.fillRect(Edges(CL + 1, CT + 1, CL + 12 * cw + 1, B), colors_.UnselectedAMCell());
  painter.fillRect(Edges(CL + 12 * cw + 1, CT + 1, Rt, B), colors_.UnselectedPMCell());
  for (int day = 1; day <= 7; ++day) {
    for (int hour = 0; hour < 24; ++hour) {
      // Set cells are drawn over the two background halves.
      if (data_.GetCell(day, hour)) painter.fillRect(CellRect(day, hour), colors_.SelectedCell());
    }
  }

  // Labels sit right-aligned (centred for hours) on the bottom of their rectangle, clipped to it.
  auto label = [&](const QRect& area, const QString& text, int x, int bottom, const QColor& fill) {
    painter.save();
    painter.setClipRect(area.adjusted(pad, pad, -pad, -pad));
    painter.setBackground(fill);
    painter.setPen(Qt::black);
    painter.drawText(
        QRect(x, bottom - metrics.height(), metrics.horizontalAdvance(text), metrics.height()),
        Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
  };
  label(Edges(L, T, CL, CT), labels_.GridName(), CL - dx - gridNameWidth, CT - hy,
        colors_.GridName());
  for (int row = 1; row <= 7; ++row) {
    const QString& text = days[row - 1];
    // Subtracting dy, half of the row's spare height, centres the label vertically in its row.
    const int bottom = CT + row * rh;
    label(Edges(L, CT + (row - 1) * rh, CL, bottom), text,
          CL - dx - metrics.horizontalAdvance(text), bottom - dy, colors_.DaysHeader());
  }
  for (int hour = 0; hour < 24; ++hour) {
    const int left = CL + hour * cw, right = left + cw;
    label(Edges(left, T, right, CT), hours[hour],
          (left + right - metrics.horizontalAdvance(hours[hour])) / 2, CT - hy,
          colors_.HoursHeader());
  }

  // Lines are drawn after the fills and labels so they lie on top; flat caps keep them from
  // overhanging their ends. That makes 8 horizontal lines and 25 vertical ones.
  painter.setPen(QPen(colors_.Grid(), gridWidth_, Qt::SolidLine, Qt::FlatCap));
  for (int i = 0; i <= 7; ++i) painter.drawLine(L, T + hh + i * rh, Rt, T + hh + i * rh);
  for (int j = 0; j <= 24; ++j) painter.drawLine(L + hw + j * cw, T, L + hw + j * cw, B);

  if (hotTracking_ && hotTrackingWidth_ > 0) {
    // The frame is inset w pixels from the cell on each side; for even widths its right and bottom
    // edges move out by one pixel.
    const int w = hotTrackingWidth_, e = w % 2 == 0 ? 1 : 0;
    painter.setPen(QPen(colors_.HotTracking(), w));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(Edges(CL + hotHour_ * cw + w, CT + (hotRow_ - 1) * rh + w,
                           CL + (hotHour_ + 1) * cw - w + e, CT + hotRow_ * rh - w + e));
  }
  if (borderStyle_ == TBorderStyle::bsSingle) {
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen on drawRect covers width + 1 pixels, hence the shrink by one to stay inside
    // the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TZqZYRTimeMgmtGrid::HideHotTrack() {
  if (!hotTracking_) return;
  hotTracking_ = false;
  // The stored row is mapped back to a data day because DrawCell takes days, not rows.
  DrawCell(DayOfRow(hotRow_), hotHour_);
}

void TZqZYRTimeMgmtGrid::HotTrackAt(int X, int Y) {
  if (hotTrackingWidth_ == 0) {
    HideHotTrack();
    return;
  }
  int row = 0, hour = 0;
  CellAtPos(X, Y, row, hour);
  // Staying on the same cell costs no repaint on every mouse move.
  if (hotTracking_ && row == hotRow_ && hour == hotHour_) return;
  HideHotTrack();
  // Off the cells the old frame is gone and no new one is set, so HotRow reads 0.
  if (!InCells(row, hour)) return;
  hotTracking_ = true;
  hotRow_ = row;
  hotHour_ = hour;
  DrawCell(DayOfRow(row), hour);
}

void TZqZYRTimeMgmtGrid::SelectCellAt(int X, int Y, bool Starting) {
  int row = 0, hour = 0;
  CellAtPos(X, Y, row, hour);
  if (readonly_ || !InCells(row, hour)) return;
  const int day = DayOfRow(row);
  // Only the first cell decides the value: a press on a set cell makes the whole drag clear. A
  // read-only or off-grid press returns before this and leaves the previous value.
  if (Starting) dragValue_ = !data_.GetCell(day, hour);
  // Cells already at the drag value are skipped, so OnStateChange fires once per cell actually
  // changed.
  if (data_.GetCell(day, hour) == dragValue_) return;
  data_.SetCell(day, hour, dragValue_);
  DoStateChange(day, hour, dragValue_);
}

void TZqZYRTimeMgmtGrid::mousePressEvent(QMouseEvent* event) {
  // SelectCellAt runs for whichever button is pressed; pressed_ records only the left button, for
  // the click test on release.
  pressed_ = event->button() == Qt::LeftButton;
  const QPoint at = event->position().toPoint();
  SelectCellAt(at.x(), at.y(), true);
}

void TZqZYRTimeMgmtGrid::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Only a held left button spreads the drag, while the frame follows every move.
  if (event->buttons() & Qt::LeftButton) SelectCellAt(at.x(), at.y(), false);
  HotTrackAt(at.x(), at.y());
}

void TZqZYRTimeMgmtGrid::mouseReleaseEvent(QMouseEvent* event) {
  // A click is a press and release of the left button both on the control.
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Clearing pressed_ means a release without a matching press on the control never counts as a
  // click, even if it ends outside.
  pressed_ = false;
  if (click) emit OnClick();
}

void TZqZYRTimeMgmtGrid::enterEvent(QEnterEvent* event) {
  const QPoint at = event->position().toPoint();
  // Entering places the frame at once, without waiting for a move.
  HotTrackAt(at.x(), at.y());
}

void TZqZYRTimeMgmtGrid::leaveEvent(QEvent*) {
  HideHotTrack();
}

}  // namespace morvane
