// A worker's side of its stream: records appended to the task's chunks, each published
// as it is complete (release), and the scan's thread woken when it waits for this stream.

#include "ReadAheadSession.h"

namespace ahead {

char* TSession::Room(TTask& task, std::size_t bytes) {
  if (!task.chunk || task.pos + bytes > task.chunk->Room()) {
    // Each chunk twice the last, up to the large size: small parts stay small. A tiny
    // chunk may be too small for the record (a long name): the first size that holds it.
    std::size_t size = task.chunk ? std::min(2 * task.chunk->bytes, kLargeChunk)
                                  : (FConfig.top ? kTinyChunk : kSmallChunk);
    while (size < kLargeChunk && size - sizeof(TChunk) < bytes) size *= 2;
    TChunk* chunk = FPool.Take(size);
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
  const THead head{kind, failed, 0, 0};
  WriteHead(Room(task, sizeof head), kind, failed);
  task.pos += RecordBytes(head);
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutOpen(TTask& task, const TLocalWalk& walk) {
  PutOpen(task, TOpenRec{walk.Device(), walk.ClusterSize()});
}

void TSession::PutOpen(TTask& task, const TOpenRec& open) {
  const THead head{kOpen, 0, 0, 0};
  WriteOpen(Room(task, RecordBytes(head)), open);
  task.pos += RecordBytes(head);
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutEntry(TTask& task, const TSearchRec& rec, std::uint64_t folderDevice) {
  const THead head = EntryHead(rec, folderDevice);
  const std::size_t bytes = RecordBytes(head);
  WriteEntry(Room(task, bytes), head, rec);
  task.pos += bytes;
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutSplit(TTask& task, TTask* part) {
  const THead head{kSplit, 0, 0, 0};
  WriteSplit(Room(task, RecordBytes(head)), part);
  task.pos += RecordBytes(head);
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutEnter(TTask& task, void* folder, std::string_view name) {
  const THead head = EnterHead(name);
  const std::size_t bytes = RecordBytes(head);
  WriteEnter(Room(task, bytes), head, folder, name);
  task.pos += bytes;
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutLink(TTask& task, void* record, std::uint64_t device, std::uint64_t inode) {
  const std::size_t bytes = RecordBytes(THead{kLink, 0, 0, 0});
  WriteLink(Room(task, bytes), record, device, inode);
  task.pos += bytes;
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::PutShut(TTask& task, void* folder, bool broken) {
  const std::size_t bytes = RecordBytes(THead{kShut, 0, 0, 0});
  WriteShut(Room(task, bytes), folder, broken);
  task.pos += bytes;
  task.chunk->committed.store(task.pos, std::memory_order_release);
}

void TSession::EndStream(TTask& task) {
  Put(task, kEnd);
  Notify(task);
}

// Wakes the scan's thread when it waits for this stream (a chunk complete, the end). It
// also looks by itself at every wait slice, so a partly written chunk is read too.
void TSession::Notify(const TTask& task) {
  // What was just published comes before the look at whom the scan's thread waits for,
  // which it says before it looks at the stream: one of the two sees the other's, and a
  // wait is never left to its slice.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (FWaitingOn.load() != &task) return;
  // Taken and let go: the scan's thread, which looks at the stream under the lock, has
  // either seen what was written or is waiting by now; woken after, it finds the lock
  // free.
  { std::lock_guard<std::mutex> lock(FLock); }
  FData.notify_one();
}

}  // namespace ahead
