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
constexpr int kHeapStep = 1 << 20;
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
  // A thread's heap grows by the page it needs now, one mprotect each, and each takes the
  // process's memory map for writing, which every thread's page faults and other
  // mprotects then wait for: thousands in a warm scan, queued on 16 cores. The pad makes
  // a new heap's first megabyte writable at once (and the main heap grow by that much),
  // which is what a worker builds in a tree like /usr; it is only reserved: pages are
  // present once they are touched. The top of a heap keeps that much when it shrinks.
  static const bool padChosen = std::getenv("MALLOC_TOP_PAD_") != nullptr;
  if (!padChosen) mallopt(M_TOP_PAD, kHeapStep);
}
void ReleaseFreeMemory() {
  malloc_trim(0);
}
void KeepHeapRoom() {
  // Below the size glibc maps apart (128 KiB), and below the top it gives back when a
  // block is freed (128 KiB at least): the room stays in the heap.
  constexpr std::size_t kRoom = 112 * 1024;
  void* block = std::malloc(kRoom);
  // Asked for and given back: the compiler must not drop the pair.
  asm volatile("" : : "r"(block) : "memory");
  std::free(block);
}
#else
void LimitArenas(int) {}
void ReleaseFreeMemory() {}
void KeepHeapRoom() {}
#endif
