#pragma once

// The file search: a folder's entries, in the order the file system returns them.
//
// Protocol between the search (a source) and the scan (its sink):
//   1. The scan opens the top folder with TFileSystem::FindFirst(path).
//   2. It calls Next() on an open search until Next() returns false (end, or a failure
//      part-way: what was read so far stands). "." and ".." never come out.
//   3. When the entry that Next() just returned is a directory, the scan may open it
//      with TFileSystem::FindFirstChild(parent) before calling parent.Next() again.
//      The child search then lives inside the parent's: the scan finishes or destroys
//      it before it goes on with the parent. So open searches always form one chain,
//      the depth-first path from the top folder.
//   4. Destroying a search ends it (FindClose). Searches may be destroyed at any time,
//      innermost first; that is how a stop unwinds.
// FindFirst/FindFirstChild return nullptr when the search cannot start (the folder is
// unreadable or gone); the scan counts such a folder as empty. A folder that must not be
// descended (it is one of its own ancestors, or a kernel pseudo file system) gives a
// search without entries.
//
// Entries come from lstat semantics: links are entries of their own size, never
// followed; FIFOs, sockets and devices are never opened.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct TSearchRec {
  std::string_view Name;  // no path; valid until the search's next Next() or its end
  bool IsDirectory = false;
  std::int64_t Size = 0;  // st_size
};

class TFolderSearch {
 public:
  virtual ~TFolderSearch() = default;
  // Fetches the next entry; false when there is none or the search failed.
  virtual bool Next(TSearchRec& rec) = 0;
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // Starts the search of the folder at `path` (absolute, ends in "/").
  virtual std::unique_ptr<TFolderSearch> FindFirst(const std::string& path) = 0;
  // Starts the search of the directory entry that `parent` returned last.
  virtual std::unique_ptr<TFolderSearch> FindFirstChild(TFolderSearch& parent) = 0;
};

// The real file system, single-threaded: openat relative to the parent's descriptor and
// one fstatat per entry. Holds a bounded number of descriptors whatever the depth.
std::unique_ptr<TFileSystem> NewLocalFileSystem();
