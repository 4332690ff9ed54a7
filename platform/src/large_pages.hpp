// An allocator for large tables that are read at random places: past a few
// MiB it asks the system for huge pages, which spares most TLB misses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>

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
// told, nor under an address-space limit, which each heap's reserve would
// count against.
void allow_heaps_per_thread(unsigned threads);

// Bytes for a buffer that one read fills at once, such as a whole file
// kept for lookups at random places: taken through allocate_large_table and
// not cleared first, which spares a large block a pass over fresh memory.
// Move-only; the bytes stay where they are when the block moves.
class ByteBlock {
 public:
  ByteBlock() = default;
  // `size` bytes of unspecified value (throws std::bad_alloc).
  explicit ByteBlock(std::size_t size)
      : data_(static_cast<std::uint8_t*>(allocate_large_table(size))), size_(size), room_(size) {}
  ByteBlock(ByteBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        room_(std::exchange(other.room_, 0)) {}
  ByteBlock& operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
      free_large_table(data_, room_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      room_ = std::exchange(other.room_, 0);
    }
    return *this;
  }
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;
  ~ByteBlock() { free_large_table(data_, room_); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  // Keeps the first `size` bytes (at most size()); the room stays.
  void shrink(std::size_t size) { size_ = size < size_ ? size : size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  // what was allocated, for the free
};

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
