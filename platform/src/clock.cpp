/*
 * Reads the monotonic and the system clock as whole seconds plus nanoseconds, with one
 * implementation for Windows and one for POSIX, and shares the interval arithmetic between them. A
 * deadline comes from monotonic_after and goes to sleep_until; the system time stays a separate
 * type because it can be set back.
 */
#include "clock.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <cerrno>
#include <limits>

#include "console.hpp"

namespace kesu::platform {

#ifdef _WIN32

namespace {

constexpr std::int64_t NANOS = 1'000'000'000;
// 100-ns steps from 1601-01-01 (the system clock's start) to 1970-01-01.
constexpr std::int64_t EPOCH_STEPS = 116'444'736'000'000'000;

}  // namespace

MonotonicInstant monotonic_now() {
  LARGE_INTEGER frequency{}, counter{};
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&counter);
  // Splitting off whole seconds first avoids multiplying the full counter by 10^9, which could
  // overflow. At 10,000,000 ticks per second, 25,000,000 ticks give 2 s and 500,000,000 ns.
  const std::int64_t per_second = frequency.QuadPart;
  const std::int64_t rest = counter.QuadPart % per_second;
  // rest < per_second (about 10^7), so rest * 10^9 stays in range.
  return {counter.QuadPart / per_second, rest * NANOS / per_second};
}

#else

MonotonicInstant monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

#endif

double milliseconds_between(MonotonicInstant start, MonotonicInstant end) {
  std::int64_t seconds = end.seconds - start.seconds;
  std::int64_t nanoseconds = end.nanoseconds - start.nanoseconds;
  // Borrows a second: from 1 s 900,000,000 ns to 3 s 100,000,000 ns leaves 1 s 200,000,000 ns, or
  // 1200 ms. After this the sign of seconds alone tells whether end lies before start, so the
  // check below must come second.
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
  // Compares before adding, since signed overflow is undefined. The subtraction itself relies on
  // start.seconds not being negative.
  if (seconds > static_cast<std::uint64_t>(MAX_SECONDS - start.seconds))
    return {MAX_SECONDS, 999'999'999};
  return {start.seconds + static_cast<std::int64_t>(seconds), start.nanoseconds};
}

#ifdef _WIN32

void sleep_until(MonotonicInstant deadline) {
  for (;;) {
    // Measured afresh each round against the fixed deadline, so early wake-ups and the one-day cap
    // per sleep add no drift.
    const double left = milliseconds_between(monotonic_now(), deadline);
    if (left <= 0.0) return;
    // Sleep counts whole milliseconds and may wake early; the loop looks again.
    const double step = left < 86'400'000.0 ? left + 1.0 : 86'400'000.0;
    ::Sleep(static_cast<DWORD>(step));
  }
}

Result<UnixTime> unix_time_now() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
  const auto steps = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  if (steps < EPOCH_STEPS) return fail(std::string(CLOCK_BEFORE_EPOCH));
  const std::int64_t since = steps - EPOCH_STEPS;
  return UnixTime{static_cast<std::uint64_t>(since / 10'000'000),
                  static_cast<std::uint32_t>(since % 10'000'000 * 100)};
}

#else

void sleep_until(MonotonicInstant deadline) {
  timespec ts{};
  // time_t may be narrower than the reading; such a deadline never comes.
  ts.tv_sec = deadline.seconds > std::numeric_limits<time_t>::max()
                  ? std::numeric_limits<time_t>::max()
                  : static_cast<time_t>(deadline.seconds);
  ts.tv_nsec = static_cast<long>(deadline.nanoseconds);
  // The deadline is absolute, so an interrupted sleep restarts with the same ts. This call returns
  // its error number instead of setting errno.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

Result<UnixTime> unix_time_now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return fail(system_error_text(errno));
  if (ts.tv_sec < 0) return fail(std::string(CLOCK_BEFORE_EPOCH));
  return UnixTime{static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

#endif

}  // namespace kesu::platform
