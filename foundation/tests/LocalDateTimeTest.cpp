/*
 * Checks the conversion, both ways, between clock time points and day counts from 1899-12-30 whose
 * fraction is the time of day. It also checks that values outside the representable years give an
 * empty result rather than a time point.
 */
#include "foundation/LocalDateTime.h"

#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "platform/testing/LocalTime.h"

namespace morvane {
namespace {

using platform::Clock::TimePoint;
using platform::testing::LocalTime;

TEST(LocalDateTime, DaysSince1899WithTheTimeAsFraction) {
  struct Case {
    TimePoint when;
    double dateTime;
  };
  // 18:00 is 0.75 of a day, so 2024-03-09 18:00 is day 45360 plus 0.75. Before the start day the
  // whole part counts back while the fraction still adds time, so -1.25 is day -1 at 06:00.
  const Case cases[] = {
      {LocalTime(1899, 12, 30, 0, 0, 0), 0.0},
      {LocalTime(2024, 3, 9, 18, 0, 0), 45360.75},
      {LocalTime(1899, 12, 29, 6, 0, 0), -1.25},  // the fraction still counts forward
      {LocalTime(1900, 1, 1, 12, 0, 0), 2.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ToLocalDateTime(c.when), c.dateTime) << c.dateTime;
    EXPECT_EQ(FromLocalDateTime(c.dateTime), c.when) << c.dateTime;
  }
  // The added 678 ms must survive a round trip through the double unchanged.
  const TimePoint withMs = LocalTime(2031, 7, 4, 13, 14, 15) + std::chrono::milliseconds(678);
  EXPECT_EQ(FromLocalDateTime(ToLocalDateTime(withMs)), withMs);
}

TEST(LocalDateTime, ValuesThatAreNoDateGiveNothing) {
  // NaN, infinity, huge values and the marked ends 0001-01-01 and 9999-12-31 are all rejected,
  // while days in 1680 and 2255 convert.
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
        -1e7, -693593.0 /* 0001-01-01 */, 2958465.5 /* 9999-12-31 */}) {
    EXPECT_FALSE(FromLocalDateTime(bad).has_value()) << bad;
  }
  EXPECT_TRUE(FromLocalDateTime(-80000.0).has_value());  // 1680
  EXPECT_TRUE(FromLocalDateTime(130000.0).has_value());  // 2255
}

}  // namespace
}  // namespace morvane
