#pragma once

// The file search with a read-ahead: the scan still takes the folders one by one on its
// own thread, depth first in the file system's order, but a few worker threads list and
// stat them before it asks, along the same order. The results are the local search's:
// same entries in the same order, same sizes, same treatment of folders that cannot be
// read, loops and kernel file systems.
//
// Workers only read the file system into buffers; everything else stays with the
// thread that calls the searches. They start with a top search and are gone (joined,
// every buffer and descriptor released) once it is destroyed: that is how a stopped scan
// ends them, within the batch of entries each has in hand.
//
// Bounded whatever the tree: listed-but-unread entries stay near BufferBytes and
// FolderBudget, and descriptors within DescriptorBudget. Below DepthAhead levels the
// folders are searched by the calling thread alone, as the local search does, so that
// depth costs no descriptors.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "FileSearch.h"

struct TReadAheadOptions {
  // Worker threads; 0: one for each core this process may run on, at most 16.
  int Threads = 0;
  // Entries listed ahead of the scan and not yet read by it, in bytes (about 40 per
  // entry), and folders opened ahead of it.
  std::size_t BufferBytes = std::size_t{1} << 20;
  int FolderBudget = 1024;
  // Descriptors held at most, the workers' and the deep part's together (at least 16).
  int DescriptorBudget = 256;
  // Levels below the top folder that are read ahead (at least 1).
  int DepthAhead = 64;
  // As TLocalFileSystemOptions::Fault, but called from the worker threads too: it must
  // be safe to call from several threads at once.
  std::function<int(TFileOp op, std::string_view name)> Fault;
};

// What the read-ahead held at most, over the top searches that have ended.
struct TReadAheadCounters {
  std::size_t PeakBufferedBytes = 0;
  int PeakFoldersAhead = 0;
  int PeakDescriptors = 0;  // the workers' part; the deep part keeps its own budget
  int Threads = 0;          // workers of the last top search
  int Searches = 0;         // top searches ended
};

class TReadAheadFileSystem : public TFileSystem {
 public:
  explicit TReadAheadFileSystem(TReadAheadOptions options);
  std::unique_ptr<TFolderSearch> FindFirst(const std::string& path) override;
  std::unique_ptr<TFolderSearch> FindFirstChild(TFolderSearch& parent) override;

  TReadAheadCounters Counters() const;
  // Called by a top search as it ends.
  void Merge(const TReadAheadCounters& counters);

 private:
  const TReadAheadOptions FOptions;
  mutable std::mutex FLock;
  TReadAheadCounters FCounters;
};

std::unique_ptr<TReadAheadFileSystem> NewReadAheadFileSystem(TReadAheadOptions options = {});

// The cores this process may run on (its CPU affinity), at most 16.
int SearchThreads();

// The search the scan uses by default: the read-ahead when more than one core is there
// to run it, else the single-threaded local search.
std::unique_ptr<TFileSystem> NewDefaultFileSystem();
