#include "FloorWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr std::size_t kListBytes = 32 * 1024;  // one getdents64 call, as the search reads
constexpr std::size_t kLine = 64;              // a cache line

// An open folder that tasks still need (its sub-folders are opened from it, its entries
// looked at in it); the last one to let go closes it.
struct TFolder {
  int fd;
  std::atomic<int> users;
};

void Release(TFolder* folder) {
  if (folder->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    close(folder->fd);
    delete folder;
  }
}

// The folder `name` in `in`, to be opened and listed (an empty name: `in` itself); or,
// when `entries` is not empty, the getdents64 records of one listing call of a large
// folder `in`, to be looked at by whichever thread takes them.
struct TTask {
  TFolder* in = nullptr;
  std::string name;
  std::vector<char> entries;
  int lister = -1;  // the thread that read `entries`
};

// A short lock: held for a push or a pop, taken by another thread only to steal.
class TSpinLock {
 public:
  void lock() {
    while (FHeld.exchange(true, std::memory_order_acquire))
      while (FHeld.load(std::memory_order_relaxed)) __builtin_ia32_pause();
  }
  bool try_lock() {
    return !FHeld.load(std::memory_order_relaxed) &&
           !FHeld.exchange(true, std::memory_order_acquire);
  }
  void unlock() { FHeld.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> FHeld{false};
};

// One thread's tasks: it pushes and pops at the back (depth first, so that few folders
// are open at once), idle threads steal from the front (the oldest: nearest the top, the
// largest parts). What only the owner touches sits on a line of its own.
struct alignas(kLine) TWorker {
  TSpinLock lock;
  std::atomic<std::size_t> size{0};  // a hint for thieves, written under the lock
  std::deque<TTask> tasks;
  alignas(kLine) TFloorCounts counts;
  std::vector<TTask> found;  // sub-folders of the entries being looked at
  std::uint32_t seed = 0;
};

class TFloor {
 public:
  explicit TFloor(int threads) : FThreads(threads), FWorkers(static_cast<std::size_t>(threads)) {}

  TFloorCounts Run(int top) {
    for (std::size_t k = 0; k < FWorkers.size(); ++k)
      FWorkers[k].seed = static_cast<std::uint32_t>(2654435761u * (k + 1));
    FWorkers[0].tasks.push_back(TTask{new TFolder{top, 1}, {}, {}, -1});
    FWorkers[0].size.store(1, std::memory_order_relaxed);
    std::vector<std::thread> threads;
    for (int k = 1; k < FThreads; ++k) threads.emplace_back([this, k] { Work(k); });
    Work(0);
    for (std::thread& t : threads) t.join();
    TFloorCounts total;
    for (const TWorker& w : FWorkers) {
      total.Files += w.counts.Files;
      total.Folders += w.counts.Folders;
      total.Unreadable += w.counts.Unreadable;
    }
    return total;
  }

 private:
  void Work(int self) {
    TWorker& me = FWorkers[static_cast<std::size_t>(self)];
    std::unique_ptr<char[]> buffer(new char[kListBytes]);
    TTask task;
    for (;;) {
      if (!Pop(me, task) && !Find(self, task)) return;
      if (task.entries.empty()) {
        List(self, task, buffer.get());
      } else {
        LookAt(self, task);
      }
    }
  }

