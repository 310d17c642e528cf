#include "platform/ServiceTimer.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The test's thread is the service thread: it runs what has come due after each move of the
// frozen clock.
class ServiceTimerTest : public ::testing::Test {
 protected:
  ServiceTimerTest() { Clock::SetNow(Clock::TimePoint(1'700'000'000s)); }
  ~ServiceTimerTest() override { Clock::Reset(); }

  void Pass(std::chrono::milliseconds time) {
    Clock::Advance(time);
    RunDue();
  }
  void RunDue() {
    io_.restart();
    io_.poll();
  }
  // A timer whose ticks are written down under its name.
  std::unique_ptr<ServiceTimer> Timer(const std::string& name, std::chrono::milliseconds interval) {
    return std::make_unique<ServiceTimer>(io_, interval, [this, name] { ticks_.push_back(name); });
  }
  std::vector<std::string> Taken() { return std::exchange(ticks_, {}); }

  asio::io_context io_;
  std::vector<std::string> ticks_;
};

using Ticks = std::vector<std::string>;

TEST_F(ServiceTimerTest, TicksOnlyWhenTheClockHasCoveredItsInterval) {
  auto timer = Timer("a", 1000ms);
  Pass(999ms);
  EXPECT_EQ(Taken(), Ticks{});
  Pass(1ms);
  EXPECT_EQ(Taken(), Ticks{"a"});
  Pass(999ms);
  EXPECT_EQ(Taken(), Ticks{});
  Pass(1ms);
  EXPECT_EQ(Taken(), Ticks{"a"});
  // Moving the wall time is no tick: the steady time stands still.
  Clock::SetNow(Clock::Now() + 24h);
  RunDue();
  EXPECT_EQ(Taken(), Ticks{});
}

TEST_F(ServiceTimerTest, DueTimersTickInDueOrderAndMissedTicksFoldIntoOne) {
  auto slow = Timer("slow", 3000ms);
  auto first = Timer("first", 1000ms);
  auto second = Timer("second", 1000ms);  // due with "first": made after it, runs after it
  Pass(3500ms);
  EXPECT_EQ(Taken(), (Ticks{"first", "second", "slow"}));
  // The beat stays: due again at 4 s and 6 s, not one interval after the late tick.
  Pass(500ms);
  EXPECT_EQ(Taken(), (Ticks{"first", "second"}));
  Pass(2000ms);
  EXPECT_EQ(Taken(), (Ticks{"first", "second", "slow"}));
}

TEST_F(ServiceTimerTest, IntervalAndEnablingRestartTheCount) {
  auto timer = Timer("a", 5000ms);
  Pass(4000ms);
  timer->SetInterval(5000ms);  // the same: the count goes on
  Pass(1000ms);
  EXPECT_EQ(Taken(), Ticks{"a"});
  Pass(4000ms);
  timer->SetInterval(15000ms);  // from now
  Pass(14999ms);
  EXPECT_EQ(Taken(), Ticks{});
  Pass(1ms);
  EXPECT_EQ(Taken(), Ticks{"a"});
  EXPECT_EQ(timer->Interval(), 15000ms);

  timer->SetEnabled(false);
  Pass(60s);
  EXPECT_EQ(Taken(), Ticks{});
  EXPECT_FALSE(timer->Enabled());
  timer->SetEnabled(true);
  Pass(14999ms);
  EXPECT_EQ(Taken(), Ticks{});
  Pass(1ms);
  EXPECT_EQ(Taken(), Ticks{"a"});
}

TEST_F(ServiceTimerTest, AnIntervalOfZeroOrLessNeverTicksNorSpins) {
  auto zero = Timer("zero", 0ms);
  auto negative = Timer("negative", -1000ms);
  Pass(1h);
  EXPECT_EQ(Taken(), Ticks{});
  // Past the longest interval Windows takes, the longest is used.
  auto longest = Timer("longest", std::chrono::milliseconds(int64_t{1} << 40));
  EXPECT_EQ(longest->Interval(), std::chrono::milliseconds(0x7FFFFFFF));
  Pass(std::chrono::milliseconds(0x7FFFFFFF));
  EXPECT_EQ(Taken(), Ticks{"longest"});
}

TEST_F(ServiceTimerTest, AFreedTimerNeverTicksAgainEvenWhenDue) {
  std::unique_ptr<ServiceTimer> victim = Timer("victim", 1000ms);
  // Due before the victim, it frees the victim and then itself.
  std::unique_ptr<ServiceTimer> killer;
  killer = std::make_unique<ServiceTimer>(io_, 500ms, [&] {
    ticks_.push_back("killer");
    victim.reset();
    killer.reset();
  });
  Pass(2000ms);
  EXPECT_EQ(Taken(), Ticks{"killer"});
  Pass(10s);
  EXPECT_EQ(Taken(), Ticks{});

  auto due = Timer("due", 1000ms);
  Clock::Advance(1000ms);
  due.reset();  // due, its turn not yet come
  RunDue();
  EXPECT_EQ(Taken(), Ticks{});
}

TEST_F(ServiceTimerTest, AnErrorLeavesTheTimerTicking) {
  ServiceTimer failing(io_, 1000ms, [] { throw std::runtime_error("handler failed"); });
  Clock::Advance(1000ms);
  io_.restart();
  EXPECT_THROW(io_.poll(), std::runtime_error);
  auto other = Timer("other", 500ms);
  Pass(500ms);
  EXPECT_EQ(Taken(), Ticks{"other"});
  Clock::Advance(500ms);
  io_.restart();
  EXPECT_THROW(io_.poll(), std::runtime_error);
}

TEST_F(ServiceTimerTest, OnARunningClockItTicksAsARealTimer) {
  Clock::Reset();
  int ticks = 0;
  ServiceTimer timer(io_, 20ms, [&] {
    if (++ticks >= 3) io_.stop();
  });
  io_.run_for(10s);
  EXPECT_EQ(ticks, 3);

  // A move of a running clock brings the tick at once.
  io_.restart();
  timer.SetInterval(1h);
  Clock::Advance(1h);
  io_.run_for(10s);
  EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace platform
