#pragma once

// The file search: a folder's entries, in the order the file system returns them. The
// walk (Walk.h) is its one user.
//
// Protocol between the search and the walk:
//   1. The walk opens the top folder with TFileSystem::FindFirst(path).
//   2. It calls Next() on an open search until Next() returns false (end, or a failure
//      part-way: what was read so far stands). "." and ".." never come out.
//   3. When the entry that Next() just returned is a directory, the walk may open it
//      with parent.OpenChild() before calling parent.Next() again.
//      The child search then lives inside the parent's: the scan finishes or destroys
//      it before it goes on with the parent. So open searches always form one chain,
//      the depth-first path from the top folder.
//   4. Destroying a search ends it (FindClose). Searches may be destroyed at any time,
//      innermost first; that is how a stop unwinds.
// FindFirst/OpenChild return nullptr when the search cannot start (the folder is
// unreadable or gone); the scan counts such a folder as empty. A folder that must not be
// descended (it is one of its own ancestors, or a kernel pseudo file system) gives a
// search without entries.
//
// Entries come from lstat semantics: links are entries of their own size, never
// followed; FIFOs, sockets and devices are never opened.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TExclusion;
class TPartSearch;
struct TPartRequest;

struct TSearchRec {
  // No path. Valid until the search's next Next(), an OpenChild on it, or its end.
  std::string_view Name;
  bool IsDirectory = false;
  std::int64_t Size = 0;  // st_size
  // st_blocks: the 512-byte units the entry holds on disk; -1 when the search cannot
  // tell, and the size rounded to clusters stands.
  std::int64_t Blocks = -1;
  // The entry's lstat identity, for hard links and file-system boundaries.
  std::uint64_t Device = 0;  // st_dev
  std::uint64_t Inode = 0;   // st_ino
  std::uint64_t Links = 0;   // st_nlink
  // The entry is listed but its lstat failed (no permission): Size, Blocks and the three
  // above are 0, IsDirectory is the listing's word.
  bool StatFailed = false;
  // Neither a regular file nor a folder: a link, FIFO, socket or device.
  bool NotRegular = false;
  // Left out by the search's exclusion (its TExclusion::Reason index), -1 when not: such
  // an entry was not looked at (sizes, device, inode and links are 0) and a folder is
  // not to be opened. IsDirectory is the listing's word.
  int Excluded = -1;
};

// Why a folder is listed but not entered.
enum class TNotEntered : std::uint8_t {
  None,             // it is entered
  Unreadable,       // it cannot be opened, or is gone
  Loop,             // it is one of its own ancestors (a bind mount of one)
  KernelFiles,      // a kernel pseudo file system: its sizes are not disk space
  OtherFileSystem,  // another device than the top folder's, when only that one is asked for
  Excluded,         // left out by the search's exclusion (TSearchRec::Excluded says which)
};

class TFolderSearch {
 public:
  virtual ~TFolderSearch() = default;
  // Fetches the next entry; false when there is none or the search failed.
  virtual bool Next(TSearchRec& rec) = 0;
  // The searched folder's own device (fstat of the open folder); 0 when not known.
  virtual std::uint64_t Device() const { return 0; }
  // The cluster size of the searched folder's file system: statvfs f_frsize, or f_bsize
  // when that is 0; 0 when it cannot be read. Known at least for the top folder and for
  // a folder on another device than its parent's; callable until the search ends.
  virtual std::int64_t ClusterSize() const { return 0; }
  // Once Next() has said false: whether that was a failure (the listing broke off), not
  // the end, so that entries may be missing.
  virtual bool Failed() const { return false; }
  // A search without entries on purpose (a loop, a kernel file system) says why.
  virtual TNotEntered Skipped() const { return TNotEntered::None; }
  // Starts the search of the directory entry that Next() returned last (step 3).
  virtual std::unique_ptr<TFolderSearch> OpenChild() = 0;
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // Starts the search of the folder at `path` (absolute, ends in "/").
  virtual std::unique_ptr<TFolderSearch> FindFirst(const std::string& path) = 0;
  // The same as parent.OpenChild().
  std::unique_ptr<TFolderSearch> FindFirstChild(TFolderSearch& parent) {
    return parent.OpenChild();
  }
  // The scan's stop flag, read by a search that waits for other threads: once it is set,
  // searches may end early (Next() false, FindFirstChild null) instead of waiting.
  virtual void WatchStopFlag(const bool* /*stopFlag*/) {}
  // What the searches from now on leave out (see TSearchRec::Excluded); null: nothing.
  // Read from the search's threads while they run.
  virtual void SetExclusion(std::shared_ptr<const TExclusion> /*exclusion*/) {}
  // A search with workers may build the tree on them (Parts.h): the search of the top
  // folder at `path` that does; null when this one cannot, and FindFirst then stands.
  virtual std::unique_ptr<TPartSearch> BuildFirst(const std::string& path,
                                                  const TPartRequest& request);
};

// The scan's default, NewDefaultFileSystem in ReadAhead.h, searches on worker threads
// with the same results.

// The real file system, single-threaded: openat relative to the parent's descriptor and
// one fstatat per entry. Holds a bounded number of descriptors whatever the depth.
std::unique_ptr<TFileSystem> NewLocalFileSystem();

// What the local file system does to the disk, for tests that need it to fail.
enum class TFileOp {
  Open,    // opening a folder to search it: the top path, or an entry's name
  Stat,    // the fstatat of an entry (its name)
  Read,    // a getdents64 call on a folder (the folder's name as its parent lists it)
  Reopen,  // reopening a folder whose descriptor was given back: ".." up from its child,
           // or a name on the way down from an open ancestor
};
struct TLocalFileSystemOptions {
  // Descriptors held at most by one chain of searches (at least 2). Deeper folders give
  // back their ancestors' descriptors and reopen them on the way back up.
  int DescriptorBudget = 256;
  // When set, called before each operation: 0 lets it run, an errno value makes it fail
  // with that error as if the system had.
  std::function<int(TFileOp op, std::string_view name)> Fault;
  // Entries left out before they are looked at or entered.
  std::shared_ptr<const TExclusion> Exclude;
};
std::unique_ptr<TFileSystem> NewLocalFileSystem(TLocalFileSystemOptions options);