  static bool Pop(TWorker& me, TTask& task) {
    // Only the owner adds: a zero here is an empty deque.
    if (me.size.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<TSpinLock> hold(me.lock);
    if (me.tasks.empty()) return false;
    task = std::move(me.tasks.back());
    me.tasks.pop_back();
    me.size.store(me.tasks.size(), std::memory_order_relaxed);
    return true;
  }

  static void Push(TWorker& me, std::vector<TTask>& tasks) {
    if (tasks.empty()) return;
    {
      std::lock_guard<TSpinLock> hold(me.lock);
      for (TTask& t : tasks) me.tasks.push_back(std::move(t));
      me.size.store(me.tasks.size(), std::memory_order_relaxed);
    }
    tasks.clear();
  }

  static bool Steal(TWorker& victim, TTask& task) {
    if (!victim.lock.try_lock()) return false;
    std::lock_guard<TSpinLock> hold(victim.lock, std::adopt_lock);
    if (victim.tasks.empty()) return false;
    task = std::move(victim.tasks.front());
    victim.tasks.pop_front();
    victim.size.store(victim.tasks.size(), std::memory_order_relaxed);
    return true;
  }

  // Out of work: steals from the others, and is false once every thread is out of work.
  // A thread counts as idle only while it holds no task and its deque is empty, and only
  // its owner fills a deque: when all are idle, there is nothing left anywhere.
  bool Find(int self, TTask& task) {
    FIdle.fetch_add(1, std::memory_order_seq_cst);
    for (unsigned round = 0;; ++round) {
      if (TrySteal(self, task)) return true;
      if (FIdle.load(std::memory_order_seq_cst) == FThreads) return false;
      // Spin a little, yield a little, then nap between looks: the machine may be shared,
      // and a large folder listed by one thread keeps the others waiting on it. Naps,
      // not a wake-up from the pusher: a thread woken by the one that lists the folder
      // is put on its core and slows it down.
      if (round < 64) {
        for (unsigned p = 0; p < 32; ++p) __builtin_ia32_pause();
      } else if (round < 96) {
        sched_yield();
      } else {
        const timespec nap{0, 20 * 1000};
        nanosleep(&nap, nullptr);
      }
    }
  }

  // Takes the oldest task of another thread. The thread stays counted as idle but while
  // it takes one.
  bool TrySteal(int self, TTask& task) {
    TWorker& me = FWorkers[static_cast<std::size_t>(self)];
    me.seed ^= me.seed << 13;
    me.seed ^= me.seed >> 17;
    me.seed ^= me.seed << 5;
    const int start = static_cast<int>(me.seed % static_cast<std::uint32_t>(FThreads));
    for (int i = 0; i < FThreads; ++i) {
      const int k = (start + i) % FThreads;
      if (k == self) continue;
      TWorker& victim = FWorkers[static_cast<std::size_t>(k)];
      if (victim.size.load(std::memory_order_relaxed) == 0) continue;
      FIdle.fetch_sub(1, std::memory_order_seq_cst);
      if (Steal(victim, task)) return true;
      FIdle.fetch_add(1, std::memory_order_seq_cst);
    }
    return false;
  }

  void List(int self, TTask& task, char* buffer) {
    TWorker& me = FWorkers[static_cast<std::size_t>(self)];
    TFolder* folder = task.in;
    if (!task.name.empty()) {
      const int fd = openat(task.in->fd, task.name.c_str(), kFolderFlags);
      Release(task.in);
      if (fd < 0) {
        ++me.counts.Unreadable;
        return;
      }
      folder = new TFolder{fd, 1};
    }
    // A listing call that fills most of the buffer is a large folder's: its calls are
    // handed out for any other thread to look at while this one reads on.
    bool large = false;
    for (;;) {
      const ssize_t got = getdents64(folder->fd, buffer, kListBytes);
      if (got == 0) break;
      if (got < 0) {
        ++me.counts.Unreadable;
        break;
      }
      const auto size = static_cast<std::size_t>(got);
      if (FThreads > 1 && (large || size > kListBytes / 2)) {
        large = true;
        folder->users.fetch_add(1, std::memory_order_relaxed);
        me.found.push_back(TTask{folder, {}, std::vector<char>(buffer, buffer + size), self});
        Push(me, me.found);
      } else {
        Look(me, folder, folder->fd, buffer, size);
      }
    }
    Release(folder);
  }

  // Entries handed out of a large folder. Another thread looks at them through a
  // descriptor of its own: fstatat on one shared descriptor makes every thread count
  // references on the same open file.
  void LookAt(int self, TTask& task) {
    TWorker& me = FWorkers[static_cast<std::size_t>(self)];
    int fd = task.in->fd;
    int own = -1;
    if (task.lister != self) {
      own = openat(task.in->fd, ".", kFolderFlags);
      if (own >= 0) fd = own;
    }
    Look(me, task.in, fd, task.entries.data(), task.entries.size());
    if (own >= 0) close(own);
    Release(task.in);
    task.entries = {};
  }

  // Looks at every entry of `entries` (getdents64 records of `folder`, through `fd`); its
  // sub-folders become tasks.
  static void Look(TWorker& me, TFolder* folder, int fd, const char* entries, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      struct stat st;
      bool isFolder;
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        isFolder = S_ISDIR(st.st_mode);
      } else if (errno == ENOENT) {
        continue;  // gone since it was listed, as the search drops it
      } else {
        isFolder = entry->d_type == DT_DIR;
      }
      if (!isFolder) {
        ++me.counts.Files;
        continue;
      }
      ++me.counts.Folders;
      me.found.push_back(TTask{folder, name, {}, -1});
    }
    if (me.found.empty()) return;
    folder->users.fetch_add(static_cast<int>(me.found.size()), std::memory_order_relaxed);
    Push(me, me.found);
  }

  const int FThreads;
  std::vector<TWorker> FWorkers;
  alignas(kLine) std::atomic<int> FIdle{0};  // threads out of work
};

}  // namespace

TFloorCounts FloorWalk(const std::string& top, int threads, bool& ok) {
  const int fd = open(top.c_str(), kFolderFlags & ~O_NOFOLLOW);
  ok = fd >= 0;
  if (!ok) return {};
  return TFloor(threads < 1 ? 1 : threads).Run(fd);
}
