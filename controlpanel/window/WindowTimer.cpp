/*
 * Fires OnTimer every Interval milliseconds of the program's steady clock. The single-shot QTimer
 * only wakes Check, which also runs queued whenever the clock is moved, and which re-arms while
 * the due time is still ahead.
 */
#include "controlpanel/window/WindowTimer.h"

#include <algorithm>

namespace morvane {

TTimer::TTimer(QObject* parent, int Interval, bool Enabled)
    : QObject(parent), interval_(Interval), enabled_(Enabled) {
  wake_.setSingleShot(true);
  connect(&wake_, &QTimer::timeout, this, &TTimer::Check);
  // The clock may be moved from any thread; the check runs on this timer's thread.
  watch_ = platform::Clock::Watch(
      [this] { QMetaObject::invokeMethod(this, &TTimer::Check, Qt::QueuedConnection); });
  if (enabled_) Restart();
}

TTimer::~TTimer() {
  // Unwatched here so the clock's callback, which holds this, is not called once the timer is
  // gone.
  platform::Clock::Unwatch(watch_);
}

void TTimer::SetInterval(int Interval) {
  interval_ = Interval;
  if (enabled_) Restart();
}

void TTimer::SetEnabled(bool Enabled) {
  if (Enabled == enabled_) return;
  enabled_ = Enabled;
  if (enabled_) {
    Restart();
  } else {
    wake_.stop();
  }
}

void TTimer::Restart() {
  due_ = platform::Clock::SteadyNow() + std::chrono::milliseconds(interval_);
  Arm();
}

void TTimer::Arm() {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(due_ - platform::Clock::SteadyNow());
  // Clamped to 0..interval, so a due time already passed wakes at once and a longer wait wakes
  // within one interval to check again.
  wake_.start(static_cast<int>(std::clamp<int64_t>(left.count(), 0, interval_)));
}

void TTimer::Check() {
  if (!enabled_ || interval_ <= 0) return;
  if (platform::Clock::SteadyNow() < due_) {
    Arm();
    return;
  }
  // The next tick is counted from now, so a clock jump of several intervals fires once. Restarting
  // before OnTimer lets the handler disable the timer or change its interval.
  Restart();
  if (OnTimer) OnTimer();
}

}  // namespace morvane
