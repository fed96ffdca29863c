/*
 * Buffers below kApartBytes come straight from operator new; larger ones get a THeader in front,
 * from which FreeApart tells a mapping from heap memory on whichever thread it runs. The
 * thread-local flag that TApartScope sets matters only at allocation. MakePresent is independent
 * of both and works on an address range alone.
 */
#include "ApartMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace {

thread_local bool tApart = false;

// A large buffer begins with this, which says where it lives; the caller gets what follows.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) THeader {
  std::size_t mapped;  // the mapping's bytes; 0: in the heap
};

std::size_t Mapped(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

TApartScope::TApartScope() : FWas(tApart) {
  tApart = true;
}

// Putting back the earlier value, not false, keeps an outer scope in force when a nested one ends.
TApartScope::~TApartScope() {
  tApart = FWas;
}

void* AllocateApart(std::size_t bytes) {
  if (bytes < kApartBytes) return ::operator new(bytes);
  THeader* header;
  if (tApart) {
    const std::size_t mapped = Mapped(sizeof(THeader) + bytes);
    void* memory =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    header = new (memory) THeader{mapped};
  } else {
    header = new (::operator new(sizeof(THeader) + bytes)) THeader{0};
  }
  return header + 1;
}

void FreeApart(void* memory, std::size_t bytes) noexcept {
  // Small buffers carry no header, so `bytes` must fall on the same side of kApartBytes as at
  // allocation.
  if (bytes < kApartBytes) {
    ::operator delete(memory);
    return;
  }
  THeader* header = static_cast<THeader*>(memory) - 1;
  if (header->mapped != 0)
    munmap(header, header->mapped);
  else
    ::operator delete(header);
}

void MakePresent(const void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kThreadsAtMost = 8;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(memory);
  // With 4096-byte pages, 5000 bytes from address 4000 give 4096 to 8192: one whole page.
  const std::uintptr_t begin = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + bytes) / page * page;
  if (end <= begin) return;
  const std::size_t pages = (end - begin) / page;
  const std::size_t pieces =
      std::min(kThreadsAtMost, std::max<std::size_t>(1, (end - begin) / kPiece));
  const auto populate = [&](std::size_t k) {
    // Multiplying before dividing leaves no gap between pieces: 1000 pages in 3 pieces split at
    // 333 and 666.
    const std::uintptr_t a = begin + pages * k / pieces * page;
    const std::uintptr_t b = begin + pages * (k + 1) / pieces * page;
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(pieces - 1);
    for (std::size_t k = 1; k < pieces; ++k) threads.emplace_back(populate, k);
  } catch (const std::exception&) {
    // Fewer threads: their pieces fault in as they are filled.
  }
  populate(0);
  // The workers use this call's locals by reference, so they must finish before it returns.
  for (std::thread& thread : threads) thread.join();
#else
  (void)memory;
  (void)bytes;
#endif
}
