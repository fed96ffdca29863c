// What each worker walks: the task it takes, the parts of its walk it hands to idle
// workers, and the pauses that keep it within its share of the budget.

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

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
  // Only a walk hands parts over: once every worker waits here with none queued, the tree
  // is read, and the workers end at once, while the scan's thread still reads their
  // streams, rather than all together when the search ends.
  ++FIdle;
  if (!FQueueHead && !FStopping && FIdle == FRunning) {
    FWalked = true;
    GiveBackListings();
    lock.unlock();
    FWork.notify_all();
    return nullptr;
  }
  while (!FQueueHead && !FStopping && !FWalked) FWork.wait(lock);
  if (FStopping || FWalked) return nullptr;
  --FIdle;
  TTask* task = FQueueHead;
  FQueueHead = task->queueNext;
  if (!FQueueHead) FQueueTail = nullptr;
  return task;
}

// Every worker waits for a task, so none has anything left to hand over: the walks are
// over, and the pages their listing buffers still hold (one listing of a few hundred
// entries each) go back before the scan's thread links the last parts, which is when the
// scan's memory peaks. Under FLock: each worker started waits in Take, and lists no more.
void TSession::GiveBackListings() {
  for (int i = 0; i < FStarted; ++i)
    if (FListings[i]) FListings[i]->Release();
}

void TSession::Run(TTask& task, int index, TListingBuffer& listing) {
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
    } else if (fd >= 0 &&
               (walk = NewLocalWalkAt(fd, task.path, local, {}, nullptr, {}, &listing))) {
      // Before any other worker starts: they round by it.
      FTopDevice.store(walk->Device(), std::memory_order_relaxed);
      PutOpen(task, *walk);
    } else {
      Put(task, kFailed);
    }
  } else {
    if (task.builder) {
      // The part's top lines are reserved at once: a huge folder is handed over in
      // hundreds of pieces.
      std::size_t entries = 0, nameBytes = 0, folders = 0;
      const std::vector<char>& dents = task.part->dents;
      for (std::size_t at = 0; at < dents.size();) {
        const auto* entry = reinterpret_cast<const dirent64*>(dents.data() + at);
        if (entry->d_reclen == 0 || at + entry->d_reclen > dents.size()) break;
        ++entries;
        nameBytes += std::strlen(entry->d_name);
        folders += entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        at += entry->d_reclen;
      }
      task.builder->Expect(entries, nameBytes, folders);
    }
    TLocalWalk::TDonation& part = *task.part;
    const int fd = part.fd;
    part.fd = -1;
    walk = NewLocalWalkAt(fd, part.name, FConfig.local, std::move(part.outer), &part.dents,
                          part.relative, &listing);
    task.part.reset();
  }
  if (FConfig.top) {
    Build(task, std::move(walk), index);
    return;
  }
  TPacing pacing(FConfig);
  TSearchRec rec;
  TPart* tag = nullptr;
  while (walk && walk->Depth() > 0) {
    if (!BeforeStep(task, *walk, pacing)) break;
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
  if (!FStoppingFlag.load(std::memory_order_relaxed)) EndStream(task);
}

bool TSession::BeforeStep(TTask& task, TLocalWalk& walk, TPacing& pacing) {
  if (FStoppingFlag.load(std::memory_order_relaxed)) return false;
  if (++pacing.steps == kSpawnAfter && !FSpawning.exchange(true, std::memory_order_relaxed))
    Spawn(1);
  // After a walk had nothing to give, it looks again only after a while, longer each time.
  if (pacing.quiet > 0) {
    --pacing.quiet;
  } else if (Wanted(task)) {
    if (!Give(walk, pacing.spare, task)) {
      pacing.quiet = pacing.backoff;
      pacing.backoff = std::min<std::uint32_t>(pacing.backoff * 2, kQuietAtMost);
    } else {
      pacing.backoff = 1;
    }
  }
  if (MustPause(task)) {
    Pause(task);
    pacing.probe.Restart();
  }
  if (pacing.mayAdd && pacing.steps % kWaitProbeSteps == 0 && pacing.probe.Waited()) AddWorker();
  return true;
}

