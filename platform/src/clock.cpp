#include "clock.hpp"

#include <time.h>

#include <cerrno>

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

Result<UnixTime> unix_time_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return fail(system_error_text(errno));
  if (ts.tv_sec < 0) return fail(std::string(CLOCK_BEFORE_EPOCH));
  return UnixTime{static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace kesu::platform
