#pragma once

// Large buffers in mappings of their own, given back whole when they go. A buffer that a
// worker thread fills and another thread releases later (a piece of a folder's lines,
// released once the folder is put together) would otherwise leave a hole in its thread's
// heap among the tree's memory, resident to the end of the scan, as each thread allocates
// from a heap of its own. Only what is asked for goes apart (TApartScope): a mapping and
// its release cost system calls that a buffer growing in the heap does not.
//
// And a large buffer about to be filled, made present at once (MakePresent).

#include <cstddef>

// Buffers of this size or more go apart when asked.
constexpr std::size_t kApartBytes = 16 * 1024;

// While one lives, this thread's large buffers go apart.
class TApartScope {
 public:
  TApartScope();
  ~TApartScope();
  TApartScope(const TApartScope&) = delete;
  TApartScope& operator=(const TApartScope&) = delete;

 private:
  bool FWas;
};

// Throws std::bad_alloc.
void* AllocateApart(std::size_t bytes);
// `bytes` as allocated, on any thread.
void FreeApart(void* memory, std::size_t bytes) noexcept;

// For a standard container: stateless, as each large buffer says where it lives.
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

// Makes the pages wholly inside [memory, memory + bytes) present and writable in a few
// calls, on up to 8 threads for a buffer of several MiB, rather than faulted in one at a
// time as it is filled. Where the kernel cannot, or a thread does not start, the faults
// do it. The bytes around it are the allocator's and are left alone.
void MakePresent(const void* memory, std::size_t bytes);
