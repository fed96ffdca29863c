#pragma once

// The file search on worker threads. A walk either takes the entries one by one on its
// own thread (FindFirst), depth first in the file system's order, with the local search's
// results: same entries in the same order, same sizes, same treatment of folders that
// cannot be read, loops and kernel file systems; or, for a sink that builds parts on
// other threads (BuildFirst, Parts.h), it has the workers build them with those same
// results and follows only what they say needs its thread.
//
// Each worker walks a part of the tree by itself, as the local search would, and writes
// what it finds into a stream of its own, in the order the scan will read it. An idle
// worker is handed a part of a busy one's listing that is worth a thread: some of a
// folder's entries (a wide level, a huge folder read on a listing call at a time) and the
// subtrees below them, never less; the largest such part while the budget has room, the
// one the scan reads next once it is filling. The giving walk marks the place where that
// part belongs, so the scan reads the streams one into the other, in order. Nothing is
// shared between the workers on the hot path; the scan's thread makes no file-system call, and
// waits for the workers with a timeout, pumping messages meanwhile, so that a stop takes effect
// even while a worker is stuck in a call that does not return (that worker is left
// behind, its results dropped).
//
// Bounded whatever the tree: what the workers have written and the scan not yet read
// stays near BufferBytes; descriptors within what the process may still open (or
// DescriptorBudget); each worker's stack is small and the allocator's per-thread arenas
// are not multiplied by the workers.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "FileSearch.h"
#include "Parts.h"
#include "Probes.h"

namespace ahead {
struct TSessionConfig;
}

struct TReadAheadOptions {
  // Worker threads; 0: one for each core this process may run on, at most 16.
  int Threads = 0;
  // Workers at most: beyond Threads, one more is started each time a worker's walk is
  // found waiting on the file system rather than running (a cold cache, a slow disk serve
  // more reads at once the more are asked). 0: 64 when Threads is 0, else Threads. Within
  // the descriptor budget whatever this says.
  int ThreadsAtMost = 0;
  // Written by the workers and not yet read by the scan, in bytes (about 50 per entry).
  // 0: 2 MiB.
  std::size_t BufferBytes = 0;
  // Descriptors held at most by the workers together; 0: what the process may still open,
  // less a reserve. With too few for two workers the local search does it all.
  int DescriptorBudget = 0;
  // As TLocalFileSystemOptions::Fault, but called from the worker threads: it must be
  // safe to call from several threads at once.
  std::function<int(TFileOp op, std::string_view name)> Fault;
  // For tests: what the calling worker's thread has used so far; empty: its own, as
  // CallingThreadUsage() gives it. Called from the worker threads.
  std::function<struct TThreadUsage()> Usage;
};

// What a thread has used so far: the processor, the times it gave the processor up
// itself (to wait), the blocks read from the disk for it; and the steady clock's time.
struct TThreadUsage {
  std::int64_t wallMicros = 0;
  std::int64_t cpuMicros = 0;
  long yields = 0;
  long blocksRead = 0;
};
TThreadUsage CallingThreadUsage();
// Whether a walk waited on the disk between two samples of its thread: blocks were read
// for it, it gave up the processor itself, and it was off the processor more than half
// of the time. Not when it only waited for a lock or for a processor on a busy machine
// (more workers would only slow it), nor on a warm cache.
bool WaitedOnTheDisk(const TThreadUsage& from, const TThreadUsage& to);

// What the searches held at most, over the top searches that have ended.
struct TReadAheadCounters {
  std::size_t PeakBufferedBytes = 0;
  int Threads = 0;     // workers of the last top search
  int Added = 0;       // of them, started beyond Threads while the others waited
  int Searches = 0;    // top searches ended
  long Handoffs = 0;   // parts handed from one worker to another
  int LeftBehind = 0;  // workers that did not end in time when their search ended
  bool Local = false;  // the last top search ran the local search (too few descriptors)
  long Waits = 0;      // times the scan's thread waited for a worker
  double WaitSeconds = 0;
};

class TReadAheadFileSystem : public TFileSystem {
 public:
  explicit TReadAheadFileSystem(TReadAheadOptions options);
  std::unique_ptr<TFolderSearch> FindFirst(const std::string& path) override;
  // The tree's parts built on the workers, when there are any.
  std::unique_ptr<TPartSearch> BuildFirst(const std::string& path,
                                          const TPartRequest& request) override;
  void WatchStopFlag(const bool* stopFlag) override { FStopFlag = stopFlag; }
  void SetExclusion(std::shared_ptr<const TExclusion> exclusion) override {
    FExclude = std::move(exclusion);
  }

  TReadAheadCounters Counters() const;
  // Called by a top search as it ends.
  void Merge(const TReadAheadCounters& counters);

 private:
  ahead::TSessionConfig Config(int room) const;
  const TReadAheadOptions FOptions;
  const bool* FStopFlag = nullptr;
  std::shared_ptr<const TExclusion> FExclude;
  std::unique_ptr<TFileSystem> FLocal;  // when descriptors are too few for workers
  mutable std::mutex FLock;
  TReadAheadCounters FCounters;
};

std::unique_ptr<TReadAheadFileSystem> NewReadAheadFileSystem(TReadAheadOptions options = {});

// The search the scan uses by default: the workers when more than one core is there to
// run them, else the single-threaded local search. (TRELLAN_SEARCH_THREADS=N, for
// benchmarks and tests: the local search for 1, N workers above.)
std::unique_ptr<TFileSystem> NewDefaultFileSystem();
