#pragma once

// The walk: the one code that reads a folder tree. It drives a file search and tells a
// sink what it finds; the sink builds what it likes of it (the size tree, a dump). The
// walk alone reports progress, reads the stop flag, pumps messages and counts the
// folders it could not read, so that every sink behaves the same.
//
// Protocol. The walk calls its sink, never the other way round, in the scan's order:
// depth first, each folder's entries in the order the file system returns them.
//
//   Top(path, folder, why)            once, first: the top folder
//   then, inside every folder entered (why == None):
//     File(entry, in)                 a file (or link, FIFO, device: anything not a folder)
//     Folder(entry, in, folder, why)  a sub-folder; entered when why == None, and then its
//                                     own entries follow, up to its Leave
//     ...
//     Leave(broken)                   the end of the innermost folder entered
//
// Every folder entered gets exactly one Leave, innermost first, also when the walk stops
// or the sink has Failed() (then the entries not yet read are left out). A folder not
// entered gets no Leave: it counts as empty. The sink is called on the walk's thread
// only; the TSearchRec it is handed is valid during the call alone.
//
// Before a folder's entries are read (and before a sub-folder that is not entered is
// handed over) the walk calls the progress procedure with "Scanning " + the folder's
// path + "..." and pumps messages; within a large folder it pumps every 20 ms or so.
//
// Parts built on workers. A sink that offers a TPartLinker (Parts()), walked by a search
// that can build on its workers (TFileSystem::BuildFirst), gets Top and then, instead of
// the calls above, its builders' calls on the workers and its linker's steps on the walk's
// thread (Parts.h): the folders of a part finished on a worker are never announced; the
// walk says "Scanning PATH..." for the folders it links or waits on, pumps as before,
// and counts the folders that could not be read from what the workers say. The results
// are the same as the entry by entry walk's: the same lines in the same order, sizes,
// counts and unreadable folders; after a stop, what is linked is consistent, what was not
// reached is dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FileSearch.h"
#include "Pace.h"
#include "Parts.h"

class TWalkSink {
 public:
  virtual ~TWalkSink() = default;
  // `path` ends in "/". `folder` is the top folder's device and the caller's cluster size.
  virtual void Top(std::string_view path, const TWalkFolder& folder, TNotEntered why) = 0;
  // A sub-folder `entry` of the folder `in`; `folder` is its own (when entered; else its
  // parent's cluster and the entry's device).
  virtual void Folder(const TSearchRec& entry, const TWalkFolder& in, const TWalkFolder& folder,
                      TNotEntered why) = 0;
  virtual void File(const TSearchRec& entry, const TWalkFolder& in) = 0;
  // `broken`: the folder's listing broke off, or some of its entries could not be looked
  // at, so that entries may be missing.
  virtual void Leave(bool broken) = 0;
  // Asked after each folder: a sink that cannot go on (its output failed) ends the walk
  // as a stop does.
  virtual bool Failed() const { return false; }
  // A sink that can build parts of its tree on other threads offers their linker; a
  // search with workers then builds there, and the sink is told Top and then only its
  // linker's steps (Parts.h). Null: the entries, one by one, as above.
  virtual TPartLinker* Parts() { return nullptr; }
};

struct TWalkOptions {
  // Folders on another device than the top folder's are listed but not entered.
  bool OneFileSystem = false;
  // Entries the search leaves out: handed over unopened (a folder as not entered,
  // Excluded; a file with its TSearchRec::Excluded set), with no progress of their own.
  std::shared_ptr<const TExclusion> Exclude;
  // A tree built on the search's workers leaves freed memory in their heaps: the walk gives
  // it back at its end, unless the caller does so itself right after.
  bool KeepFreedMemory = false;
};

// What the walk could not read.
struct TWalkResult {
  // Folders that could not be opened, or listed to their end, or that hold entries that
  // could not be looked at. (Not those left out on purpose: loops, kernel file systems,
  // other file systems under OneFileSystem.)
  TSize UnreadableFolders = 0;
  bool Stopped = false;  // the stop flag ended the walk early
};

// Walks the folder at `path` (absolute, ending in "/") through `fileSystem` into `sink`.
// Reads `stopFlag` before each entry (and hands it to the search, which may wait for
// other threads); files on the top folder's file system are rounded to `clusterSize`,
// elsewhere to their own file system's cluster size.
TWalkResult Walk(const std::string& path, TSize clusterSize, TFileSystem& fileSystem,
                 TWalkSink& sink, const bool& stopFlag, TScanProgressProc progress,
                 const TWalkOptions& options = {});
