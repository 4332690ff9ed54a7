#include "large_pages.hpp"

#ifndef _WIN32

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>

#include "sanitized_build.hpp"

namespace kesu::platform {

namespace {

constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
// Smaller tables fit the TLB well enough with ordinary pages.
constexpr std::size_t LARGE_TABLE_BYTES = 4 * HUGE_PAGE_BYTES;

std::size_t mapped_size(std::size_t bytes) {
  return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

// A sanitizer runtime brings its own allocator, which mallopt does not reach.
constexpr bool HEAP_IS_OURS = !SANITIZED_BUILD;

constexpr std::size_t HEAP_RESERVE_BYTES = std::size_t{1} << 30;

}  // namespace

void reserve_heap_in_huge_pages() {
#if defined(__GLIBC__)
  if (!HEAP_IS_OURS) return;
  // Under an address-space limit the reserve would count against it.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  // The pad is what every heap growth adds and what trimming keeps, so the
  // reserve stays mapped (and advised) for the program's life.
  if (mallopt(M_TOP_PAD, static_cast<int>(HEAP_RESERVE_BYTES)) == 0) return;
  // Threads share the one heap, so that their blocks come from the reserve
  // too and not from arenas of ordinary pages.
  (void)mallopt(M_ARENA_MAX, 1);
  void* const before = sbrk(0);
  // Blocks below the mmap threshold come from the heap; a few of them
  // exhaust what start-up left at the top and make it grow once.
  void* blocks[8] = {};
  for (void*& block : blocks) {
    block = std::malloc(64 * 1024);
    if (block == nullptr || sbrk(0) != before) break;
  }
  void* const after = sbrk(0);
  const auto first = reinterpret_cast<std::uintptr_t>(before);
  const auto end = reinterpret_cast<std::uintptr_t>(after);
  const std::uintptr_t aligned = (first + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  // Advice only: without huge pages the heap works as before.
  if (before != reinterpret_cast<void*>(-1) && end > aligned + HUGE_PAGE_BYTES)
    (void)madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
  for (void* block : blocks) std::free(block);
#endif
}

void allow_heaps_per_thread(unsigned threads) {
#if defined(__GLIBC__)
  if (!HEAP_IS_OURS) return;
  // Each heap reserves address space of its own, which a limit on it counts.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
  (void)mallopt(M_ARENA_MAX, static_cast<int>(threads) + 1);
#else
  (void)threads;
#endif
}

// Large tables are mapped directly rather than taken from the heap: aligned
// heap blocks of this size would leave holes that slow every later malloc.
void* allocate_large_table(std::size_t bytes) {
  // Small tables through operator new, so heap counters see them.
  if (bytes < LARGE_TABLE_BYTES) return ::operator new(bytes == 0 ? 1 : bytes);
  if (bytes > static_cast<std::size_t>(-1) - 2 * HUGE_PAGE_BYTES) throw std::bad_alloc();
  const std::size_t size = mapped_size(bytes);
  void* raw = mmap(nullptr, size + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + HUGE_PAGE_BYTES;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: where huge pages are unavailable the table works as before.
  (void)madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void free_large_table(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < LARGE_TABLE_BYTES) {
    ::operator delete(block);
  } else {
    munmap(block, mapped_size(bytes));
  }
}

}  // namespace kesu::platform

#endif
