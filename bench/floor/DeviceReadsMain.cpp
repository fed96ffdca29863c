// trellan-device-reads: how fast the device alone serves the blocks of a tree's folders,
// which a cold walk must read one by one (a folder of one block is listed from that block,
// with no read-ahead of its neighbours): the bound below any cold walk of the tree.
//
//   trellan-device-reads [-j THREADS] [-r RUNS] DEVICE FOLDER
//
// Finds the blocks of every folder below FOLDER (FIEMAP, through its file system), then
// reads each once from DEVICE, the file system's device, with O_DIRECT, THREADS at once
// (default 64) in a shuffled order, RUNS times (default 3). Prints the blocks read and
// the fastest and the mean time. Reading the device takes root: it measures, nothing more.

#include <fcntl.h>
#include <ftw.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kExtentsAtOnce = 64;

std::vector<std::uint64_t>* gBlocks;  // byte offsets on the device, one per block
std::uint64_t gBlockSize;

// Adds the blocks of the folder `path`; a folder that cannot be opened or mapped is left out.
int AddFolder(const char* path, const struct stat*, int type, FTW*) {
  if (type != FTW_D) return 0;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> buffer(sizeof(fiemap) + kExtentsAtOnce * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  std::uint64_t from = 0;
  for (bool last = false; !last;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_extent_count = kExtentsAtOnce;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    for (unsigned k = 0; k < map->fm_mapped_extents; ++k) {
      const fiemap_extent& extent = map->fm_extents[k];
      for (std::uint64_t at = 0; at < extent.fe_length; at += gBlockSize)
        gBlocks->push_back(extent.fe_physical + at);
      from = extent.fe_logical + extent.fe_length;
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 64;
  int runs = 3;
  int opt;
  while ((opt = getopt(argc, argv, "j:r:")) != -1) {
    if (opt == 'j') {
      threads = std::atoi(optarg);
    } else if (opt == 'r') {
      runs = std::atoi(optarg);
    } else {
      return 2;
    }
  }
  if (optind + 2 != argc || threads < 1 || runs < 1) {
    std::fprintf(stderr, "Usage: trellan-device-reads [-j THREADS] [-r RUNS] DEVICE FOLDER\n");
    return 2;
  }
  const char* device = argv[optind];
  const char* top = argv[optind + 1];
  struct statvfs fs;
  if (statvfs(top, &fs) != 0) {
    std::fprintf(stderr, "trellan-device-reads: %s: %s\n", top, std::strerror(errno));
    return 2;
  }
  gBlockSize = fs.f_bsize;
  std::vector<std::uint64_t> blocks;
  gBlocks = &blocks;
  if (nftw(top, AddFolder, 64, FTW_PHYS | FTW_MOUNT) != 0) {
    std::fprintf(stderr, "trellan-device-reads: %s: %s\n", top, std::strerror(errno));
    return 2;
  }
  // The order a walk of many threads reads them in is as good as random.
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937_64(1));
  const int fd = open(device, O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "trellan-device-reads: %s: %s\n", device, std::strerror(errno));
    return 2;
  }
  double best = 0;
  double sum = 0;
  bool failed = false;
  for (int run = 0; run < runs; ++run) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> bad{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (int k = 0; k < threads; ++k) {
      readers.emplace_back([&] {
        void* raw = nullptr;
        if (posix_memalign(&raw, 4096, gBlockSize) != 0) {
          bad = true;
          return;
        }
        const std::unique_ptr<void, decltype(&std::free)> buffer(raw, &std::free);
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < blocks.size();)
          if (pread(fd, buffer.get(), gBlockSize, static_cast<off_t>(blocks[i])) !=
              static_cast<ssize_t>(gBlockSize))
            bad = true;
      });
    }
    for (std::thread& reader : readers) reader.join();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    failed = failed || bad;
    best = run == 0 ? ms : std::min(best, ms);
    sum += ms;
  }
  close(fd);
  if (failed) {
    std::fprintf(stderr, "trellan-device-reads: %s: some blocks could not be read\n", device);
    return 1;
  }
  std::printf("%zu blocks, %d at once: min %.1f ms, mean %.1f ms\n", blocks.size(), threads, best,
              sum / runs);
  return 0;
}
