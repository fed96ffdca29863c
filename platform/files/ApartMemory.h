#pragma once

// Large buffers in mappings of their own, given back whole when they go. A buffer that a
// worker thread fills and another thread releases later (a folder's lines gathered on a
// worker, a piece of a listing handed over), or that grows and is copied out at its size,
// would otherwise leave a hole in its thread's heap among the tree's memory, resident to
// the end of the scan, as each thread allocates from a heap of its own.

#include <cstddef>

// Buffers of this size or more are mapped apart.
constexpr std::size_t kApartBytes = 16 * 1024;

// Throws std::bad_alloc.
void* AllocateApart(std::size_t bytes);
// `bytes` as allocated.
void FreeApart(void* memory, std::size_t bytes) noexcept;

// For a standard container: stateless, as the size alone says where a buffer lives.
template <typename T>
struct TApartAllocator {
  using value_type = T;
  TApartAllocator() = default;
  template <typename U>
  TApartAllocator(const TApartAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateApart(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeApart(p, n * sizeof(T)); }
  friend bool operator==(const TApartAllocator&, const TApartAllocator&) { return true; }
};
