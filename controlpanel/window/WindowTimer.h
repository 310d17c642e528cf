// A window timer: fires on the main thread every Interval milliseconds of the program's clock
// (platform/Clock.h), so that a test moves it by moving the clock.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "platform/Clock.h"

namespace morvane {

class TTimer : public QObject {
  Q_OBJECT

 public:
  TTimer(QObject* parent, int Interval, bool Enabled);
  ~TTimer() override;

  int Interval() const { return interval_; }
  bool Enabled() const { return enabled_; }
  // A new interval starts the count anew.
  void SetInterval(int Interval);
  // Enabling an enabled timer does not restart it.
  void SetEnabled(bool Enabled);

  std::function<void()> OnTimer;

 private:
  void Restart();
  void Check();
  void Arm();

  int interval_;
  bool enabled_;
  platform::Clock::SteadyTimePoint due_{};
  QTimer wake_;
  platform::Clock::WatchId watch_;
};

}  // namespace morvane
