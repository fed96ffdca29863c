// The scan's thread reading the streams: one at a time, following the Splits into the
// streams of the parts handed over, so that it reads the tree in the scan's order; it
// frees chunks as it leaves them and waits for a worker with a timeout, pumping messages
// meanwhile, so that a stop takes effect even while a worker is stuck.

#include <new>

#include "MessagePump.h"
#include "ReadAheadSession.h"

namespace ahead {

namespace {
constexpr std::ptrdiff_t kBudgetPerEntry = 6;
// The scan waits for a worker this long at a time, and pumps messages this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(2);
constexpr auto kPumpEvery = std::chrono::milliseconds(10);
// What Read() gives for the end of a built part's stream, whose chunks are gone by then.
alignas(8) constexpr char kEndRecord[8] = {kEnd};
}  // namespace

void TSession::FreeChunk(TTask& task, TChunk* chunk) {
  const auto bytes = static_cast<std::ptrdiff_t>(chunk->bytes);
  task.unread.fetch_sub(bytes, std::memory_order_relaxed);
  FPool.Give(chunk);
  if (FConfig.grows)
    SetBudget(
        std::max(FBudgetLeast.load(std::memory_order_relaxed), FEntriesRead * kBudgetPerEntry));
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
  TClock::duration slice = kWaitSlice;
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
      FData.wait_for(lock, slice);
      // A part built on a worker streams a few steps a folder, which its worker does not
      // wake this thread for: while the wait goes on, this thread looks less and less often
      // (up to the pump's pace), rather than take a core from the workers every slice.
      if (FConfig.top) slice = std::min<TClock::duration>(2 * slice, kPumpEvery);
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
      const THead head = ReadHead(at);
      cursor.pos += RecordBytes(head);
      if (head.kind != kEnd) return at;
      // Read to its end: the task and its last chunk go, and the stream it came from
      // goes on.
      TTask* task = cursor.task;
      FreeChunk(*task, cursor.chunk);
      FStack.pop_back();
      const bool built = task->builder != nullptr;
      if (built) {
        FLastEnd.Kind = TPartStep::TKind::PartEnd;
        FLastEnd.Part = std::move(task->builder);
        FLastEnd.Broken = task->broken;
        FLastEnd.Unreadable = task->unreadable;
      }
      DeleteTask(task);
      if (!FStack.empty()) SetUrgent(FStack.back().task);
      if (built) return kEndRecord;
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
    if (at) head = ReadHead(at);
    FTopFailed = head.kind == kFailed;
    if (head.kind == kEmpty) FTopSkipped = static_cast<TNotEntered>(head.failed);
    if (head.kind == kOpen) {
      FTopOpen = ReadOpen(at);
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
    const THead head = ReadHead(at);
    switch (head.kind) {
      case kEntry:
        // Deeper entries belong to a folder the scan did not enter (or left early).
        if (FDepth != level) break;
        ReadEntry(at, FDeviceAt[FDepth], rec);
        ++FEntriesRead;
        FDirPending = rec.IsDirectory && rec.Excluded < 0;
        return true;
      case kOpen:
        Opened(ReadOpen(at));
        break;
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
        TTask* part = ReadSplit(at);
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

bool TSession::NextStep(TPartStep& step) {
  for (;;) {
    const char* at = Read();
    if (!at) return false;
    const THead head = ReadHead(at);
    switch (head.kind) {
      case kEnter:
        step.Kind = TPartStep::TKind::Enter;
        step.Item = ReadPointer(at);
        step.Name = ReadEnterName(at);
        return true;
      case kLink:
        step.Kind = TPartStep::TKind::Link;
        step.Item = ReadPointer(at);
        ReadLink(at, step.Device, step.Inode);
        return true;
      case kShut:
        step.Kind = TPartStep::TKind::Close;
        step.Item = ReadPointer(at);
        step.Broken = head.failed != 0;
        return true;
      case kSplit: {
        TTask* part = ReadSplit(at);
        FStack.push_back({part, nullptr, 0});
        SetUrgent(part);
        step.Kind = TPartStep::TKind::PartBegin;
        step.Part = part->builder;
        return true;
      }
      case kEnd:
        step = std::move(FLastEnd);
        FLastEnd = TPartStep{};
        return true;
      default:
        FHalted = true;
        return false;
    }
  }
}

TNotEntered TSession::Child(std::size_t level, TOpenRec& open) {
  if (!FDirPending || FDepth != level) return TNotEntered::Unreadable;
  FDirPending = false;
  const char* at = Read();
  if (!at) return TNotEntered::Unreadable;
  const THead head = ReadHead(at);
  switch (head.kind) {
    case kOpen:
      open = ReadOpen(at);
      Opened(open);
      return TNotEntered::None;
    case kEmpty:
      return static_cast<TNotEntered>(head.failed);
    case kFailed:
      return TNotEntered::Unreadable;
    default:
      FHalted = true;
      return TNotEntered::Unreadable;
  }
}

}  // namespace ahead
