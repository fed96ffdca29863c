#include "ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "CurrentFolder.h"
#include "LocalSearch.h"
#include "MessagePump.h"

// How it works. A task is a part of the tree for one worker: the top folder, or entries
// of a folder that another walk handed over (with everything below them). Its worker
// walks it depth first and writes records into the task's stream, a chain of chunks that
// the scan's thread reads as they fill:
//   Entry (a TSearchRec and its name); after a directory entry one of Open (the folder's
//   device and cluster; its entries follow, up to its Close, which says whether its
//   listing broke off), Failed or Empty; Split (the entries of another task come here;
//   its stream ends with End, and this one goes on); Broken (the part of a folder that a
//   task was handed broke off); End.
// The scan reads one stream at a time, following Splits, so it reads the tree in its own
// order whichever worker wrote which part. A chunk is published by storing how much of it
// is written (release); the reader frees chunks as it leaves them. Locks are taken only to
// hand a task over, to wait, and per chunk.

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
constexpr int kMaxThreads = 16;
// A task's first chunk is small (most parts handed over are), the rest large (fewer
// chunks to pass on a long stream).
constexpr std::size_t kSmallChunk = 4 * 1024;
constexpr std::size_t kLargeChunk = 32 * 1024;
constexpr int kSizeClasses = 4;  // 4, 8, 16 and 32 KiB
int SizeClass(std::size_t bytes) {
  int k = 0;
  while ((kSmallChunk << k) < bytes) ++k;
  return k;
}
// The budget by default: this much, and more as the tree grows, so that what waits to be
// read stays a small part of the tree's own memory (about 80 to 150 bytes an entry).
constexpr std::size_t kDefaultBuffer = std::size_t{2} << 20;
constexpr std::ptrdiff_t kBudgetPerEntry = 6;
constexpr std::size_t kThreadStack = 512 * 1024;
// The scan waits for a worker this long at a time, and pumps messages this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(2);
constexpr auto kPumpEvery = std::chrono::milliseconds(10);
// A worker paused for the budget looks again this often (for a stop).
constexpr auto kPauseSlice = std::chrono::milliseconds(20);
// A search that ends waits this long for its workers, then leaves behind those stuck in
// the file system.
constexpr auto kLeaveAfter = std::chrono::milliseconds(40);
// Descriptors each worker needs at least: its walk's 2 levels and top folder, a part
// handed over, one being opened.
constexpr int kWorkerDescriptors = 5;
constexpr int kLevelsAtMost = 64;
// Entries the first worker walks before the others are started.
constexpr std::uint32_t kSpawnAfter = 128;
// Folders in one part handed over: one for each two threads, so that many threads get
// pieces of several small folders, and two share the work folder by folder.
constexpr int kPieceFoldersAtMost = 8;

enum TKind : std::uint8_t { kEntry = 1, kOpen, kFailed, kEmpty, kClose, kSplit, kBroken, kEnd };

struct THead {
  std::uint8_t kind;
  std::uint8_t failed;  // Close: the listing broke off; Entry: its k... flags
  std::uint16_t nameLength;
  std::uint32_t unused;
};
struct TOpenRec {
  std::uint64_t device;
  std::int64_t cluster;
};
static_assert(sizeof(THead) == 8);
static_assert(std::is_trivially_copyable_v<TSearchRec>);

constexpr std::size_t Align8(std::size_t n) {
  return (n + 7) & ~std::size_t{7};
}
// An entry: its size and inode; its device and links only when they are not its folder's
// device and 1 (hard links, mount points, failed stats), its blocks only when they are not
// those of its size in whole 4 KiB pages (sparse, compressed, reserved, other clusters);
// then its name.
constexpr std::uint8_t kIsDirectory = 1, kStatFailed = 2, kNotRegular = 4, kHasDevice = 8,
                       kHasLinks = 16, kHasBlocks = 32,
                       kExcluded = 64;  // its reason in THead::unused
// Every field of TSearchRec is written: one more must be written too.
static_assert(sizeof(TSearchRec) == 72, "TSearchRec changed: write its new fields in the stream");
std::int64_t UsualBlocks(std::int64_t size) {
  return size < 0 ? -1 : (size / 4096 + (size % 4096 != 0)) * 8;
}
std::size_t RecordBytes(const THead& head) {
  switch (head.kind) {
    case kEntry:
      return sizeof(THead) + 16 + (head.failed & kHasDevice ? 8 : 0) +
             (head.failed & kHasLinks ? 8 : 0) + (head.failed & kHasBlocks ? 8 : 0) +
             Align8(head.nameLength);
    case kSplit:
      return sizeof(THead) + sizeof(void*);
    case kOpen:
      return sizeof(THead) + sizeof(TOpenRec);
    default:
      return sizeof(THead);
  }
}

class TEmptySearch final : public TFolderSearch {
 public:
  bool Next(TSearchRec&) override { return false; }
};

