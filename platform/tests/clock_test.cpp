#include "clock.hpp"

#include <gtest/gtest.h>

namespace kesu::platform {
namespace {

TEST(ClockTest, MillisecondsBetweenReadings) {
  struct Case {
    MonotonicInstant start, end;
    double ms;
  };
  const Case cases[] = {
      {{10, 0}, {10, 1'500'000}, 1.5},
      {{10, 999'000'000}, {11, 1'000'000}, 2.0},
      {{5, 0}, {7, 250'000'000}, 2250.0},
      {{7, 0}, {5, 0}, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(milliseconds_between(c.start, c.end), c.ms);
  }
}

TEST(ClockTest, ClocksRead) {
  const MonotonicInstant a = monotonic_now();
  EXPECT_GE(milliseconds_since(a), 0.0);
  const auto now = unix_time_now();
  ASSERT_TRUE(now.ok());
  EXPECT_GT(now->seconds, 1'600'000'000u);
  EXPECT_LT(now->nanoseconds, 1'000'000'000u);
}

}  // namespace
}  // namespace kesu::platform
