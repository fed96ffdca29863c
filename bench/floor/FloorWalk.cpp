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
#include <utility>
#include <vector>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr std::size_t kListBytes = 32 * 1024;  // one getdents64 call, as the search reads

// A folder whose entries are looked at by several threads: the last one closes it.
struct TSharedFolder {
  int fd;
  std::atomic<int> users;
};

// Work: a folder to list (no entries yet), or entries of one listed folder to look at.
// A large folder is shared out a listing call at a time, as the search shares it, so that
// one folder of 200,000 files does not hold the floor to one thread.
struct TTask {
  int fd = -1;
  TSharedFolder* shared = nullptr;  // set for entries handed out of their folder
  std::vector<char> entries;        // getdents64 records
};

void Release(TSharedFolder* shared) {
  if (shared->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close(shared->fd);
    delete shared;
  }
}

// Tasks waiting: a stack shared by every thread, and one of each thread's own, which it
// hands out from when another thread goes hungry.
class TFloor {
 public:
  explicit TFloor(int threads) : FThreads(threads) {}

  TFloorCounts Run(int top) {
    FShared.push_back(TTask{top, nullptr, {}});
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
    std::vector<TTask> own;
    for (;;) {
      if (own.empty() && !Take(own)) return;
      TTask task = std::move(own.back());
      own.pop_back();
      if (task.shared) {
        Look(task.shared->fd, task.entries.data(), task.entries.size(), own, counts);
        Release(task.shared);
      } else {
        List(task.fd, buffer.get(), own, counts);
      }
      if (Hungry() && own.size() > 1) Share(own);
    }
  }

  bool Hungry() const { return FHungry.load(std::memory_order_relaxed) > 0; }

  // Waits for shared work; false when every thread is out of work.
  bool Take(std::vector<TTask>& own) {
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
    own.push_back(std::move(FShared.back()));
    FShared.pop_back();
    return true;
  }

  void Give(TTask&& task) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FShared.push_back(std::move(task));
    }
    FWork.notify_one();
  }

  // Hands the older half of this thread's tasks (nearer the top: the larger parts) out.
  void Share(std::vector<TTask>& own) {
    const auto half = static_cast<std::ptrdiff_t>(own.size() / 2);
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (auto t = own.begin(); t != own.begin() + half; ++t) FShared.push_back(std::move(*t));
    }
    own.erase(own.begin(), own.begin() + half);
    FWork.notify_all();
  }

  void List(int fd, char* buffer, std::vector<TTask>& own, TFloorCounts& counts) {
    TSharedFolder* shared = nullptr;
    for (;;) {
      const ssize_t got = getdents64(fd, buffer, kListBytes);
      if (got == 0) break;
      if (got < 0) {
        ++counts.Unreadable;
        break;
      }
      if (Hungry()) {
        if (!shared) shared = new TSharedFolder{fd, 1};
        shared->users.fetch_add(1, std::memory_order_relaxed);
        Give(TTask{-1, shared, std::vector<char>(buffer, buffer + got)});
      } else {
        Look(fd, buffer, static_cast<std::size_t>(got), own, counts);
      }
    }
    if (shared) {
      Release(shared);
    } else {
      close(fd);
    }
  }

  static void Look(int fd, const char* entries, std::size_t size, std::vector<TTask>& own,
                   TFloorCounts& counts) {
    for (std::size_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      struct stat st;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        ++counts.Folders;
        const int child = openat(fd, name, kFolderFlags);
        if (child >= 0) {
          own.push_back(TTask{child, nullptr, {}});
        } else {
          ++counts.Unreadable;
        }
      } else {
        ++counts.Files;
      }
    }
  }

  const int FThreads;
  std::mutex FLock;
  std::condition_variable FWork;
  std::vector<TTask> FShared;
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