// A chunk: this header, then its bytes (`bytes` in all, header included).
struct TChunk {
  std::atomic<std::size_t> committed{0};  // bytes written and readable
  std::atomic<TChunk*> next{nullptr};     // set once this one is complete
  TChunk* freeNext = nullptr;
  std::size_t bytes = 0;
  char* Data() { return reinterpret_cast<char*>(this + 1); }
  std::size_t Room() const { return bytes - sizeof(TChunk); }
};
static_assert(sizeof(TChunk) % 8 == 0);

TChunk* AllocateChunk(std::size_t bytes) {
  auto* chunk = new (::operator new(bytes)) TChunk;
  chunk->bytes = bytes;
  return chunk;
}
void DeleteChunk(TChunk* chunk) {
  chunk->~TChunk();
  ::operator delete(chunk);
}

struct TTask {
  TTask* queueNext = nullptr;
  TTask* prevAll = nullptr;  // every task not yet read to its end, for the final release
  TTask* nextAll = nullptr;
  bool top = false;
  std::string path;            // the top folder
  TLocalWalk::TDonation part;  // or the part handed over
  // Its first chunk not yet freed: set by the writer for the first one, then moved on by
  // the reader as it frees them.
  std::atomic<TChunk*> head{nullptr};
  std::atomic<std::ptrdiff_t> unread{0};  // bytes of its chunks the scan has not freed
  std::atomic<bool> paused{false};        // its worker waits for the scan to read on
  // The writer's.
  TChunk* chunk = nullptr;
  std::size_t pos = 0;
};

class TSession;

// The scan's search of a folder at `level` (1: the top) of the streams.
class TStreamSearch final : public TFolderSearch {
 public:
  TStreamSearch(TSession& session, std::size_t level, const TOpenRec& open)
      : FSession(session), FLevel(level), FOpen(open) {}
  bool Next(TSearchRec& rec) override;
  std::uint64_t Device() const override { return FOpen.device; }
  std::int64_t ClusterSize() const override { return FOpen.cluster; }
  bool Failed() const override { return FFailed; }
  std::unique_ptr<TFolderSearch> OpenChild();

 private:
  TSession& FSession;
  const std::size_t FLevel;
  const TOpenRec FOpen;
  bool FFailed = false;
};

