/*
 * Counts the processors in the Linux affinity mask, falling back on hardware_concurrency, whose 0
 * for an unknown count is turned into 1.
 */
#include "cores.hpp"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kesu::platform {

unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace kesu::platform
