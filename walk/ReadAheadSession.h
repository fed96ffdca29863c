#pragma once

// The read-ahead's session: one top search's workers, their tasks and streams, and the
// scan's thread reading them. Private to the read-ahead; its parts live by role:
//   ReadAheadWorkers.cpp    the threads' lifecycle (start, end, leave behind)
//   ReadAheadScheduler.cpp  what each worker walks, the parts it hands over, the pauses
//   StreamWriter.cpp        a worker's writing of its stream (StreamFormat.h records)
//   StreamReader.cpp        the scan's thread reading the streams in the scan's order
//
// A task is a part of the tree for one worker: the top folder, or entries of a folder
// that another walk handed over (with everything below them). Its worker walks it depth
// first and writes records into the task's stream, a chain of chunks that the scan's
// thread reads as they fill. The scan reads one stream at a time, following Splits, so it
// reads the tree in its own order whichever worker wrote which part. When the tree is
// built on the workers (TSessionConfig::top), a task's builder takes its entries
// (Build) and its stream holds only the builder's steps (NextStep). Locks are taken
// only to hand a task over, to wait, and per chunk.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChunkPool.h"
#include "LocalSearch.h"
#include "Parts.h"
#include "ReadAhead.h"
#include "StreamFormat.h"

namespace ahead {

using TClock = std::chrono::steady_clock;

constexpr int kMaxThreads = 16;
// Workers at most while they wait on the file system, and the descriptors each then needs
// at least (a walk of 32 levels): a small limit adds fewer rather than shortening every walk.
constexpr int kMaxWorkers = 64;
constexpr int kAddedWorkerDescriptors = 35;
// And the budget each added worker brings: a walk that waits on the disk is best kept
// reading, far ahead of the scan, rather than paused behind the part the scan reads next.
constexpr std::ptrdiff_t kAddedWorkerBuffer = std::ptrdiff_t{512} << 10;
// The budget by default: this much, and more as the tree grows, so that what waits to be
// read stays a small part of the tree's own memory (about 80 to 150 bytes an entry).
constexpr std::size_t kDefaultBuffer = std::size_t{2} << 20;
// Descriptors each worker needs at least: its walk's 2 levels and top folder, a part
// handed over, one being opened.
constexpr int kWorkerDescriptors = 5;
constexpr int kLevelsAtMost = 64;
// The budget when the workers build the tree: in effect none.
constexpr std::ptrdiff_t kBuiltBudget = std::ptrdiff_t{1} << 40;

// Whether a worker's walk waited on the disk over its last steps (WaitedOnTheDisk),
// sampled every kWaitProbeSteps steps of a walk; a pause for the budget restarts it.
constexpr std::uint32_t kWaitProbeSteps = 64;
class TWaitProbe {
 public:
  explicit TWaitProbe(const std::function<TThreadUsage()>& usage) : FUsage(usage) { Restart(); }
  void Restart() { FLast = Now(); }
  // Since the last call (or restart).
  bool Waited() {
    const TThreadUsage now = Now();
    const bool waited = WaitedOnTheDisk(FLast, now);
    FLast = now;
    return waited;
  }

