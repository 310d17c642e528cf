// One week of hours, 7 days by 24 hours, each set or clear, and the 168-character text every
// weekly schedule is stored as: day-major, Sunday first, hour 0 first, "1" for a set hour.
// In the system a set hour is an allowed one. Not synchronised: a week shared between threads
// needs its owner's guard.
#pragma once

#include <bitset>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace morvane {

class EZqZYRTimeMgmtData : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// The grid that shows a week; told when the week changes so that it can repaint.
class TZqZYRTimeMgmtDataOwner {
 public:
  virtual void DrawCell(int Day, int Hour) = 0;
  virtual void Repaint() = 0;

 protected:
  ~TZqZYRTimeMgmtDataOwner() = default;
};

class TZqZYRTimeMgmtData {
 public:
  static constexpr int DayCount = 7;
  static constexpr int HourCount = 24;
  static constexpr size_t TextLength = DayCount * HourCount;

  // All hours clear. The owner, when given, must outlive the week.
  explicit TZqZYRTimeMgmtData(TZqZYRTimeMgmtDataOwner* Owner = nullptr) : owner_(Owner) {}
  // A copy is a detached week: changing it repaints no grid.
  TZqZYRTimeMgmtData(const TZqZYRTimeMgmtData& other) : cells_(other.cells_) {}
  TZqZYRTimeMgmtData& operator=(const TZqZYRTimeMgmtData& other) {
    cells_ = other.cells_;
    return *this;
  }

  std::string GetAsString() const;
  // Day 1 is Sunday .. 7 Saturday, hour 0..23; anything else raises EZqZYRTimeMgmtData.
  bool GetCell(int Day, int Hour) const;
  // Clears every hour, then sets each hour whose character is "1"; a short text leaves the
  // hours past its end clear and characters after the 168th are ignored.
  void SetAsString(std::string_view Text);
  void SetCell(int Day, int Hour, bool Value);

  // The hour of the week that the local time `When` falls in.
  bool IsAllowed(platform::Clock::TimePoint When) const;

 private:
  static size_t IndexOf(int Day, int Hour);

  std::bitset<TextLength> cells_;
  TZqZYRTimeMgmtDataOwner* owner_ = nullptr;
};

}  // namespace morvane
