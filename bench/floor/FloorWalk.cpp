#include "FloorWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr std::size_t kListBytes = 32 * 1024;  // one getdents64 call, as the search reads

// Folders waiting to be listed: a stack of open descriptors shared by every thread, and
// one of each thread's own, which it hands out from when another thread goes hungry.
class TFloor {
 public:
  explicit TFloor(int threads) : FThreads(threads) {}

  TFloorCounts Run(int top) {
    FShared.push_back(top);
    std::vector<TFloorCounts> counts(static_cast<std::size_t>(FThreads));
    std::vector<std::thread> threads;
    for (int k = 1; k < FThreads; ++k)
      threads.emplace_back([this, &counts, k] { Work(counts[static_cast<std::size_t>(k)]); });
    Work(counts[0]);
    for (std::thread& t : threads) t.join();
    TFloorCounts total;
    for (const TFloorCounts& c : counts) {
      total.Files += c.Files;
      total.Folders += c.Folders;
      total.Unreadable += c.Unreadable;
    }
    return total;
  }

 private:
  void Work(TFloorCounts& counts) {
    std::unique_ptr<char[]> buffer(new char[kListBytes]);
    std::vector<int> own;
    for (;;) {
      if (own.empty() && !Take(own)) return;
      const int fd = own.back();
      own.pop_back();
      List(fd, buffer.get(), own, counts);
      if (FHungry.load(std::memory_order_relaxed) > 0 && own.size() > 1) Share(own);
    }
  }

  // Waits for shared work; false when every thread is out of work.
  bool Take(std::vector<int>& own) {
    std::unique_lock<std::mutex> lock(FLock);
    if (FShared.empty()) {
      --FBusy;
      FHungry.fetch_add(1, std::memory_order_relaxed);
      if (FBusy == 0) FWork.notify_all();
      FWork.wait(lock, [this] { return !FShared.empty() || FBusy == 0; });
      FHungry.fetch_sub(1, std::memory_order_relaxed);
      if (FShared.empty()) return false;
      ++FBusy;
    }
    own.push_back(FShared.back());
    FShared.pop_back();
    return true;
  }

  // Hands the older half of this thread's folders (nearer the top: the larger parts) out.
  void Share(std::vector<int>& own) {
    const std::size_t half = own.size() / 2;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FShared.insert(FShared.end(), own.begin(), own.begin() + static_cast<long>(half));
    }
    own.erase(own.begin(), own.begin() + static_cast<long>(half));
    FWork.notify_all();
  }

  static void List(int fd, char* buffer, std::vector<int>& own, TFloorCounts& counts) {
    for (;;) {
      const ssize_t got = getdents64(fd, buffer, kListBytes);
      if (got == 0) break;
      if (got < 0) {
        ++counts.Unreadable;
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          ++counts.Folders;
          const int child = openat(fd, name, kFolderFlags);
          if (child >= 0) {
            own.push_back(child);
          } else {
            ++counts.Unreadable;
          }
        } else {
          ++counts.Files;
        }
      }
    }
    close(fd);
  }

  const int FThreads;
  std::mutex FLock;
  std::condition_variable FWork;
  std::vector<int> FShared;
  int FBusy = FThreads;  // threads that hold or may yet take work
  std::atomic<int> FHungry{0};
};

}  // namespace

TFloorCounts FloorWalk(const std::string& top, int threads, bool& ok) {
  const int fd = open(top.c_str(), kFolderFlags & ~O_NOFOLLOW);
  ok = fd >= 0;
  if (!ok) return {};
  return TFloor(threads < 1 ? 1 : threads).Run(fd);
}
