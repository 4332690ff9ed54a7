#include "clock.hpp"

#include <time.h>

#include <cerrno>
#include <limits>

#include "console.hpp"

namespace kesu::platform {

MonotonicInstant monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

double milliseconds_between(MonotonicInstant start, MonotonicInstant end) {
  std::int64_t seconds = end.seconds - start.seconds;
  std::int64_t nanoseconds = end.nanoseconds - start.nanoseconds;
  if (nanoseconds < 0) {
    nanoseconds += 1'000'000'000;
    --seconds;
  }
  if (seconds < 0) return 0.0;
  return (static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9) * 1000.0;
}

double milliseconds_since(MonotonicInstant start) {
  return milliseconds_between(start, monotonic_now());
}

MonotonicInstant monotonic_after(MonotonicInstant start, std::uint64_t seconds) {
  constexpr auto MAX_SECONDS = std::numeric_limits<std::int64_t>::max();
  if (seconds > static_cast<std::uint64_t>(MAX_SECONDS - start.seconds))
    return {MAX_SECONDS, 999'999'999};
  return {start.seconds + static_cast<std::int64_t>(seconds), start.nanoseconds};
}

void sleep_until(MonotonicInstant deadline) {
  timespec ts{};
  // time_t may be narrower than the reading; such a deadline never comes.
  ts.tv_sec = deadline.seconds > std::numeric_limits<time_t>::max()
                  ? std::numeric_limits<time_t>::max()
                  : static_cast<time_t>(deadline.seconds);
  ts.tv_nsec = static_cast<long>(deadline.nanoseconds);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

Result<UnixTime> unix_time_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return fail(system_error_text(errno));
  if (ts.tv_sec < 0) return fail(std::string(CLOCK_BEFORE_EPOCH));
  return UnixTime{static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace kesu::platform
