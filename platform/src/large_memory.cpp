/*
 * Hands out raw blocks, from 2 MiB up aligned for huge pages, and frees both kinds the same way.
 */
#include "large_memory.hpp"

#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kesu::platform {

namespace {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

}  // namespace

void* allocate_large(std::size_t bytes) {
  if (bytes < HUGE_PAGE_BYTES) {
    // malloc(0) may return null, which would look like exhausted memory.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // Whole multiples of the alignment: 3 MiB becomes 4 MiB.
  const std::size_t rounded = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  // The sum wrapped around.
  if (rounded < bytes) throw std::bad_alloc();
  void* block = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
  if (block == nullptr) throw std::bad_alloc();
#ifdef __linux__
  // Only advice: without huge pages the block works the same.
  ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block) noexcept { std::free(block); }

}  // namespace kesu::platform
