#include "ApartMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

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
