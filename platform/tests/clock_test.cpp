/*
 * Tests the clock functions: differences between fixed instants, plausible readings of the real
 * clocks, and deadlines with a real sleep of 20 ms.
 */
#include "clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kesu::platform {
namespace {

TEST(ClockTest, MillisecondsBetweenReadings) {
  struct Case {
    MonotonicInstant start, end;
    double ms;
  };
  // The second row crosses a second: 10.999 s to 11.001 s is 2 ms. In the last one the end
  // precedes the start, which gives 0 and not a negative time.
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
  // This many seconds after 1970 falls in September 2020.
  EXPECT_GT(now->seconds, 1'600'000'000u);
  EXPECT_LT(now->nanoseconds, 1'000'000'000u);
}

TEST(ClockTest, DeadlinesAndSleep) {
  EXPECT_EQ(monotonic_after({5, 7}, 3).seconds, 8);
  EXPECT_EQ(monotonic_after({5, 7}, 3).nanoseconds, 7);
  // The sum does not fit the signed seconds, so it stops at their maximum instead of wrapping.
  const MonotonicInstant far = monotonic_after({5, 7}, ~std::uint64_t{0});
  EXPECT_EQ(far.seconds, std::numeric_limits<std::int64_t>::max());

  const MonotonicInstant start = monotonic_now();
  MonotonicInstant deadline = start;
  deadline.nanoseconds += 20'000'000;
  // Nanoseconds stay below one second: 990,000,000 plus 20,000,000 becomes one more second and
  // 10,000,000.
  if (deadline.nanoseconds >= 1'000'000'000) {
    deadline.nanoseconds -= 1'000'000'000;
    ++deadline.seconds;
  }
  sleep_until(deadline);
  EXPECT_GE(milliseconds_since(start), 20.0);
  sleep_until(start);  // already past: returns at once
}

}  // namespace
}  // namespace kesu::platform
