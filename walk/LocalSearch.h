#pragma once

// What the parallel search needs of the single-threaded one: the same walk, driven one
// step at a time by a worker thread, which can hand parts of what it has listed but not
// yet looked at to other walks.

#include <sys/statfs.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FileSearch.h"

using TFolderKey = std::pair<dev_t, ino_t>;

// The owner of a part handed over (the read-ahead's task); the walk only keeps it, to
// say where the part belongs.
namespace ahead {
struct TTask;
}
using TPart = ahead::TTask;

// A search without entries that says why (a loop, a kernel file system).
std::unique_ptr<TFolderSearch> NewEmptySearch(TNotEntered why);

// Kernel file systems (by statfs magic) whose files are not disk space: not descended.
bool IsKernelPseudoFileSystem(long magic);
// A file system's cluster size: f_frsize, or f_bsize when that is 0; 0 when neither is set.
std::int64_t ClusterOf(const struct statfs& fs);

// A depth-first walk below one folder, exactly as the local search makes it: the same
// entries in the same order, the same folders entered or not.
class TLocalWalk {
 public:
  enum class TStep {
    Entry,  // the innermost folder's next entry
    End,    // the innermost folder has no more: Pop() it
    Split,  // the entries handed over by a Donate() with this tag belong here
  };
  enum class TChild {
    Failed,       // cannot be opened: counts as empty
    Loop,         // one of its own ancestors: not descended
    KernelFiles,  // a kernel file system: not descended
    Excluded,     // left out by the exclusion: not opened
    Opened,       // now the innermost folder
  };
  // Entries of one folder that another walk takes over: they come right where the
  // giving walk says Split, before its own next entry of that folder.
  struct TDonation {
    int fd = -1;  // the folder's, owned by whoever holds the donation
    std::string name;
    std::vector<TFolderKey> outer;  // the folder's ancestors
    std::vector<char> dents;        // getdents64 records, not yet looked at
    std::string relative;           // its path below the scanned folder, for an exclusion
    std::size_t level = 0;          // the folder's level on the giving walk (0: its top)
  };

  virtual ~TLocalWalk() = default;
  // Folders open on the chain; 0 once the top one is popped.
  virtual std::size_t Depth() const = 0;
  virtual TStep Step(TSearchRec& rec, TPart*& tag) = 0;
  // Of the innermost folder, as its local search says them.
  virtual std::uint64_t Device() const = 0;
  virtual std::int64_t ClusterSize() const = 0;
  virtual bool Failed() const = 0;
  // After an Entry that is a directory.
  virtual TChild OpenChild() = 0;
  virtual void Pop() = 0;
  // Hands over a part of the listing worth another thread, holding up to `folders`
  // folders: the one nearest to the innermost folder, or with `outermost` the one nearest
  // to the top (the largest); false if none.
  virtual bool Donate(TDonation& out, TPart* tag, std::size_t folders, bool outermost) = 0;
};

// The buffer walks list folders into, lent by a worker to each of its walks in turn. After
// a large listing (a large folder) its pages past the first go back to the system between
// walks, so that a worker that once read one does not hold them to the end of the scan.
class TListingBuffer {
 public:
  static constexpr std::size_t kBytes = 32 * 1024;
  TListingBuffer();  // throws std::bad_alloc
  // In `memory`: kBytes, page-aligned, which the caller maps and unmaps once this is gone.
  explicit TListingBuffer(char* memory) : FData(memory), FOwned(false) {}
  ~TListingBuffer();
  TListingBuffer(const TListingBuffer&) = delete;
  TListingBuffer& operator=(const TListingBuffer&) = delete;
  char* Data() { return FData; }
  // A listing call wrote `bytes` into it.
  void Filled(std::size_t bytes) {
    if (bytes > FFilled) FFilled = bytes;
    if (bytes > FTouched) FTouched = bytes;
  }
  // Between walks.
  void GiveBack();
  // Its pages past the first go back whatever the walks wrote: when no walk is under way.
  void Release();
  // What one walk leaves to the next: its levels, with the room their names and buffers
  // had, so that a worker's walks of part after part do not allocate them anew each time
  // (LocalSearch.cpp's).
  std::shared_ptr<void>& Kept() { return FKept; }

 private:
  char* FData;
  bool FOwned = true;
  std::size_t FFilled = 0;   // by the walk under way
  std::size_t FTouched = 0;  // since its pages last went back
  std::shared_ptr<void> FKept;
};

// A walk of the folder open at `fd` (taken over, closed in any case) called `name`, whose
// ancestors are `outer`. With `part`, the top folder's entries are that part alone.
// `relative` is the folder's path below the scanned folder ("" or "a/b/"), for an
// exclusion. With `buffer`, the walk lists into it (else into one of its own). Null when the
// folder cannot be looked at.
std::unique_ptr<TLocalWalk> NewLocalWalkAt(int fd, std::string_view name,
                                           const TLocalFileSystemOptions& options,
                                           std::vector<TFolderKey> outer,
                                           std::vector<char>* part = nullptr,
                                           std::string_view relative = {},
                                           TListingBuffer* buffer = nullptr);
