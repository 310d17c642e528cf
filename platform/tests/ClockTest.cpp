#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

class ClockTest : public ::testing::Test {
 protected:
  ~ClockTest() override { Clock::Reset(); }
};

TEST_F(ClockTest, FrozenClockMovesOnlyWhenTold) {
  const Clock::TimePoint start = Clock::TimePoint(1'700'000'000s);
  Clock::SetNow(start);
  EXPECT_EQ(Clock::Now(), start);
  Clock::Advance(90s);
  EXPECT_EQ(Clock::Now(), start + 90s);
  // A sleep on a frozen clock moves it instead of waiting.
  const auto before = std::chrono::steady_clock::now();
  Clock::Sleep(10s);
  EXPECT_EQ(Clock::Now(), start + 100s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(ClockTest, TickCounterRunsOnFromASetValueAndWraps) {
  Clock::SetTickCount(0xFFFFFFF0u);
  Clock::Advance(32ms);
  uint32_t tick = Clock::TickCount();
  EXPECT_GE(tick, 16u);  // wrapped past 2^32
  EXPECT_LT(tick, 16u + 5000u);
}

TEST_F(ClockTest, SteadyTimeStandsWithTheFrozenClockAndNeverGoesBack) {
  const Clock::SteadyTimePoint before = Clock::SteadyNow();
  Clock::SetNow(Clock::TimePoint(1'700'000'000s));
  const Clock::SteadyTimePoint frozen = Clock::SteadyNow();
  EXPECT_GE(frozen, before);
  // Setting the wall time, backwards too, does not move it; Advance does.
  Clock::SetNow(Clock::TimePoint(1'600'000'000s));
  EXPECT_EQ(Clock::SteadyNow(), frozen);
  Clock::Advance(1h);
  EXPECT_EQ(Clock::SteadyNow(), frozen + 1h);
  Clock::Reset();
  EXPECT_GE(Clock::SteadyNow(), frozen + 1h);
}

TEST_F(ClockTest, WatchersHearEveryMoveUntilUnwatched) {
  int moves = 0;
  const Clock::WatchId id = Clock::Watch([&] { ++moves; });
  Clock::SetNow(Clock::TimePoint(1'700'000'000s));
  Clock::Advance(1s);
  Clock::Sleep(1s);  // on the frozen clock, a move
  Clock::Reset();
  EXPECT_EQ(moves, 4);
  Clock::Unwatch(id);
  Clock::Advance(1s);
  EXPECT_EQ(moves, 4);
}

}  // namespace
}  // namespace platform
