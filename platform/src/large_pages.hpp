// An allocator for large tables that are read at random places: past a few
// MiB it asks the system for huge pages, which spares most TLB misses.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace kesu::platform {

// A block of at least `bytes`; large ones are mapped on huge-page
// boundaries with huge pages advised. Free with the same byte count.
void* allocate_large_table(std::size_t bytes);
void free_large_table(void* block, std::size_t bytes) noexcept;

// For a program's start: grows the heap once by a large reserve and advises
// huge pages over it, so the first GiB of small allocations costs a few
// hundred page faults instead of one per 4 KiB. Only address space is
// reserved; untouched pages cost nothing. Does nothing where the C library's
// heap cannot be told (other libraries, sanitizer builds).
void reserve_heap_in_huge_pages();

// For a program about to start `threads` threads that allocate much at once:
// from now on each new thread may get a heap of its own, up to one a thread
// beside the main one, so that their allocations do not wait for each other
// on the one shared heap. Does nothing where the C library's heap cannot be
// told.
void allow_heaps_per_thread(unsigned threads);

template <class T>
struct LargeTableAllocator {
  using value_type = T;

  LargeTableAllocator() = default;
  template <class U>
  LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large_table(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_large_table(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const LargeTableAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace kesu::platform
