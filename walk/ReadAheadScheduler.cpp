// What each worker walks: the task it takes, the parts of its walk it hands to idle
// workers, and the pauses that keep it within its share of the budget.

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "CurrentFolder.h"
#include "ReadAheadSession.h"

namespace ahead {

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
// A worker paused for the budget looks again this often (for a stop).
constexpr auto kPauseSlice = std::chrono::milliseconds(20);
// Entries the first worker walks before the others are started.
constexpr std::uint32_t kSpawnAfter = 128;
// After a walk had nothing to give, it looks again after at most this many steps.
constexpr std::uint32_t kQuietAtMost = 64;
// Parts one walk hands over in one go, to as many idle workers.
constexpr int kGivesAtOnce = 4;
// While the budget has this much room (streams of about a million entries), the largest
// part is handed over (the outermost level's, which may be most of the tree); with less,
// the one nearest to the scan, which a scan that catches up waits for.
constexpr std::ptrdiff_t kOutermostRoom = std::ptrdiff_t{64} << 20;
}  // namespace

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
      Put(task, kEmpty, static_cast<std::uint8_t>(TNotEntered::KernelFiles));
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
  TPart* tag = nullptr;
  std::uint32_t steps = 0;
  const bool mayAdd = FConfig.threadsAtMost > FConfig.threads;
  TWaitProbe probe(FConfig.usage);
  while (walk && walk->Depth() > 0) {
    if (FStoppingFlag.load(std::memory_order_relaxed)) break;
    if (++steps == kSpawnAfter && !FSpawning.exchange(true, std::memory_order_relaxed)) Spawn(1);
    if (quiet > 0) {
      --quiet;
    } else if (Wanted(task)) {
      if (!Give(*walk, spare)) {
        quiet = backoff;
        backoff = std::min<std::uint32_t>(backoff * 2, kQuietAtMost);
      } else {
        backoff = 1;
      }
    }
    if (MustPause(task)) {
      Pause(task);
      probe.Restart();
    }
    if (mayAdd && steps % kWaitProbeSteps == 0 && probe.Waited()) AddWorker();
    switch (walk->Step(rec, tag)) {
      case TLocalWalk::TStep::Entry:
        PutEntry(task, rec, walk->Device());
        if (rec.IsDirectory && rec.Excluded < 0) {
          switch (walk->OpenChild()) {
            case TLocalWalk::TChild::Opened:
              PutOpen(task, *walk);
              break;
            case TLocalWalk::TChild::Loop:
              Put(task, kEmpty, static_cast<std::uint8_t>(TNotEntered::Loop));
              break;
            case TLocalWalk::TChild::KernelFiles:
              Put(task, kEmpty, static_cast<std::uint8_t>(TNotEntered::KernelFiles));
              break;
            case TLocalWalk::TChild::Excluded:
              Put(task, kEmpty, static_cast<std::uint8_t>(TNotEntered::Excluded));
              break;
            case TLocalWalk::TChild::Failed:
              Put(task, kFailed);
              break;
          }
        }
        break;
      case TLocalWalk::TStep::Split:
        PutSplit(task, tag);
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

// Hands worthwhile parts of `walk` to idle workers, one for each (up to kGivesAtOnce), so
// that a wide level feeds them all at once. While the budget has plenty of room the parts
// come from the outermost level that has one: the largest, so that each keeps its worker
// busy long and few hand-overs are needed. Otherwise they come from the innermost: the
// work the scan will read next. `spare` is a task made before, kept when nothing was
// given. False when the walk had nothing to give.
bool TSession::Give(TLocalWalk& walk, TTask*& spare) {
  const bool outermost =
      FBudget.load(std::memory_order_relaxed) - FPool.Buffered() >= kOutermostRoom;
  TTask* given[kGivesAtOnce];
  int count = 0;
  bool donated = true;
  try {
    while (count < kGivesAtOnce && Claim()) {
      TTask* part = spare ? spare : new TTask;
      spare = nullptr;
      if (!walk.Donate(part->part, part, FPieceFolders, outermost)) {
        FOffers.fetch_add(1, std::memory_order_relaxed);
        spare = part;
        donated = false;
        break;
      }
      given[count++] = part;
    }
  } catch (...) {
    // What was handed over is queued all the same: its descriptor goes with the session.
    Queue(given, count);
    throw;
  }
  if (count == 0) return donated;  // another worker gave, or nothing to give
  FHandoffs.fetch_add(count, std::memory_order_relaxed);
  Queue(given, count);
  return true;
}

void TSession::Queue(TTask* const* parts, int count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(FLock);
  for (int i = 0; i < count; ++i) {
    TTask* part = parts[i];
    part->nextAll = FAll;
    if (FAll) FAll->prevAll = part;
    FAll = part;
    if (FQueueTail)
      FQueueTail->queueNext = part;
    else
      FQueueHead = part;
    FQueueTail = part;
    FWork.notify_one();
  }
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

}  // namespace ahead