struct TSessionConfig {
  int threads = 1;
  std::size_t budget = kDefaultBuffer;
  bool grows = true;  // the budget grows with the entries read
  TLocalFileSystemOptions local;
};

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TSessionConfig config, const bool* stopFlag)
      : FConfig(std::move(config)),
        FPieceFolders(
            static_cast<std::size_t>(std::clamp(FConfig.threads / 2, 1, kPieceFoldersAtMost))),
        FBudgetLeast(static_cast<std::ptrdiff_t>(std::max(FConfig.budget, 2 * kLargeChunk))),
        FStopFlag(stopFlag) {
    SetBudget(FBudgetLeast);
  }
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // Starts the workers on the top folder; false when none could start.
  bool Start(const std::string& path);
  // Ends the workers (or leaves behind those stuck) and gives the counters.
  TReadAheadCounters Shutdown();

  // The scan's side. Next() says in `failed` whether the folder's end was a failure.
  bool Next(std::size_t level, TSearchRec& rec, bool& failed);
  std::unique_ptr<TFolderSearch> Child(std::size_t level);
  // The top folder's Open: false when it could not be searched (`failed`: not opened).
  bool Top(TOpenRec& open, bool& failed);

 private:
  struct TCursor {
    TTask* task;
    TChunk* chunk;
    std::size_t pos;
  };
  struct TWorker {
    pthread_t thread{};
    std::atomic<bool> ended{false};
  };

  struct TStart {
    std::shared_ptr<TSession> session;
    int index;
  };
  static void* ThreadMain(void* arg);
  bool Spawn(int index);
  void Work(int index);
  TTask* Take();
  void Run(TTask& task);
  bool Give(TLocalWalk& walk, TTask*& spare);
  void Pause(TTask& task);
  // A task pauses once it is that far ahead of the scan.
  bool MustPause(const TTask& task) const {
    return task.unread.load(std::memory_order_relaxed) > FTaskCap.load(std::memory_order_relaxed);
  }
  // New parts are handed over while the budget allows, and from the stream the scan
  // reads up to twice that: the work nearest to it is shared out first, yet a slow scan
  // does not let the parts handed over from there pile up.
  bool Wanted(const TTask& task) const {
    if (FOffers.load(std::memory_order_relaxed) <= 0) return false;
    const std::ptrdiff_t buffered = FBuffered.load(std::memory_order_relaxed);
    const std::ptrdiff_t budget = FBudget.load(std::memory_order_relaxed);
    return buffered <= budget ||
           (buffered <= 2 * budget && FUrgent.load(std::memory_order_relaxed) == &task);
  }
  void SetUrgent(const TTask* task) { FUrgent.store(task, std::memory_order_relaxed); }
  // Promises a part to one of the idle workers: each part handed over has a worker
  // waiting for it, so none waits in the queue while the scan needs it.
  bool Claim() {
    int offers = FOffers.load(std::memory_order_relaxed);
    while (offers > 0)
      if (FOffers.compare_exchange_weak(offers, offers - 1, std::memory_order_relaxed)) return true;
    return false;
  }

  // The writer's side of a stream.
  char* Room(TTask& task, std::size_t bytes);
  void Put(TTask& task, TKind kind, std::uint8_t failed = 0);
  void PutOpen(TTask& task, const TLocalWalk& walk);
  void PutEntry(TTask& task, const TSearchRec& rec, std::uint64_t folderDevice);
  void PutSplit(TTask& task, TTask* part);
  void EndStream(TTask& task);
  void Notify(const TTask& task);

  TChunk* NewChunk(std::size_t bytes);
  void FreeChunk(TTask& task, TChunk* chunk);
  void Unlink(TTask& task);
  void DeleteTask(TTask* task);

  // The reader's.
  const char* Read();
  bool Wait(const TCursor& cursor);
  bool Ready(const TCursor& cursor) const;

  const TSessionConfig FConfig;
  const std::size_t FPieceFolders;
  const std::ptrdiff_t FBudgetLeast;
  // What the workers may hold unread, and each task of it (about its share).
  std::atomic<std::ptrdiff_t> FBudget{0};
  std::atomic<std::ptrdiff_t> FTaskCap{0};
  void SetBudget(std::ptrdiff_t budget) {
    FBudget.store(budget, std::memory_order_relaxed);
    FTaskCap.store(std::max<std::ptrdiff_t>(budget / std::max(1, FConfig.threads),
                                            2 * static_cast<std::ptrdiff_t>(kLargeChunk)),
                   std::memory_order_relaxed);
  }
  std::ptrdiff_t FEntriesRead = 0;  // the scan's thread's
  const bool* const FStopFlag;

  std::mutex FLock;
  std::condition_variable FWork;    // idle workers
  std::condition_variable FResume;  // paused workers
  std::condition_variable FData;    // the scan's thread
  std::condition_variable FEnded;   // the search ending
  TTask* FQueueHead = nullptr;
  TTask* FQueueTail = nullptr;
  TTask* FAll = nullptr;
  std::mutex FPoolLock;              // the free chunks and the count of those in use
  TChunk* FFree[kSizeClasses] = {};  // by SizeClass
  int FRunning = 0;
  bool FStopping = false;
  std::atomic<bool> FStoppingFlag{false};
  // Idle workers less the parts queued for them.
  std::atomic<int> FOffers{-1};  // the top folder is queued before any worker
  std::atomic<std::ptrdiff_t> FBuffered{0};
  std::atomic<const TTask*> FUrgent{nullptr};
  std::atomic<const TTask*> FWaitingOn{nullptr};
  std::atomic<long> FHandoffs{0};
  bool FOutOfMemory = false;  // under FLock: a worker ran out; the scan's thread is told
  std::size_t FPeak = 0;      // under FPoolLock
  TWorker FWorkers[kMaxThreads];
  int FStarted = 0;  // under FLock
  pthread_attr_t FAttr{};
  bool FHaveAttr = false;
  std::atomic<bool> FSpawning{false};  // the workers after the first are being started

  // The scan's thread alone.
  std::vector<TCursor> FStack;
  std::size_t FDepth = 0;  // folders open at the reading place
  long FWaits = 0;
  TClock::duration FWaitTime{};
  bool FTopPending = true;  // the top folder's Open not yet read
  bool FTopOpened = false;
  bool FTopFailed = false;
  TOpenRec FTopOpen{};
  std::vector<std::uint8_t> FBrokenAt;   // by depth: a part of that folder broke off
  std::vector<std::uint64_t> FDeviceAt;  // by depth: the folder's device
  // A folder's Open read: one level deeper.
  void Opened(const TOpenRec& open) {
    ++FDepth;
    if (FBrokenAt.size() <= FDepth) {
      FBrokenAt.resize(FDepth + 1);
      FDeviceAt.resize(FDepth + 1);
    }
    FBrokenAt[FDepth] = 0;
    FDeviceAt[FDepth] = open.device;
  }
  static void ReadEntry(const THead& head, const char* at, std::uint64_t folderDevice,
                        TSearchRec& rec) {
    rec.IsDirectory = head.failed & kIsDirectory;
    rec.StatFailed = head.failed & kStatFailed;
    rec.NotRegular = head.failed & kNotRegular;
    rec.Excluded = head.failed & kExcluded ? static_cast<int>(head.unused) : -1;
    std::memcpy(&rec.Size, at, 8);
    std::memcpy(&rec.Inode, at + 8, 8);
    at += 16;
    rec.Device = folderDevice;
    rec.Links = 1;
    if (head.failed & kHasDevice) {
      std::memcpy(&rec.Device, at, 8);
      at += 8;
    }
    if (head.failed & kHasLinks) {
      std::memcpy(&rec.Links, at, 8);
      at += 8;
    }
    rec.Blocks = UsualBlocks(rec.Size);
    if (head.failed & kHasBlocks) {
      std::memcpy(&rec.Blocks, at, 8);
      at += 8;
    }
    rec.Name = std::string_view(at, head.nameLength);
  }
  bool FDirPending = false;  // a directory entry was read, its Open/Failed/Empty not yet
  bool FHalted = false;      // stopped, or the streams are broken: nothing more is read
  TClock::time_point FLastPump{};
};

