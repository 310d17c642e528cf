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

}  // namespace
}  // namespace platform
