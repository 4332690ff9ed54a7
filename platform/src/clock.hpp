// Clocks: the monotonic clock that times work, and the system clock read as
// time since the Unix epoch.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.hpp"

namespace kesu::platform {

// A reading of the monotonic clock (never goes back, unaffected by changes
// of the system time).
struct MonotonicInstant {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;  // 0 to 999,999,999
};

MonotonicInstant monotonic_now();

// The time from `start` to `end` in milliseconds, as (whole seconds +
// nanoseconds / 1,000,000,000) * 1000 in double precision; 0 when `end` lies
// before `start`.
double milliseconds_between(MonotonicInstant start, MonotonicInstant end);

// The same, from `start` until now.
double milliseconds_since(MonotonicInstant start);

// The monotonic reading `seconds` after `start`, saturating far in the future.
MonotonicInstant monotonic_after(MonotonicInstant start, std::uint64_t seconds);

// Sleeps until the monotonic clock reaches `deadline`; returns at once when it
// already has. A signal that interrupts the sleep does not end it early.
void sleep_until(MonotonicInstant deadline);

// The system clock as time since 1970-01-01 00:00:00 UTC.
struct UnixTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

inline constexpr std::string_view CLOCK_BEFORE_EPOCH = "system clock is set before 1970";

// Failure: "system clock is set before 1970", or the system's error text.
Result<UnixTime> unix_time_now();

}  // namespace kesu::platform
