// Memory for large tables that are read and written all over (hash indexes,
// sort buffers): where the system offers them, large blocks are backed by
// huge pages, so that scattered accesses miss the processor's address cache
// far less often. Small blocks come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>

namespace kesu::platform {

// `bytes` bytes aligned for any object, or std::bad_alloc. Blocks of 2 MiB
// and more are aligned to 2 MiB and offered to the system's huge pages.
void* allocate_large(std::size_t bytes);
// Gives back a block of allocate_large.
void free_large(void* block) noexcept;

// An allocator for standard containers over allocate_large.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_large(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { free_large(p); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kesu::platform
