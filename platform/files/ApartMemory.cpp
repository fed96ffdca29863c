#include "ApartMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace {
std::size_t Mapped(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}
}  // namespace

void* AllocateApart(std::size_t bytes) {
  if (bytes < kApartBytes) return ::operator new(bytes);
  void* memory =
      mmap(nullptr, Mapped(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

void FreeApart(void* memory, std::size_t bytes) noexcept {
  if (bytes < kApartBytes) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, Mapped(bytes));
}
