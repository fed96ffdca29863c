#pragma once

// Parts of the tree built where the entries are read. A search with worker threads (the
// read-ahead) can hand a sink's builders the entries on the workers themselves: each task
// (the top folder, or entries handed over from a busy walk) is built by a TPartBuilder of
// its own on the worker that walks it, and the walk's thread is told only what needs it,
// in the scan's order, as TPartSteps for the sink's TPartLinker:
//
//   Enter(folder)      a folder of a part stays open for the walk's thread (it has entries
//                      of another part, or a file of several names, somewhere below it)
//   Link(record, ...)  a file of several names: counted once, at its first name
//   PartBegin(part)    the entries of another part come here, in the innermost folder open
//   PartEnd(part)      that part is complete; the walk goes on where it began
//   Close(folder)      the end of a folder that was entered
//
// A folder whose whole subtree one worker built, without a part handed over from it and
// without a file of several names, is finished on the worker: no step for it at all. The
// top folder is always open: the first step concerns what is below it, its Close comes
// last but for the top part's PartEnd.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "FileSearch.h"

using TSize = std::int64_t;

// The folder that entries belong to, as the walk knows it.
struct TWalkFolder {
  std::uint64_t Device = 0;  // 0 when the search cannot tell
  TSize Cluster = 1;         // files in it are rounded to this
};

// What a builder tells the walk's thread, through its search, in the scan's order. Called
// on the builder's worker.
class TPartOutput {
 public:
  virtual ~TPartOutput() = default;
  virtual void Enter(void* folder, std::string_view name) = 0;
  virtual void Link(void* record, std::uint64_t device, std::uint64_t inode) = 0;
  virtual void Close(void* folder, bool broken) = 0;
};

// A worker's own memory for what it builds, across its parts; the tree that links a part
// keeps it, so a worker left behind never frees what the tree holds.
class TPartArena {
 public:
  virtual ~TPartArena() = default;
  // Its worker ends: what only its walks used may go (on that worker).
  virtual void Rest() {}
};

// One task's part, built on the worker that walks it. Its calls are those of a sink's
// (TWalkSink in Walk.h) for the task's entries, but for the task's own top level, which
// has no Leave unless it is the top folder.
class TPartBuilder {
 public:
  virtual ~TPartBuilder() = default;
  // On the worker, before the part's first entry. `arena` comes from NewArena, once per
  // worker.
  virtual std::shared_ptr<TPartArena> NewArena() = 0;
  virtual void Start(TPartOutput& out, const std::shared_ptr<TPartArena>& arena) = 0;
  // A part's top holds about `entries` entries of `nameBytes` bytes of names in all, of
  // which at most `folders` are folders.
  virtual void Expect(std::size_t /*entries*/, std::size_t /*nameBytes*/, std::size_t /*folders*/) {
  }
  virtual void Folder(const TSearchRec& entry, const TWalkFolder& in, const TWalkFolder& folder,
                      TNotEntered why) = 0;
  virtual void File(const TSearchRec& entry, const TWalkFolder& in) = 0;
  // True when the folder's end is told to the walk's thread (Close), which then counts it
  // as unreadable when `broken`; else the worker does.
  virtual bool Leave(bool broken) = 0;
  // The builder of entries handed over from the folder at `level` of this part's walk
  // (0: the part's top), made as they are handed over.
  virtual std::shared_ptr<TPartBuilder> Part(std::size_t level) = 0;
  // Where the entries of `part` belong: here, in the innermost folder.
  virtual void Hole(const std::shared_ptr<TPartBuilder>& part) = 0;
  // The walk of the part is over (at its end or stopped): what is still open is closed.
  virtual void End() = 0;
};

// A step of the walk's thread (see above).
struct TPartStep {
  enum class TKind { Enter, Link, Close, PartBegin, PartEnd } Kind = TKind::Enter;
  void* Item = nullptr;                 // Enter, Close: the folder; Link: the record
  std::string_view Name;                // Enter; valid until the next step
  std::uint64_t Device = 0, Inode = 0;  // Link
  bool Broken = false;   // Close: its listing broke off; PartEnd: the part's listing did
  TSize Unreadable = 0;  // PartEnd: folders of the part that the worker counted unreadable
  std::shared_ptr<TPartBuilder> Part;  // PartBegin, PartEnd
};

// The walk's thread's side of a sink that builds parts (TWalkSink::Parts).
class TPartLinker {
 public:
  virtual ~TPartLinker() = default;
  // The builder of the top folder's entries; asked once, before any worker starts.
  virtual std::shared_ptr<TPartBuilder> TopPart() = 0;
  virtual void Step(const TPartStep& step) = 0;
  // The walk is over; its workers have ended or are left behind. After a stop, what is
  // still open is closed as it stands and what was not reached is dropped.
  virtual void End() = 0;
};

// What the walk asks of a search that builds parts.
struct TPartRequest {
  TPartLinker* Linker = nullptr;
  TSize Cluster = 1;  // the top folder's file system's
  bool OneFileSystem = false;
};

// The walk's thread's side of such a search: the top folder, then the steps.
class TPartSearch {
 public:
  virtual ~TPartSearch() = default;
  // Why the top folder is not searched (Unreadable: it cannot be opened); None when it is.
  virtual TNotEntered Skipped() = 0;
  virtual std::uint64_t Device() = 0;
  // The next step; false at the end, or once the stop flag is seen.
  virtual bool Next(TPartStep& step) = 0;
};
