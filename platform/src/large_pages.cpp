#include "large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kesu::platform {

namespace {

constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
// Smaller tables fit the TLB well enough with ordinary pages.
constexpr std::size_t LARGE_TABLE_BYTES = 4 * HUGE_PAGE_BYTES;

std::size_t mapped_size(std::size_t bytes) {
  return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

}  // namespace

// Large tables are mapped directly rather than taken from the heap: aligned
// heap blocks of this size would leave holes that slow every later malloc.
void* allocate_large_table(std::size_t bytes) {
  if (bytes < LARGE_TABLE_BYTES) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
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
    std::free(block);
  } else {
    munmap(block, mapped_size(bytes));
  }
}

}  // namespace kesu::platform