// ---- the session ----

TSession::~TSession() {
  if (FHaveAttr) pthread_attr_destroy(&FAttr);
  while (FAll) {
    TTask* task = FAll;
    FAll = task->nextAll;
    for (TChunk* c = task->head.load(); c;) {
      TChunk* next = c->next.load();
      DeleteChunk(c);
      c = next;
    }
    if (task->part.fd >= 0) close(task->part.fd);
    delete task;
  }
  for (TChunk* list : FFree) {
    while (list) {
      TChunk* next = list->freeNext;
      DeleteChunk(list);
      list = next;
    }
  }
}

bool TSession::Start(const std::string& path) {
  auto* top = new TTask;
  top->top = true;
  top->path = path;
  FAll = top;
  FQueueHead = FQueueTail = top;
  FStack.push_back({top, nullptr, 0});
  FUrgent = top;
  FLastPump = TClock::now();
  if (pthread_attr_init(&FAttr) != 0) return false;
  FHaveAttr = true;
  pthread_attr_setstacksize(&FAttr, kThreadStack);
  return Spawn(0);
}

// Starts worker `index`. The first one starts with the scan; the others once the tree
// proves larger than a few folders, each started by the one before it, so that a small
// tree costs no threads and a large one no wait for them.
bool TSession::Spawn(int index) {
  if (index >= FConfig.threads || index >= kMaxThreads) return false;
  std::lock_guard<std::mutex> lock(FLock);
  if (FStopping || FStarted != index) return false;
  auto* start = new TStart{shared_from_this(), index};
  ++FRunning;
  if (pthread_create(&FWorkers[index].thread, &FAttr, &TSession::ThreadMain, start) != 0) {
    delete start;
    --FRunning;
    return false;
  }
  FStarted = index + 1;
  return true;
}

void* TSession::ThreadMain(void* arg) {
  auto* start = static_cast<TStart*>(arg);
  // The session lives as long as its last worker, which may be left behind.
  const std::shared_ptr<TSession> self = std::move(start->session);
  const int index = start->index;
  delete start;
  self->Work(index);
  return nullptr;
}

TReadAheadCounters TSession::Shutdown() {
  std::unique_lock<std::mutex> lock(FLock);
  // From here on no worker is started.
  FStopping = true;
  FStoppingFlag = true;
  FWork.notify_all();
  FResume.notify_all();
  FEnded.wait_for(lock, kLeaveAfter, [this] { return FRunning == 0; });
  TReadAheadCounters counters;
  {
    std::lock_guard<std::mutex> pool(FPoolLock);
    counters.PeakBufferedBytes = FPeak;
  }
  counters.Threads = FStarted;
  counters.Handoffs = FHandoffs.load();
  counters.Waits = FWaits;
  counters.WaitSeconds = std::chrono::duration<double>(FWaitTime).count();
  lock.unlock();
  for (int i = 0; i < FStarted; ++i) {
    if (FWorkers[i].ended.load(std::memory_order_acquire)) {
      pthread_join(FWorkers[i].thread, nullptr);
    } else {
      // Stuck in the file system: it ends on its own, if ever, and drops what it read.
      pthread_detach(FWorkers[i].thread);
      ++counters.LeftBehind;
    }
  }
  return counters;
}

void TSession::Work(int index) {
  if (index > 0) Spawn(index + 1);
  try {
    while (TTask* task = Take()) Run(*task);
  } catch (const std::bad_alloc&) {
    // What this worker held stays as it was; the session's end releases it.
    std::lock_guard<std::mutex> lock(FLock);
    FOutOfMemory = true;
    FStopping = true;
    FStoppingFlag = true;
    FWork.notify_all();
    FResume.notify_all();
    FData.notify_all();
  }
  std::lock_guard<std::mutex> lock(FLock);
  FWorkers[index].ended.store(true, std::memory_order_release);
  if (--FRunning == 0) FEnded.notify_all();
}

TTask* TSession::Take() {
  std::unique_lock<std::mutex> lock(FLock);
  ++FOffers;
  while (!FQueueHead && !FStopping) FWork.wait(lock);
  if (FStopping) return nullptr;
  TTask* task = FQueueHead;
  FQueueHead = task->queueNext;
  if (!FQueueHead) FQueueTail = nullptr;
  return task;
}