// Hands worthwhile parts of `walk` to idle workers, one for each (up to kGivesAtOnce), so
// that a wide level feeds them all at once. While the budget has plenty of room the parts
// come from the outermost level that has one: the largest, so that each keeps its worker
// busy long and few hand-overs are needed. Otherwise they come from the innermost: the
// work the scan will read next. `spare` is a task made before, kept when nothing was
// given. False when the walk had nothing to give.
bool TSession::Give(TLocalWalk& walk, TTask*& spare, TTask& from) {
  const bool outermost =
      FBudget.load(std::memory_order_relaxed) - FPool.Buffered() >= kOutermostRoom;
  TTask* given[kGivesAtOnce];
  int count = 0;
  bool donated = true;
  try {
    while (count < kGivesAtOnce && Claim()) {
      TTask* part = spare ? spare : new TTask;
      spare = nullptr;
      try {
        if (!walk.Donate(*part->part, part, FPieceFolders, outermost)) {
          FOffers.fetch_add(1, std::memory_order_relaxed);
          spare = part;
          donated = false;
          break;
        }
        if (from.builder) {
          // Its builder before any worker takes it.
          part->folder = from.folders[part->part->level];
          part->builder = from.builder->Part(part->part->level);
        }
      } catch (...) {
        // Never queued (a part without its builder would be walked): it may hold the
        // folder's descriptor already, which goes with the session, unwalked.
        Keep(part);
        throw;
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
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (int i = 0; i < count; ++i) {
      TTask* part = parts[i];
      LinkLocked(part);
      if (FQueueTail)
        FQueueTail->queueNext = part;
      else
        FQueueHead = part;
      FQueueTail = part;
    }
  }
  // Woken once the lock is free: a worker woken under it would only wait for it again.
  for (int i = 0; i < count; ++i) FWork.notify_one();
}

void TSession::Keep(TTask* part) {
  std::lock_guard<std::mutex> lock(FLock);
  LinkLocked(part);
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

namespace ahead {

namespace {

// A builder's steps, as records of its task's stream.
class TTaskOutput final : public TPartOutput {
 public:
  TTaskOutput(TSession& session, TTask& task) : FSession(session), FTask(task) {}
  void Enter(void* folder, std::string_view name) override {
    FSession.PutEnter(FTask, folder, name);
  }
  void Link(void* record, std::uint64_t device, std::uint64_t inode) override {
    FSession.PutLink(FTask, record, device, inode);
  }
  void Close(void* folder, bool broken) override { FSession.PutShut(FTask, folder, broken); }

 private:
  TSession& FSession;
  TTask& FTask;
};

}  // namespace

// The walk of a task whose entries its builder takes, as the walk's thread would hand them
// to the sink: the same folders entered or not, the same clusters, the same counts.
void TSession::Build(TTask& task, std::unique_ptr<TLocalWalk> walk, int index) {
  TPartBuilder& builder = *task.builder;
  if (!FArenas[index]) FArenas[index] = builder.NewArena();
  TTaskOutput out(*this, task);
  builder.Start(out, FArenas[index]);
  std::vector<std::uint8_t> unread;  // by level: an entry of it could not be looked at
  if (walk) {
    task.folders.assign(1, task.top ? TWalkFolder{walk->Device(), FConfig.cluster} : task.folder);
    unread.assign(1, 0);
  }
  const std::uint64_t topDevice = FTopDevice.load(std::memory_order_relaxed);
  TPacing pacing(FConfig);
  TSearchRec rec;
  std::string name;
  TPart* tag = nullptr;
  while (walk && walk->Depth() > 0) {
    if (!BeforeStep(task, *walk, pacing)) break;
    switch (walk->Step(rec, tag)) {
      case TLocalWalk::TStep::Entry: {
        if (rec.StatFailed) unread.back() = 1;
        const TWalkFolder in = task.folders.back();
        if (rec.Excluded >= 0) {
          // Left out before it was looked at: listed, never opened.
          if (rec.IsDirectory)
            builder.Folder(rec, in, {rec.Device != 0 ? rec.Device : in.Device, in.Cluster},
                           TNotEntered::Excluded);
          else
            builder.File(rec, in);
          break;
        }
        if (!rec.IsDirectory) {
          builder.File(rec, in);
          break;
        }
        // The walk may move the name as the child opens.
        name.assign(rec.Name);
        rec.Name = name;
        TNotEntered why = TNotEntered::Unreadable;
        switch (walk->OpenChild()) {
          case TLocalWalk::TChild::Opened:
            why = TNotEntered::None;
            break;
          case TLocalWalk::TChild::Loop:
            why = TNotEntered::Loop;
            break;
          case TLocalWalk::TChild::KernelFiles:
            why = TNotEntered::KernelFiles;
            break;
          case TLocalWalk::TChild::Excluded:
            why = TNotEntered::Excluded;
            break;
          case TLocalWalk::TChild::Failed:
            break;
        }
        TWalkFolder folder{rec.Device != 0 ? rec.Device : in.Device, in.Cluster};
        if (FConfig.oneFileSystem && rec.Device != 0 && topDevice != 0 && rec.Device != topDevice) {
          // Opened all the same, to tell a kernel file system from another disk; not read.
          if (why == TNotEntered::None) walk->Pop();
          if (why != TNotEntered::KernelFiles) why = TNotEntered::OtherFileSystem;
        } else if (why == TNotEntered::Unreadable &&
                   !FStoppingFlag.load(std::memory_order_relaxed)) {
          ++task.unreadable;
        } else if (why == TNotEntered::None) {
          std::uint64_t device = walk->Device();
          if (device == 0) device = in.Device;
          folder = {device,
                    device == in.Device ? in.Cluster : ClusterFor(device, walk->ClusterSize())};
        }
        builder.Folder(rec, in, folder, why);
        if (why == TNotEntered::None) {
          task.folders.push_back(folder);
          unread.push_back(0);
        }
        break;
      }
      case TLocalWalk::TStep::Split:
        builder.Hole(tag->builder);
        PutSplit(task, tag);
        break;
      case TLocalWalk::TStep::End: {
        const bool broken = walk->Failed() || unread.back() != 0;
        if (walk->Depth() > 1 || task.top) {
          if (!builder.Leave(broken) && broken) ++task.unreadable;
        } else {
          task.broken = broken;
        }
        walk->Pop();
        task.folders.pop_back();
        unread.pop_back();
        break;
      }
    }
  }
  walk.reset();
  builder.End();
  // The task waits for the scan's thread with what it says, not what its walk used.
  std::vector<TWalkFolder>().swap(task.folders);
  if (!FStoppingFlag.load(std::memory_order_relaxed)) EndStream(task);
}

}  // namespace ahead
