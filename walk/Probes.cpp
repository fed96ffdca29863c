#include "Probes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kMaxThreads = 16;
#ifdef __GLIBC__
// glibc's own starting value.
constexpr int kMapThreshold = 128 * 1024;
#endif

int DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

// Open descriptors, from /proc; when it cannot be read, by asking for each.
int OpenDescriptorCount() {
  if (DIR* dir = opendir("/proc/self/fd")) {
    int count = 0;
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the listing's own
  }
  const int limit = std::min(DescriptorLimit(), 65536);
  int count = 0;
  for (int fd = 0; fd < limit; ++fd) count += fcntl(fd, F_GETFD) != -1;
  return count;
}

}  // namespace

int SearchThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxThreads);
}

int FreeDescriptors() {
  return std::max(0, DescriptorLimit() - OpenDescriptorCount());
}

#ifdef __GLIBC__
void LimitArenas(int arenas) {
  static const bool chosen = std::getenv("MALLOC_ARENA_MAX") != nullptr;
  if (!chosen) mallopt(M_ARENA_MAX, std::max(1, arenas));
  // The mapping threshold kept where it starts. glibc raises it to the largest mapped
  // block freed, and the trim threshold to twice that: after one large listing a worker's
  // heap then keeps the free room at its top (hundreds of KB, a large folder's listing
  // and the parts handed over from it) to the end of the scan, since malloc_trim gives
  // back the top of the main heap alone.
  static const bool tuned = std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
                            std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr;
  if (!tuned) mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}
void ReleaseFreeMemory() {
  malloc_trim(0);
}
void WidenHeap() {
  // Blocks below the size glibc maps apart (128 KiB), so that they come from the heap.
  constexpr std::size_t kBlock = 112 * 1024;
  constexpr int kBlocks = 9;  // about a megabyte
  void* blocks[kBlocks];
  for (void*& block : blocks) {
    block = std::malloc(kBlock);
    // Asked for and given back: the compiler must not drop the pair.
    asm volatile("" : : "r"(block) : "memory");
  }
  for (int i = kBlocks; i-- > 0;) std::free(blocks[i]);
}
#else
void LimitArenas(int) {}
void ReleaseFreeMemory() {}
void WidenHeap() {}
#endif