void TSession::Run(TTask& task) {
  std::unique_ptr<TLocalWalk> walk;
  if (task.top) {
    const TLocalFileSystemOptions& local = FConfig.local;
    int error = local.Fault ? local.Fault(TFileOp::Open, task.path) : 0;
    // The top folder is the one the user named: a link to it is followed.
    const int fd = error == 0 ? OpenFolderPath(task.path, kFolderFlags) : -1;
    struct statfs fs;
    if (fd >= 0 && fstatfs(fd, &fs) == 0 &&
        IsKernelPseudoFileSystem(static_cast<long>(fs.f_type))) {
      close(fd);
      Put(task, kEmpty);
    } else if (fd >= 0 && (walk = NewLocalWalkAt(fd, task.path, local, {}))) {
      PutOpen(task, *walk);
    } else {
      Put(task, kFailed);
    }
  } else {
    const int fd = task.part.fd;
    task.part.fd = -1;
    walk = NewLocalWalkAt(fd, task.part.name, FConfig.local, std::move(task.part.outer),
                          &task.part.dents, task.part.relative);
    task.part = TLocalWalk::TDonation{};
  }
  TTask* spare = nullptr;
  // After a walk had nothing to give, it looks again only after a while, longer each time.
  std::uint32_t quiet = 0, backoff = 1;
  TSearchRec rec;
  void* tag = nullptr;
  std::uint32_t steps = 0;
  while (walk && walk->Depth() > 0) {
    if (FStoppingFlag.load(std::memory_order_relaxed)) break;
    if (++steps == kSpawnAfter && !FSpawning.exchange(true, std::memory_order_relaxed)) Spawn(1);
    if (quiet > 0) {
      --quiet;
    } else if (Wanted(task)) {
      if (!Give(*walk, spare)) {
        quiet = backoff;
        backoff = std::min<std::uint32_t>(backoff * 2, 1024);
      } else {
        backoff = 1;
      }
    }
    if (MustPause(task)) Pause(task);
    switch (walk->Step(rec, tag)) {
      case TLocalWalk::TStep::Entry:
        PutEntry(task, rec, walk->Device());
        if (rec.IsDirectory && rec.Excluded < 0) {
          switch (walk->OpenChild()) {
            case TLocalWalk::TChild::Opened:
              PutOpen(task, *walk);
              break;
            case TLocalWalk::TChild::Empty:
              Put(task, kEmpty);
              break;
            case TLocalWalk::TChild::Failed:
              Put(task, kFailed);
              break;
          }
        }
        break;
      case TLocalWalk::TStep::Split:
        PutSplit(task, static_cast<TTask*>(tag));
        break;
      case TLocalWalk::TStep::End:
        // A part handed over ends where its folder goes on in the giver's stream.
        if (walk->Depth() > 1 || task.top)
          Put(task, kClose, walk->Failed());
        else if (walk->Failed())
          Put(task, kBroken);
        walk->Pop();
        break;
    }
  }
  walk.reset();
  delete spare;
  if (!FStoppingFlag.load(std::memory_order_relaxed)) EndStream(task);
}

// Hands the nearest worthwhile part of `walk` to an idle worker. `spare` is a task made
// for it before, kept when nothing was given.
bool TSession::Give(TLocalWalk& walk, TTask*& spare) {
  if (!Claim()) return true;  // another worker gave
  TTask* part = spare ? spare : new TTask;
  spare = nullptr;
  if (!walk.Donate(part->part, part, FPieceFolders)) {
    FOffers.fetch_add(1, std::memory_order_relaxed);
    spare = part;
    return false;
  }
  FHandoffs.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(FLock);
  part->nextAll = FAll;
  if (FAll) FAll->prevAll = part;
  FAll = part;
  if (FQueueTail)
    FQueueTail->queueNext = part;
  else
    FQueueHead = part;
  FQueueTail = part;
  FWork.notify_one();
  return true;
}

// Waits until the scan has read half of what the task holds.
void TSession::Pause(TTask& task) {
  std::unique_lock<std::mutex> lock(FLock);
  task.paused.store(true);
  // What is written stays readable while this waits.
  if (FWaitingOn.load() == &task) FData.notify_one();
  while (task.unread.load() > FTaskCap.load() / 2 && !FStopping)
    FResume.wait_for(lock, kPauseSlice);
  task.paused.store(false);
}

// ---- writing ----

TChunk* TSession::NewChunk(std::size_t bytes) {
  TChunk* chunk = nullptr;
  {
    std::lock_guard<std::mutex> lock(FPoolLock);
    const std::ptrdiff_t buffered = FBuffered.fetch_add(static_cast<std::ptrdiff_t>(bytes)) +
                                    static_cast<std::ptrdiff_t>(bytes);
    FPeak = std::max(FPeak, static_cast<std::size_t>(buffered));
    TChunk*& free = FFree[SizeClass(bytes)];
    if (free) {
      chunk = free;
      free = chunk->freeNext;
    }
  }
  if (!chunk) return AllocateChunk(bytes);
  chunk->committed.store(0, std::memory_order_relaxed);
  chunk->next.store(nullptr, std::memory_order_relaxed);
  chunk->freeNext = nullptr;
  return chunk;
}

char* TSession::Room(TTask& task, std::size_t bytes) {
  if (!task.chunk || task.pos + bytes > task.chunk->Room()) {
    // Each chunk twice the last, up to the large size: small parts stay small.
    TChunk* chunk =
        NewChunk(task.chunk ? std::min(2 * task.chunk->bytes, kLargeChunk) : kSmallChunk);
    task.unread.fetch_add(static_cast<std::ptrdiff_t>(chunk->bytes), std::memory_order_relaxed);
    if (task.chunk)
      task.chunk->next.store(chunk, std::memory_order_release);
    else
      task.head.store(chunk, std::memory_order_release);
    if (task.chunk) Notify(task);
    task.chunk = chunk;
    task.pos = 0;
  }
  return task.chunk->Data() + task.pos;
}

