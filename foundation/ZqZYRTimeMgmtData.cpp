/*
 * Keeps the week as a 168-bit set, day-major, so that bit i of the set is character i of the text.
 * IndexOf is the one range check behind both GetCell and SetCell. When an owner grid is set,
 * SetCell draws the one changed cell and SetAsString repaints the whole grid.
 */
#include "foundation/ZqZYRTimeMgmtData.h"

#include <algorithm>
#include <ctime>

namespace morvane {

size_t TZqZYRTimeMgmtData::IndexOf(int Day, int Hour) {
  // SetCell reports its range errors under GetCell's name too, as it always has.
  if (Day < 1 || Day > DayCount) {
    throw EZqZYRTimeMgmtData("TZqZYRTimeMgmtData.GetCell: invalid day");
  }
  if (Hour < 0 || Hour >= HourCount) {
    throw EZqZYRTimeMgmtData("TZqZYRTimeMgmtData.GetCell: invalid hour");
  }
  // For example, Day 2 and hour 14 give (2 - 1) * 24 + 14 = 38, and Day 7 and hour 23 give 167,
  // the last bit.
  return static_cast<size_t>((Day - 1) * HourCount + Hour);
}

std::string TZqZYRTimeMgmtData::GetAsString() const {
  std::string text(TextLength, '0');
  for (size_t i = 0; i < TextLength; ++i) {
    if (cells_[i]) text[i] = '1';
  }
  return text;
}

bool TZqZYRTimeMgmtData::GetCell(int Day, int Hour) const {
  return cells_[IndexOf(Day, Hour)];
}

void TZqZYRTimeMgmtData::SetAsString(std::string_view Text) {
  cells_.reset();
  const size_t count = std::min(Text.size(), TextLength);
  for (size_t i = 0; i < count; ++i) cells_[i] = Text[i] == '1';
  // Repainted also after a short text: the hours past its end were cleared.
  if (owner_ != nullptr) owner_->Repaint();
}

void TZqZYRTimeMgmtData::SetCell(int Day, int Hour, bool Value) {
  const size_t index = IndexOf(Day, Hour);
  // An unchanged cell returns before the grid is told, so setting a value twice draws it only
  // once.
  if (cells_[index] == Value) return;
  cells_[index] = Value;
  if (owner_ != nullptr) owner_->DrawCell(Day, Hour);
}

bool TZqZYRTimeMgmtData::IsAllowed(platform::Clock::TimePoint When) const {
  const time_t seconds = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(When).time_since_epoch().count());
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_wday counts Sunday as 0, so adding 1 gives the Day numbering where Sunday is 1, and tm_hour
  // is already 0..23.
  return GetCell(local.tm_wday + 1, local.tm_hour);
}

}  // namespace morvane
