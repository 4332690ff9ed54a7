// The resident memory one piece of work adds at its peak, from the kernel's
// high-water mark, which is reset before the work starts.
#pragma once

#include <malloc.h>

#include <fstream>
#include <string>

namespace kesu::bench {

// A "<field>: <n> kB" line of /proc/self/status, or -1.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Peak resident memory (MiB) that one call of `work` adds.
template <class F>
double peak_mib(F&& work) {
  malloc_trim(0);
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long before = status_kib("VmRSS");
  work();
  const long peak = status_kib("VmHWM");
  malloc_trim(0);
  return static_cast<double>(peak - before) / 1024.0;
}

}  // namespace kesu::bench