void TSession::Put(TTask& task, TKind kind, std::uint8_t failed) {
  THead head{kind, failed, 0, 0};
  std::memcpy(Room(task, sizeof head), &head, sizeof head);
  task.pos += sizeof head;
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutOpen(TTask& task, const TLocalWalk& walk) {
  THead head{kOpen, 0, 0, 0};
  const TOpenRec open{walk.Device(), walk.ClusterSize()};
  char* at = Room(task, RecordBytes(head));
  std::memcpy(at, &head, sizeof head);
  std::memcpy(at + sizeof head, &open, sizeof open);
  task.pos += RecordBytes(head);
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutEntry(TTask& task, const TSearchRec& rec, std::uint64_t folderDevice) {
  const std::size_t length = rec.Name.size();
  std::uint8_t flags =
      (rec.IsDirectory ? kIsDirectory : 0) | (rec.StatFailed ? kStatFailed : 0) |
      (rec.NotRegular ? kNotRegular : 0) | (rec.Device != folderDevice ? kHasDevice : 0) |
      (rec.Links != 1 ? kHasLinks : 0) | (rec.Blocks != UsualBlocks(rec.Size) ? kHasBlocks : 0) |
      (rec.Excluded >= 0 ? kExcluded : 0);
  THead head{kEntry, flags, static_cast<std::uint16_t>(length),
             rec.Excluded >= 0 ? static_cast<std::uint32_t>(rec.Excluded) : 0};
  const std::size_t bytes = RecordBytes(head);
  char* at = Room(task, bytes);
  std::memcpy(at, &head, sizeof head);
  at += sizeof head;
  std::memcpy(at, &rec.Size, 8);
  std::memcpy(at + 8, &rec.Inode, 8);
  at += 16;
  if (flags & kHasDevice) {
    std::memcpy(at, &rec.Device, 8);
    at += 8;
  }
  if (flags & kHasLinks) {
    std::memcpy(at, &rec.Links, 8);
    at += 8;
  }
  if (flags & kHasBlocks) {
    std::memcpy(at, &rec.Blocks, 8);
    at += 8;
  }
  std::memcpy(at, rec.Name.data(), length);
  task.pos += bytes;
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutSplit(TTask& task, TTask* part) {
  THead head{kSplit, 0, 0, 0};
  char* at = Room(task, RecordBytes(head));
  std::memcpy(at, &head, sizeof head);
  std::memcpy(at + sizeof head, &part, sizeof part);
  task.pos += RecordBytes(head);
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::EndStream(TTask& task) {
  Put(task, kEnd);
  Notify(task);
}

// Wakes the scan's thread when it waits for this stream (a chunk complete, the end). It
// also looks by itself at every wait slice, so a partly written chunk is read too.
void TSession::Notify(const TTask& task) {
  if (FWaitingOn.load() != &task) return;
  std::lock_guard<std::mutex> lock(FLock);
  FData.notify_one();
}

// ---- reading ----

void TSession::FreeChunk(TTask& task, TChunk* chunk) {
  const auto bytes = static_cast<std::ptrdiff_t>(chunk->bytes);
  task.unread.fetch_sub(bytes, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(FPoolLock);
    FBuffered.fetch_sub(bytes);
    TChunk*& free = FFree[SizeClass(chunk->bytes)];
    chunk->freeNext = free;
    free = chunk;
  }
  if (FConfig.grows) SetBudget(std::max(FBudgetLeast, FEntriesRead * kBudgetPerEntry));
  if (task.paused.load() && task.unread.load() <= FTaskCap.load() / 2) {
    std::lock_guard<std::mutex> lock(FLock);
    FResume.notify_all();
  }
}

void TSession::Unlink(TTask& task) {
  std::lock_guard<std::mutex> lock(FLock);
  if (task.prevAll)
    task.prevAll->nextAll = task.nextAll;
  else
    FAll = task.nextAll;
  if (task.nextAll) task.nextAll->prevAll = task.prevAll;
}

void TSession::DeleteTask(TTask* task) {
  Unlink(*task);
  delete task;
}

bool TSession::Ready(const TCursor& cursor) const {
  const TChunk* chunk =
      cursor.chunk ? cursor.chunk : cursor.task->head.load(std::memory_order_acquire);
  if (!chunk) return false;
  const std::size_t pos = cursor.chunk ? cursor.pos : 0;
  return pos < chunk->committed.load(std::memory_order_acquire) ||
         chunk->next.load(std::memory_order_acquire) != nullptr;
}

// Waits for the stream at `cursor` to go on; false when the scan was stopped meanwhile.
bool TSession::Wait(const TCursor& cursor) {
  const TClock::time_point start = TClock::now();
  ++FWaits;
  FWaitingOn.store(cursor.task);
  std::unique_lock<std::mutex> lock(FLock);
  bool ready = Ready(cursor);
  while (!ready) {
    if (FOutOfMemory) {
      FWaitingOn.store(nullptr);
      throw std::bad_alloc();
    }
    if (FStopFlag && *FStopFlag) break;
    if (TClock::now() - FLastPump >= kPumpEvery) {
      lock.unlock();
      ProcessMessages();
      FLastPump = TClock::now();
      lock.lock();
    } else {
      FData.wait_for(lock, kWaitSlice);
    }
    ready = Ready(cursor);
  }
  FWaitingOn.store(nullptr);
  FWaitTime += TClock::now() - start;
  return ready;
}

// The next record, in the scan's order; null when there is none or the scan stopped.
const char* TSession::Read() {
  while (!FHalted && !FStack.empty()) {
    TCursor& cursor = FStack.back();
    if (!cursor.chunk) {
      cursor.chunk = cursor.task->head.load(std::memory_order_acquire);
      cursor.pos = 0;
      if (!cursor.chunk) {
        if (!Wait(cursor)) FHalted = true;
        continue;
      }
    }
    if (cursor.pos < cursor.chunk->committed.load(std::memory_order_acquire)) {
      const char* at = cursor.chunk->Data() + cursor.pos;
      THead head;
      std::memcpy(&head, at, sizeof head);
      cursor.pos += RecordBytes(head);
      if (head.kind != kEnd) return at;
      // Read to its end: the task and its last chunk go, and the stream it came from
      // goes on.
      TTask* task = cursor.task;
      FreeChunk(*task, cursor.chunk);
      FStack.pop_back();
      DeleteTask(task);
      if (!FStack.empty()) SetUrgent(FStack.back().task);
      continue;
    }
    if (TChunk* next = cursor.chunk->next.load(std::memory_order_acquire)) {
      // Complete, but its last records may have come after the committed just read.
      if (cursor.pos < cursor.chunk->committed.load(std::memory_order_acquire)) continue;
      FreeChunk(*cursor.task, cursor.chunk);
      // The writer sets the head only before the first chunk is read.
      cursor.task->head.store(next, std::memory_order_relaxed);
      cursor.chunk = next;
      cursor.pos = 0;
      continue;
    }
    if (!Wait(cursor)) FHalted = true;
  }
  return nullptr;
}

bool TSession::Top(TOpenRec& open, bool& failed) {
  if (FTopPending) {
    // The top folder's own Open (or Failed, Empty) comes first.
    FTopPending = false;
    const char* at = Read();
    THead head{};
    if (at) std::memcpy(&head, at, sizeof head);
    FTopFailed = head.kind == kFailed;
    if (head.kind == kOpen) {
      std::memcpy(&FTopOpen, at + sizeof head, sizeof FTopOpen);
      FTopOpened = true;
      Opened(FTopOpen);
    }
  }
  open = FTopOpen;
  failed = FTopFailed;
  return FTopOpened;
}

bool TSession::Next(std::size_t level, TSearchRec& rec, bool& failed) {
  FDirPending = false;
  while (FDepth >= level) {
    const char* at = Read();
    if (!at) return false;
    THead head;
    std::memcpy(&head, at, sizeof head);
    switch (head.kind) {
      case kEntry:
        // Deeper entries belong to a folder the scan did not enter (or left early).
        if (FDepth != level) break;
        ReadEntry(head, at + sizeof head, FDeviceAt[FDepth], rec);
        ++FEntriesRead;
        FDirPending = rec.IsDirectory && rec.Excluded < 0;
        return true;
      case kOpen: {
        TOpenRec open;
        std::memcpy(&open, at + sizeof head, sizeof open);
        Opened(open);
        break;
      }
      case kFailed:
      case kEmpty:
        break;
      case kBroken:
        FBrokenAt[FDepth] = 1;
        break;
      case kClose:
        if (FDepth-- == level) {
          failed = head.failed != 0 || FBrokenAt[level] != 0;
          return false;
        }
        break;
      case kSplit: {
        TTask* part;
        std::memcpy(&part, at + sizeof head, sizeof part);
        FStack.push_back({part, nullptr, 0});
        SetUrgent(part);
        break;
      }
      default:
        FHalted = true;
        return false;
    }
  }
  return false;
}

std::unique_ptr<TFolderSearch> TSession::Child(std::size_t level) {
  if (!FDirPending || FDepth != level) return nullptr;
  FDirPending = false;
  const char* at = Read();
  if (!at) return nullptr;
  THead head;
  std::memcpy(&head, at, sizeof head);
  switch (head.kind) {
    case kOpen: {
      TOpenRec open;
      std::memcpy(&open, at + sizeof head, sizeof open);
      Opened(open);
      return std::make_unique<TStreamSearch>(*this, level + 1, open);
    }
    case kEmpty:
      return std::make_unique<TEmptySearch>();
    case kFailed:
      return nullptr;
    default:
      FHalted = true;
      return nullptr;
  }
}

// ---- the searches ----

bool TStreamSearch::Next(TSearchRec& rec) {
  return FSession.Next(FLevel, rec, FFailed);
}

std::unique_ptr<TFolderSearch> TStreamSearch::OpenChild() {
  return FSession.Child(FLevel);
}

// The top search: ends its session, and says what it held.
class TTopSearch final : public TFolderSearch {
 public:
  TTopSearch(std::shared_ptr<TSession> session, TReadAheadFileSystem& owner)
      : FSession(std::move(session)), FOwner(owner) {}
  ~TTopSearch() override { FOwner.Merge(FSession->Shutdown()); }
  bool Next(TSearchRec& rec) override {
    TOpenRec open;
    if (!FSession->Top(open, FFailed)) return false;
    return FSession->Next(1, rec, FFailed);
  }
  // The top folder's are known once a worker has opened it: these wait for that.
  std::uint64_t Device() const override {
    TOpenRec open;
    bool failed;
    FSession->Top(open, failed);
    return open.device;
  }
  std::int64_t ClusterSize() const override {
    TOpenRec open;
    bool failed;
    FSession->Top(open, failed);
    return open.cluster;
  }
  bool Failed() const override { return FFailed; }
  std::unique_ptr<TFolderSearch> OpenChild() {
    TOpenRec open;
    bool failed;
    if (!FSession->Top(open, failed)) return nullptr;
    return FSession->Child(1);
  }

 private:
  std::shared_ptr<TSession> FSession;
  TReadAheadFileSystem& FOwner;
  bool FFailed = false;
};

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

#ifdef __GLIBC__
// Each thread that allocates would get an arena of its own, reserving 64 MiB of address
// space apiece; the workers allocate little, so they share the arenas already there.
void LimitArenas() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 1);
  });
}
#else
void LimitArenas() {}
#endif

}  // namespace