 private:
  TThreadUsage Now() const { return FUsage ? FUsage() : CallingThreadUsage(); }
  const std::function<TThreadUsage()>& FUsage;
  TThreadUsage FLast;
};

struct TTask {
  TTask* queueNext = nullptr;
  TTask* prevAll = nullptr;  // every task not yet read to its end, for the final release
  TTask* nextAll = nullptr;
  bool top = false;
  std::string path;  // the top folder
  // Or the part handed over: apart, as it goes once the part's walk starts, and hundreds
  // of tasks may wait for the scan's thread after that.
  std::unique_ptr<TLocalWalk::TDonation> part = std::make_unique<TLocalWalk::TDonation>();
  // Its first chunk not yet freed: set by the writer for the first one, then moved on by
  // the reader as it frees them.
  std::atomic<TChunk*> head{nullptr};
  std::atomic<std::ptrdiff_t> unread{0};  // bytes of its chunks the scan has not freed
  std::atomic<bool> paused{false};        // its worker waits for the scan to read on
  // The writer's.
  TChunk* chunk = nullptr;
  std::size_t pos = 0;
  // A part built on the workers (Parts.h): its builder, made by the giving worker, and
  // the folder its entries belong to.
  std::shared_ptr<TPartBuilder> builder;
  TWalkFolder folder;
  std::vector<TWalkFolder> folders;  // its worker's: the folder at each level of its walk
  // Its worker's, read by the scan's thread once it has read the End.
  bool broken = false;   // its listing broke off (a part's top)
  TSize unreadable = 0;  // folders its worker counted unreadable
};

struct TSessionConfig {
  int threads = 1;
  int threadsAtMost = 1;  // with the workers added while they wait on the file system
  std::size_t budget = kDefaultBuffer;
  bool grows = true;  // the budget grows with the entries read
  TLocalFileSystemOptions local;
  std::function<TThreadUsage()> usage;  // empty: CallingThreadUsage
  // Set: the workers build the tree's parts, starting with this one (Parts.h).
  std::shared_ptr<TPartBuilder> top;
  TSize cluster = 1;  // the top folder's file system's
  bool oneFileSystem = false;
};

// Folders in one part handed over: one for each two threads, so that many threads get
// pieces of several small folders, and two share the work folder by folder.
constexpr int kPieceFoldersAtMost = 8;

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TSessionConfig config, const bool* stopFlag)
      : FConfig(std::move(config)),
        FPieceFolders(
            static_cast<std::size_t>(std::clamp(FConfig.threads / 2, 1, kPieceFoldersAtMost))),
        // A part built on its worker streams only what the scan's thread must do: nothing
        // piles up there for the budget to bound.
        FBudgetLeast(FConfig.top
                         ? kBuiltBudget
                         : static_cast<std::ptrdiff_t>(std::max(FConfig.budget, 2 * kLargeChunk))),
        FStopFlag(stopFlag) {
    SetBudget(FBudgetLeast.load());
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
  // After Next() gave a directory entry: whether the folder is entered (its Open in
  // `open`), could not be opened (Failed) or is not entered (why).
  TNotEntered Child(std::size_t level, TOpenRec& open);
  // The top folder's Open: false when it could not be searched (`failed`: not opened).
  bool Top(TOpenRec& open, bool& failed);
  // Why the top folder is not searched: None when it is.
  TNotEntered TopSkipped() {
    TOpenRec open;
    bool failed;
    if (Top(open, failed)) return TNotEntered::None;
    return failed ? TNotEntered::Unreadable : FTopSkipped;
  }

  // The writer's side of a stream: a worker's, for the task it runs.
  void Put(TTask& task, TKind kind, std::uint8_t failed = 0);
  void PutOpen(TTask& task, const TLocalWalk& walk);
  void PutOpen(TTask& task, const TOpenRec& open);
  void PutEntry(TTask& task, const TSearchRec& rec, std::uint64_t folderDevice);
  void PutSplit(TTask& task, TTask* part);
  void PutEnter(TTask& task, void* folder, std::string_view name);
  void PutLink(TTask& task, void* record, std::uint64_t device, std::uint64_t inode);
  void PutShut(TTask& task, void* folder, bool broken);
  void EndStream(TTask& task);

  // The scan's side of built parts: the next step, in the scan's order.
  bool NextStep(TPartStep& step);

  // Without threads, for tests of the streams: the top task (instead of Start), and the
  // task of a part handed over, for this thread to write with the calls above and then
  // read.
  TTask* StartUnthreaded(const std::string& path);
  TTask* AddPart();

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
  void SpawnNext();
  bool StartWorker(int index);  // under FLock
  void AddWorker();
  void Work(int index);
  TTask* Take();
  void GiveBackListings();
  void Run(TTask& task, int index, TListingBuffer& listing);
  // What a worker keeps between the steps of its walk, whichever way it writes them.
  struct TPacing {
    explicit TPacing(const TSessionConfig& config)
        : mayAdd(config.threadsAtMost > config.threads), probe(config.usage) {}
    ~TPacing() { delete spare; }
    TPacing(const TPacing&) = delete;
    TPacing& operator=(const TPacing&) = delete;
    TTask* spare = nullptr;  // made for a part that was not handed over after all
    std::uint32_t quiet = 0, backoff = 1, steps = 0;
    const bool mayAdd;
    TWaitProbe probe;
  };
  // Before each step: starts the next worker, hands a part over, pauses for the budget,
  // adds a worker on a cold disk. False once the search is stopping.
  bool BeforeStep(TTask& task, TLocalWalk& walk, TPacing& pacing);
  void Build(TTask& task, std::unique_ptr<TLocalWalk> walk, int index);
  bool Give(TLocalWalk& walk, TTask*& spare, TTask& from);
  void Queue(TTask* const* parts, int count);
  // Only for the session's end to release.
  void Keep(TTask* part);
  void LinkLocked(TTask* part) {  // under FLock: into the tasks released at the end
    part->nextAll = FAll;
    if (FAll) FAll->prevAll = part;
    FAll = part;
  }
  TSize ClusterFor(std::uint64_t device, std::int64_t cluster) const {
    if (device == FTopDevice.load(std::memory_order_relaxed)) return FConfig.cluster;
    return cluster > 0 ? cluster : 1;
  }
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
    const std::ptrdiff_t buffered = FPool.Buffered();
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

  char* Room(TTask& task, std::size_t bytes);
  void Notify(const TTask& task);

  void FreeChunk(TTask& task, TChunk* chunk);
  void Unlink(TTask& task);
  void DeleteTask(TTask* task);

  // The reader's.
  const char* Read();
  bool Wait(const TCursor& cursor);
  bool Ready(const TCursor& cursor) const;

  const TSessionConfig FConfig;
  const std::size_t FPieceFolders;
  std::atomic<std::ptrdiff_t> FBudgetLeast;  // and more with each worker added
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
  TChunkPool FPool;
  int FRunning = 0;
  int FIdle = 0;         // workers waiting in Take
  bool FWalked = false;  // all were idle with nothing queued: nothing more comes
  bool FStopping = false;
  std::atomic<bool> FStoppingFlag{false};
  // Idle workers less the parts queued for them.
  std::atomic<int> FOffers{-1};  // the top folder is queued before any worker
  std::atomic<const TTask*> FUrgent{nullptr};
  std::atomic<const TTask*> FWaitingOn{nullptr};
  std::atomic<long> FHandoffs{0};
  bool FOutOfMemory = false;  // under FLock: a worker ran out; the scan's thread is told
  TWorker FWorkers[kMaxWorkers];
  // The workers' listing buffers, in one mapping, unmapped after them (once: an unmapping
  // costs every core that runs a thread of the process a flush).
  struct TListingRoom {
    char* data = nullptr;
    std::size_t bytes = 0;
    TListingRoom() = default;
    TListingRoom(const TListingRoom&) = delete;
    TListingRoom& operator=(const TListingRoom&) = delete;
    ~TListingRoom();
  } FListingRoom;
  std::unique_ptr<TListingBuffer> FListings[kMaxWorkers];  // each worker's
  // Built parts: the top folder's device (set before a second worker starts), and each
  // worker's memory for what it builds (its own).
  std::atomic<std::uint64_t> FTopDevice{0};
  std::shared_ptr<TPartArena> FArenas[kMaxWorkers];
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
  TNotEntered FTopSkipped = TNotEntered::None;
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
  // The builder of the task whose End was read last, and what it said.
  TPartStep FLastEnd;
  bool FDirPending = false;  // a directory entry was read, its Open/Failed/Empty not yet
  bool FHalted = false;      // stopped, or the streams are broken: nothing more is read
  TClock::time_point FLastPump{};
};

}  // namespace ahead
