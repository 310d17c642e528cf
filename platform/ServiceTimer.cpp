#include "platform/ServiceTimer.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/Clock.h"

namespace platform {

using std::chrono::milliseconds;

namespace {

// Windows sets a longer interval to this one.
constexpr milliseconds kMaxInterval{0x7FFFFFFF};

milliseconds Bounded(milliseconds interval) {
  return std::min(interval, kMaxInterval);
}

}  // namespace

struct ServiceTimer::State {
  Handler onTimer;
  milliseconds interval{0};
  bool enabled = true;
  Clock::SteadyTimePoint due;
  uint64_t order = 0;  // of making: timers due at the same time run in this order

  bool Runs() const { return enabled && interval > milliseconds(0); }
};

// The timers of one io_context: a wait for the earliest due time (none while the clock is
// frozen, as only the clock's moves can bring a tick then), and a look at the timers whenever
// the clock is moved. Service thread, but for the clock's calls of Look.
class ServiceTimer::Queue : public asio::io_context::service {
 public:
  static asio::io_context::id id;

  explicit Queue(asio::io_context& io) : asio::io_context::service(io), io_(io), wait_(io) {
    watch_ = Clock::Watch([this] { Look(); });
  }
  ~Queue() override { StopWatching(); }

  void Add(const std::shared_ptr<State>& state) {
    state->order = nextOrder_++;
    timers_.push_back(state);
    Look();
  }
  void Remove(const State* state) {
    std::erase_if(timers_,
                  [state](const std::shared_ptr<State>& timer) { return timer.get() == state; });
  }
  // From any thread: one look at the timers at the service thread's next turn.
  void Look() {
    if (lookPosted_.exchange(true)) return;
    asio::post(io_, [this] { RunFirstDue(); });
  }

 private:
  void shutdown() override {
    StopWatching();
    timers_.clear();
    wait_.cancel();
  }

  void StopWatching() {
    if (watch_ == 0) return;
    Clock::Unwatch(watch_);
    watch_ = 0;
  }

  // One timer a turn, so that a stop or a freed timer between two ticks is seen in time.
  void RunFirstDue() {
    lookPosted_ = false;
    const Clock::SteadyTimePoint now = Clock::SteadyNow();
    std::shared_ptr<State> first;
    for (const std::shared_ptr<State>& timer : timers_) {
      if (!timer->Runs() || timer->due > now) continue;
      if (!first || timer->due < first->due ||
          (timer->due == first->due && timer->order < first->order)) {
        first = timer;
      }
    }
    if (!first) {
      WaitForEarliest(now);
      return;
    }
    // Ticks missed meanwhile fold into this one; the next keeps to the timer's beat.
    const auto missed = (now - first->due) / first->interval;
    first->due += (missed + 1) * first->interval;
    Look();
    // `first` keeps the handler alive should it free its own timer.
    first->onTimer();
  }

  void WaitForEarliest(Clock::SteadyTimePoint now) {
    wait_.cancel();
    if (Clock::Frozen()) return;
    std::shared_ptr<State> earliest;
    for (const std::shared_ptr<State>& timer : timers_) {
      if (timer->Runs() && (!earliest || timer->due < earliest->due)) earliest = timer;
    }
    if (!earliest) return;
    wait_.expires_after(earliest->due - now);
    wait_.async_wait([this](const std::error_code& error) {
      if (!error) Look();
    });
  }

  asio::io_context& io_;
  asio::steady_timer wait_;
  Clock::WatchId watch_ = 0;
  std::atomic<bool> lookPosted_{false};  // set by any thread, cleared on the service thread
  std::vector<std::shared_ptr<State>> timers_;
  uint64_t nextOrder_ = 0;
};

asio::io_context::id ServiceTimer::Queue::id;

ServiceTimer::ServiceTimer(asio::io_context& io, milliseconds interval, Handler onTimer)
    : state_(std::make_shared<State>()), queue_(asio::use_service<Queue>(io)) {
  state_->onTimer = std::move(onTimer);
  state_->interval = Bounded(interval);
  state_->due = Clock::SteadyNow() + state_->interval;
  queue_.Add(state_);
}

ServiceTimer::~ServiceTimer() {
  state_->enabled = false;
  queue_.Remove(state_.get());
}

milliseconds ServiceTimer::Interval() const {
  return state_->interval;
}

void ServiceTimer::SetInterval(milliseconds interval) {
  interval = Bounded(interval);
  if (interval == state_->interval) return;
  state_->interval = interval;
  state_->due = Clock::SteadyNow() + interval;
  queue_.Look();
}

bool ServiceTimer::Enabled() const {
  return state_->enabled;
}

void ServiceTimer::SetEnabled(bool enabled) {
  if (enabled == state_->enabled) return;
  state_->enabled = enabled;
  if (enabled) state_->due = Clock::SteadyNow() + state_->interval;
  queue_.Look();
}

}  // namespace platform