// ---- the file system ----

TReadAheadFileSystem::TReadAheadFileSystem(TReadAheadOptions options)
    : FOptions(std::move(options)) {}

std::unique_ptr<TFolderSearch> TReadAheadFileSystem::FindFirst(const std::string& path) {
  // Descriptors: what the limit leaves, less a reserve for the rest of the program.
  int room = FreeDescriptors();
  room -= std::clamp(room / 8, 3, 64);
  if (FOptions.DescriptorBudget > 0) room = std::min(room, FOptions.DescriptorBudget);
  TSessionConfig config;
  config.threads = std::min(FOptions.Threads > 0 ? FOptions.Threads : SearchThreads(), kMaxThreads);
  config.threads = std::min(config.threads, room / kWorkerDescriptors);
  config.budget = FOptions.BufferBytes > 0 ? FOptions.BufferBytes : kDefaultBuffer;
  config.grows = FOptions.BufferBytes == 0;
  config.local.Fault = FOptions.Fault;
  config.local.Exclude = FExclude;
  std::shared_ptr<TSession> session;
  if (config.threads >= 1) {
    // Each walk: its levels, its top folder, a part it handed over, one being opened.
    config.local.DescriptorBudget = std::clamp(room / config.threads - 3, 2, kLevelsAtMost);
    LimitArenas();
    session = std::make_shared<TSession>(config, FStopFlag);
    if (!session->Start(path)) session.reset();
  }
  if (!session) {
    // No worker to do it: the local search, with what descriptors there are.
    TLocalFileSystemOptions local;
    local.DescriptorBudget = std::max(2, room - 1);
    local.Fault = FOptions.Fault;
    local.Exclude = FExclude;
    FLocal = NewLocalFileSystem(std::move(local));
    std::lock_guard<std::mutex> lock(FLock);
    FCounters.Local = true;
    return FLocal->FindFirst(path);
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCounters.Local = false;
  }
  return std::make_unique<TTopSearch>(std::move(session), *this);
}

