// A service's periodic timer, the service framework's timer component: while enabled, its
// handler runs on the service thread (the thread that runs the io_context), one at a time with
// every other handler there, each time its interval has passed.
//
// Due times count by the clock's steady time (platform/Clock.h), so a change of the wall time
// neither holds the timers up nor makes them race. While a test has frozen the clock, only the
// clock moves them: after an Advance, the timers that have come due run at the service
// thread's next turn (poll or run of the io_context), in the order of their due times, with no
// real waiting. A timer due several times over by then (a long handler before it, a clock
// moved far) runs once, as Windows folds the timer messages of a busy thread into one; its
// later ticks keep to its own beat, one interval apart from its start.
//
// Timers are made, changed and freed on the service thread, or while nothing runs the
// io_context, and freed before it. Freeing one means its handler never runs again, even when
// it was due already; a handler may free or change any timer, itself included.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace platform {

class ServiceTimer {
 public:
  using Handler = std::function<void()>;

  // Enabled; the first tick comes one interval from now. An interval of zero or less never
  // comes, as with a Windows timer of interval 0.
  ServiceTimer(asio::io_context& io, std::chrono::milliseconds interval, Handler onTimer);
  ~ServiceTimer();
  ServiceTimer(const ServiceTimer&) = delete;
  ServiceTimer& operator=(const ServiceTimer&) = delete;

  std::chrono::milliseconds Interval() const;
  // Another interval starts the count again from now; the same one changes nothing.
  void SetInterval(std::chrono::milliseconds interval);

  bool Enabled() const;
  // Enabling a disabled timer starts the count again from now.
  void SetEnabled(bool enabled);

 private:
  struct State;
  class Queue;

  std::shared_ptr<State> state_;
  Queue& queue_;
};

}  // namespace platform
