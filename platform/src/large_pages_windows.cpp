#ifdef _WIN32

#include <windows.h>

#include "large_pages.hpp"

namespace kesu::platform {

namespace {

// Large tables come straight from the system, so they leave no holes in
// the heap. Huge pages need a privilege ordinary users lack: plain pages.
constexpr std::size_t LARGE_TABLE_BYTES = 8 * 1024 * 1024;

}  // namespace

// The C runtime's heap cannot be told to use large pages.
void reserve_heap_in_huge_pages() {}

// Its heap serves threads well enough as it is.
void allow_heaps_per_thread(unsigned) {}

void* allocate_large_table(std::size_t bytes) {
  if (bytes < LARGE_TABLE_BYTES) return ::operator new(bytes == 0 ? 1 : bytes);
  void* block = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void free_large_table(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < LARGE_TABLE_BYTES) {
    ::operator delete(block);
  } else {
    ::VirtualFree(block, 0, MEM_RELEASE);
  }
}

}  // namespace kesu::platform

#endif