std::unique_ptr<TFolderSearch> TReadAheadFileSystem::FindFirstChild(TFolderSearch& parent) {
  if (auto* search = dynamic_cast<TStreamSearch*>(&parent)) return search->OpenChild();
  if (auto* top = dynamic_cast<TTopSearch*>(&parent)) return top->OpenChild();
  if (FLocal) return FLocal->FindFirstChild(parent);
  return nullptr;
}

TReadAheadCounters TReadAheadFileSystem::Counters() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCounters;
}

void TReadAheadFileSystem::Merge(const TReadAheadCounters& counters) {
  std::lock_guard<std::mutex> lock(FLock);
  FCounters.PeakBufferedBytes = std::max(FCounters.PeakBufferedBytes, counters.PeakBufferedBytes);
  FCounters.Threads = counters.Threads;
  FCounters.Handoffs += counters.Handoffs;
  FCounters.LeftBehind += counters.LeftBehind;
  FCounters.Waits = counters.Waits;
  FCounters.WaitSeconds = counters.WaitSeconds;
  ++FCounters.Searches;
}

std::unique_ptr<TReadAheadFileSystem> NewReadAheadFileSystem(TReadAheadOptions options) {
  return std::make_unique<TReadAheadFileSystem>(std::move(options));
}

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

std::unique_ptr<TFileSystem> NewDefaultFileSystem() {
  if (SearchThreads() > 1) return NewReadAheadFileSystem();
  TLocalFileSystemOptions local;
  const int room = FreeDescriptors();
  local.DescriptorBudget = std::clamp(room - std::clamp(room / 8, 3, 64), 2, 256);
  return NewLocalFileSystem(std::move(local));
}
