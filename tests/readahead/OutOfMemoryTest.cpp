// The search on worker threads when an allocation fails: on whichever thread it fails, at
// whatever point, the scan either ends with the whole tree or says it ran out of memory,
// and gives back every descriptor. It never crashes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "HostileTrees.h"
#include "ReadAhead.h"
#include "ScanFixtures.h"
#include "TempFolder.h"
#include "TreeText.h"

// Every thread's allocations are counted; the gFailAt-th from when it is set fails.
namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAt{0};
}  // namespace
void* operator new(std::size_t size) {
  const long failAt = gFailAt.load(std::memory_order_relaxed);
  if (failAt > 0 && gAllocations.fetch_add(1, std::memory_order_relaxed) + 1 == failAt)
    throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// The workers start with this one; a sanitizer's own would not count.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// The replaced operator new allocates with malloc, so free is the match; GCC cannot see
// that once the caller is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace hostile;

TEST(ReadAheadOutOfMemory, AnyFailedAllocationEndsTheScanCleanly) {
  TTempFolder temp("/dev/shm");
  LinksAcrossParts(temp);
  const auto scan = [&](TFileSystem& fs) {
    TDirectoryList root(nullptr, ".");
    root.ResetPath(temp.Path());
    const bool stop = false;
    ScanDirectory(root, stop, 4096, nullptr, fs);
    CheckTree(root);
    return TreeText(root);
  };
  const std::vector<std::string> expected = scan(*NewLocalFileSystem());
  const int descriptors = OpenDescriptors();
  TReadAheadOptions o;
  o.Threads = 4;
  // Hand-overs, where a part's builder is made, fall at different allocations from run
  // to run; so every allocation of a whole scan is made to fail in turn.
  gAllocations = 0;
  gFailAt = std::numeric_limits<long>::max();
  scan(*NewReadAheadFileSystem(o));
  const long all = gAllocations.exchange(0);
  gFailAt = 0;
  ASSERT_GT(all, 100);
  int failed = 0;
  for (long n = 1; n <= all + 10; ++n) {
    bool completed = false;
    std::vector<std::string> tree;
    {
      const auto fs = NewReadAheadFileSystem(o);
      gAllocations = 0;
      gFailAt = n;
      try {
        tree = scan(*fs);
        completed = true;
      } catch (const std::bad_alloc&) {
        ++failed;
      }
      gFailAt = 0;
    }
    if (completed) {
      EXPECT_EQ(tree, expected) << n;
    }
    EXPECT_EQ(DescriptorsAfter(descriptors), descriptors) << n;
  }
  EXPECT_GT(failed, all / 2);
}

}  // namespace
