// The read-ahead's threads: started, each new one starting two more, as the tree proves
// large; ended with their search, or left behind when stuck in the file system.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "Probes.h"
#include "ReadAheadSession.h"

namespace {
// A walk that waited on the disk gave up the processor at least this often.
constexpr long kYieldsAtLeast = 2;
}  // namespace

TThreadUsage CallingThreadUsage() {
  TThreadUsage usage;
  usage.wallMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  rusage self{};
  if (getrusage(RUSAGE_THREAD, &self) != 0) return usage;
  const auto micros = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
  };
  usage.cpuMicros = micros(self.ru_utime) + micros(self.ru_stime);
  usage.yields = self.ru_nvcsw;
  usage.blocksRead = self.ru_inblock;
  return usage;
}

bool WaitedOnTheDisk(const TThreadUsage& from, const TThreadUsage& to) {
  const std::int64_t wall = to.wallMicros - from.wallMicros;
  const std::int64_t cpu = to.cpuMicros - from.cpuMicros;
  return to.blocksRead > from.blocksRead && to.yields - from.yields >= kYieldsAtLeast &&
         2 * (wall - cpu) > wall;
}

namespace ahead {

namespace {
constexpr std::size_t kThreadStack = 512 * 1024;
// A search that ends waits this long for its workers, then leaves behind those stuck in
// the file system.
constexpr auto kLeaveAfter = std::chrono::milliseconds(40);
}  // namespace

TSession::~TSession() {
  if (FHaveAttr) pthread_attr_destroy(&FAttr);
  while (FAll) {
    TTask* task = FAll;
    FAll = task->nextAll;
    DeleteChunks(task->head.load());
    if (task->part && task->part->fd >= 0) close(task->part->fd);
    delete task;
  }
}

TSession::TListingRoom::~TListingRoom() {
  if (data) munmap(data, bytes);
}

bool TSession::Start(const std::string& path) {
  TTask* top = StartUnthreaded(path);
  FQueueHead = FQueueTail = top;
  // Room for the listing buffer of every worker that may start; without it, each maps its
  // own.
  const std::size_t bytes = static_cast<std::size_t>(std::min(
                                std::max(FConfig.threads, FConfig.threadsAtMost), kMaxWorkers)) *
                            TListingBuffer::kBytes;
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room != MAP_FAILED) {
    FListingRoom.data = static_cast<char*>(room);
    FListingRoom.bytes = bytes;
  }
  if (pthread_attr_init(&FAttr) != 0) return false;
  FHaveAttr = true;
  pthread_attr_setstacksize(&FAttr, kThreadStack);
  return Spawn(0);
}

TTask* TSession::StartUnthreaded(const std::string& path) {
  auto owned = std::make_unique<TTask>();
  owned->top = true;
  owned->path = path;
  owned->builder = FConfig.top;
  TTask* top = owned.release();
  FAll = top;  // the session's from here on
  FStack.push_back({top, nullptr, 0});
  FUrgent = top;
  FLastPump = TClock::now();
  return top;
}

TTask* TSession::AddPart() {
  auto* part = new TTask;
  Keep(part);
  return part;
}

// Starts worker `index`. The first one starts with the scan; the others once the tree
// proves larger than a few folders, so that a small tree costs no threads.
bool TSession::Spawn(int index) {
  if (index >= FConfig.threads || index >= kMaxThreads) return false;
  std::lock_guard<std::mutex> lock(FLock);
  return StartWorker(index);
}

// Starts the next worker not yet started, up to those asked for. Each new worker starts
// two more: the last of them runs after a few thread starts rather than after one start
// (and one wait to be scheduled) per worker, which on many cores is a good part of a
// warm scan.
void TSession::SpawnNext() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FStarted < std::min(FConfig.threads, kMaxThreads)) StartWorker(FStarted);
}

// One worker more, once those asked for are all started, while a walk waits on the file
// system: a cold cache is read faster the more reads are in flight.
void TSession::AddWorker() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FStarted < FConfig.threads || FStarted >= std::min(FConfig.threadsAtMost, kMaxWorkers) ||
      !StartWorker(FStarted) || !FConfig.grows)
    return;
  const std::ptrdiff_t least =
      FBudgetLeast.fetch_add(kAddedWorkerBuffer, std::memory_order_relaxed) + kAddedWorkerBuffer;
  SetBudget(std::max(least, FBudget.load(std::memory_order_relaxed)));
}

bool TSession::StartWorker(int index) {
  if (FStopping || FStarted != index) return false;
  // Short of memory the scan goes on with the workers it has.
  auto* start = new (std::nothrow) TStart{shared_from_this(), index};
  if (!start) return false;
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
  counters.PeakBufferedBytes = FPool.Peak();
  counters.Threads = FStarted;
  counters.Added = std::max(0, FStarted - FConfig.threads);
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
  if (index > 0) {
    SpawnNext();
    SpawnNext();
  }
  try {
    // Before its first allocation: a worker that builds gets a heap of its own.
    WidenHeap();
    // One listing buffer for all of this worker's walks, one after the other. The session
    // unmaps it once the workers are gone: an unmapping makes every core that runs a
    // thread of the process flush its mappings, which at the end of a walk, when all
    // workers end at once, made each of them wait for the others.
    FListings[index] =
        FListingRoom.data
            ? std::make_unique<TListingBuffer>(FListingRoom.data + index * TListingBuffer::kBytes)
            : std::make_unique<TListingBuffer>();
    TListingBuffer& listing = *FListings[index];
    while (TTask* task = Take()) {
      Run(*task, index, listing);
      listing.GiveBack();
    }
    if (FArenas[index]) FArenas[index]->Rest();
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

}  // namespace ahead
