// What the tag benchmarks share: a count of the heap in use and its peak
// (every operator new of the program passes through it), and a version 2.4
// tag header around a frame area. Include in one file of a program only.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tags/id3v2.hpp"

namespace kesu::bench {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

inline void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live_bytes += malloc_usable_size(p);
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

inline void counted_free(void* p) {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

inline tags::Bytes tag_of(const tags::Bytes& area) {
  const auto n = static_cast<std::uint32_t>(area.size());
  tags::Bytes tag = {'I',
                     'D',
                     '3',
                     4,
                     0,
                     0,
                     std::uint8_t((n >> 21) & 0x7F),
                     std::uint8_t((n >> 14) & 0x7F),
                     std::uint8_t((n >> 7) & 0x7F),
                     std::uint8_t(n & 0x7F)};
  tag.insert(tag.end(), area.begin(), area.end());
  return tag;
}

// The memory counters every tag benchmark reports: the peak heap one
// iteration added, the tag's size and the process's peak resident memory.
inline void set_memory_counters(benchmark::State& state, std::size_t peak_heap,
                                std::size_t tag_bytes) {
  constexpr double MIB = 1024.0 * 1024.0;
  state.counters["peak_heap_MiB"] = double(peak_heap) / MIB;
  state.counters["tag_MiB"] = double(tag_bytes) / MIB;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

}  // namespace kesu::bench

void* operator new(std::size_t n) { return kesu::bench::counted_alloc(n); }
void* operator new[](std::size_t n) { return kesu::bench::counted_alloc(n); }
void operator delete(void* p) noexcept { kesu::bench::counted_free(p); }
void operator delete[](void* p) noexcept { kesu::bench::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { kesu::bench::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { kesu::bench::counted_free(p); }
