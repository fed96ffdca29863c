#pragma once

// The size tree (one TDirectoryList per folder, one TDirectoryData per entry) and the
// folder scan that fills it.

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Exclusion.h"
#include "FileSearch.h"
#include "StringList.h"

// Sizes and counts are signed 64-bit; sums saturate at the largest value.
using TSize = std::int64_t;
// Inline: the tree sink adds five of them for every entry.
inline TSize SaturatingAdd(TSize a, TSize b) {
  TSize sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<TSize>::max() : std::numeric_limits<TSize>::min();
}

// What a file of these sizes wastes: never below 0, as a file that holds fewer bytes than
// its size wastes nothing.
inline TSize SlackOf(TSize Nominal, TSize Allocated) {
  return Allocated > Nominal ? Allocated - Nominal : 0;
}

class TDirectoryList;
class TRecordStore;

// One entry of a folder: a file, a sub-folder, or the ".." way back up. 24 bytes, as a
// tree holds millions: a file's slack follows from its sizes, and a sub-folder's record
// keeps its list in place of its owner, which is that list's parent, and reads its slack
// from that list's total.
class TDirectoryData : public TObject {
 public:
  // A sub-folder's record takes ASubList, whose parent becomes AOwner.
  TDirectoryData(TSize ANominal, TSize AAllocated, TDirectoryList* AOwner,
                 std::unique_ptr<TDirectoryList> ASubList);
  ~TDirectoryData();  // releases the sub-folder's list
  TDirectoryData(const TDirectoryData&) = delete;
  TDirectoryData& operator=(const TDirectoryData&) = delete;

  TSize Nominal() const { return FNominal; }
  TSize Allocated() const { return FAllocated; }
  // A file's slack is SlackOf its sizes; a sub-folder's the sum of its files'.
  TSize Slack() const;
  TDirectoryList* SubList() const {
    return IsFolder() ? reinterpret_cast<TDirectoryList*>(FLink & ~kFolderBit) : nullptr;
  }
  // The parent of the list that holds this record; nil in the root list.
  TDirectoryList* UpList() const;
  // The list that holds this record (for "..", the sub-folder's own list).
  TDirectoryList* OwnerList() const;

 private:
  friend class TTreeBuilder;
  friend class TPartTree;
  friend class TTreeLinker;
  friend class TDirectoryList;
  friend class TRecordStore;
  friend bool RemoveEntry(TDirectoryData& entry);
  static constexpr std::uintptr_t kFolderBit = 1;
  // A file's record, made inline by TRecordStore::NewFile.
  TDirectoryData(TSize ANominal, TSize AAllocated, TDirectoryList* AOwner) noexcept
      : FNominal(ANominal),
        FAllocated(AAllocated),
        FLink(reinterpret_cast<std::uintptr_t>(AOwner)) {}
  bool IsFolder() const { return (FLink & kFolderBit) != 0; }
  void SetOwner(TDirectoryList* AOwner);
  // Releases the sub-folder's list; the record stays in `AOwner`.
  void ReleaseSubList(TDirectoryList* AOwner);
  TSize FNominal;
  TSize FAllocated;
  // A file's owner (not owned), or a sub-folder's list (owned) with kFolderBit set.
  std::uintptr_t FLink;
};

// One folder: lines are entry names ("/" + name for a sub-folder, ".." first below the
// root), each carrying its TDirectoryData.
class TDirectoryList : public TStringList {
 public:
  TDirectoryList(TDirectoryList* AParent, std::string APath);
  ~TDirectoryList();
  // A list is made by new, or in place in its store's memory (TRecordStore::ListRoom).
  // Deleting it ends either, but frees only what new allocated: the store gives its
  // memory back when it goes.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t, void* room) noexcept { return room; }
  static void operator delete(TDirectoryList* list, std::destroying_delete_t);
  // What a constructor that throws gives back.
  static void operator delete(void* memory) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // Removes every line (records are not released: they stay valid until the root list
  // drops them with ReleaseEarlierTrees) and sets the path. Totals stay as they are.
  void ResetPath(std::string APath);
  // Root lists only: undoes the last ResetPath after a scan that failed (ran out of
  // memory): what was added since is released, and the lines, totals and path the list
  // had come back. False, and nothing done, when there is nothing to undo.
  bool RestoreEarlierTree();

  TSize NominalTotal() const { return FNominalTotal; }
  TSize AllocatedTotal() const { return FAllocatedTotal; }
  TSize SlackTotal() const { return FSlackTotal; }
  TSize FileCount() const { return FFileCount; }
  TSize DirCount() const { return FDirCount; }
  std::string Path() const;
  TDirectoryList* ParentList() const { return FParentList; }
  TDirectoryData* Data(int i) const { return static_cast<TDirectoryData*>(Objects(i)); }
  // The line that carries `entry`, -1 when none does.
  int IndexOfData(const TDirectoryData* entry) const;

  // Records are made in bulk in the tree's store. Lists below the root share their
  // root's store.
  TRecordStore& Store() { return *FStore; }
  const TRecordStore& Store() const { return *FStore; }
  // Root lists only: releases the records (and sub-lists) of the trees that earlier
  // scans put in this list before its last ResetPath. Call only once nothing refers to
  // them any more (the next result is shown).
  void ReleaseEarlierTrees();
  // Root lists only: puts the entries of `fresh` (a root list just scanned at the path of
  // `folder`, a list below this root) in place of `folder`'s, as if `folder` had been
  // scanned with them; the totals of every list above, and of the records that lead down
  // to them, change by the difference. `fresh` is left empty. What is replaced is
  // released (the records themselves only where an earlier Graft made them): call once
  // nothing refers to the entries below `folder` any more.
  void Graft(TDirectoryList& folder, TDirectoryList& fresh);

 private:
  friend class TTreeBuilder;
  friend class TPartTree;
  friend class TTreeLinker;
  friend class TDirectoryData;
  friend bool RemoveEntry(TDirectoryData& entry);
  // A list named relative to its parent: the path is the parent's path, the name and
  // "/". Deep trees would otherwise hold a full path per folder, quadratic in the depth.
  struct TRelativeName {};
  TDirectoryList(TDirectoryList* AParent, std::string_view AName, TRelativeName);
  // A sub-list made on a worker, given its root's store: the worker never reads the
  // parent, which a scan unwound by an exception may have freed while the worker ends.
  TDirectoryList(TDirectoryList* AParent, TRecordStore& AStore, std::string APath,
                 bool APathIsName);

  TSize FNominalTotal = 0;
  TSize FAllocatedTotal = 0;
  TSize FSlackTotal = 0;
  TSize FFileCount = 0;
  TSize FDirCount = 0;
  std::string FPath;  // the full path, or the name alone when FPathIsName
  bool FPathIsName = false;
  bool FInStore = false;        // made in ListRoom
  TDirectoryList* FParentList;  // not owned; nil for the root
  TRecordStore* FStore;         // the root's
  // What only a root list has; held apart, as a tree has thousands of other lists.
  struct TGraft {
    TDirectoryList* at;
    std::unique_ptr<TRecordStore> store;
  };
  struct TEarlier;
  struct TRoot {
    std::unique_ptr<TRecordStore> ownStore;
    std::vector<std::unique_ptr<TRecordStore>> earlierStores;
    // The stores of the subtrees grafted in, each with the list it fills.
    std::vector<TGraft> grafts;
    // What the last ResetPath took away, until ReleaseEarlierTrees.
    std::unique_ptr<TEarlier> earlier;
    TRoot();
    ~TRoot();
  };
  std::unique_ptr<TRoot> FRoot;  // nil below the root
};

inline TDirectoryList* TDirectoryData::OwnerList() const {
  return IsFolder() ? SubList()->FParentList : reinterpret_cast<TDirectoryList*>(FLink);
}

inline TSize TDirectoryData::Slack() const {
  return IsFolder() ? SubList()->FSlackTotal : SlackOf(FNominal, FAllocated);
}

// Bulk storage of a tree's records; destroying it releases every record in it.
class TRecordStore {
 public:
  TRecordStore();
  // Records in chunks of at most `largestChunk` bytes: a worker's store, whose last chunk
  // is one of many left partly filled.
  explicit TRecordStore(std::size_t largestChunk);
  ~TRecordStore();
  TRecordStore(const TRecordStore&) = delete;
  TRecordStore& operator=(const TRecordStore&) = delete;
  TDirectoryData* New(TSize ANominal, TSize AAllocated, TDirectoryList* AOwner,
                      std::unique_ptr<TDirectoryList> ASubList);
  // New for a file (no sub-list): inline while the last chunk has room, as every file
  // of a tree is made here.
  TDirectoryData* NewFile(TSize ANominal, TSize AAllocated, TDirectoryList* AOwner) {
    if (FNext == FLimit) [[unlikely]]
      return New(ANominal, AAllocated, AOwner, nullptr);
    TDirectoryData* record = new (FNext++) TDirectoryData(ANominal, AAllocated, AOwner);
    ++*FLastUsed;
    ++FCount;
    return record;
  }
  std::size_t Count() const { return FCount; }
  // Room for one sub-folder's list, made there in place with FInStore set, and owned by
  // a record of this store: lists of a tree are made in bulk, as its records are. The
  // room is this store's until it goes, after its records.
  void* ListRoom();
  // `records` made in another store (a worker's, shared with it) belong to this tree: that
  // store lives as long as this one.
  void Keep(const std::shared_ptr<void>& store, std::size_t records);

  // Entries listed but left out of the scan on purpose, each with what left it out (a
  // pattern; "" when that is not known). Few, so kept beside the records, not in them.
  void MarkExcluded(const TDirectoryData* record, std::string_view reason);
  // Null when `record` was not left out.
  const std::string* ExcludedBy(const TDirectoryData* record) const;
  // The marks of another store's records, which a graft brings into this tree; and
  // their removal when that store goes.
  void MergeMarks(const TRecordStore& from);
  void DropMarksOf(const TRecordStore& gone);
  // `record` lies in this store's memory.
  bool Holds(const TDirectoryData* record) const;

 private:
  struct Chunk;
  // Before the records, so that it goes after them: they own the lists in it.
  std::vector<std::unique_ptr<unsigned char[]>> FListChunks;
  unsigned char* FListNext = nullptr;
  unsigned char* FListLimit = nullptr;
  std::vector<std::unique_ptr<Chunk>> FChunks;
  // The last chunk's room: its next record, its end and its count of records made.
  TDirectoryData* FNext = nullptr;
  TDirectoryData* FLimit = nullptr;
  std::size_t* FLastUsed = nullptr;
  std::size_t FCount = 0;
  std::size_t FLargestChunk;  // records
  std::vector<std::shared_ptr<void>> FKept;
  std::vector<std::string> FReasons;
  std::unordered_map<const TDirectoryData*, std::size_t> FExcluded;
};
// What left `entry` out of its scan, or null when it was counted.
const std::string* ExcludedBy(const TDirectoryData& entry);

// An entry's line in its list ("/" + name for a sub-folder), empty when it has left it.
std::string_view EntryLine(const TDirectoryData& entry);
// The entry's full path (a sub-folder's without its closing "/"); empty for "..".
std::string EntryPath(const TDirectoryData& entry);
// Takes `entry` (a file or a sub-folder, never "..") out of the tree, as if it had never
// been scanned: its line leaves its list, and its sizes and counts come off the totals of
// that list and of every list above it, and off the records that lead down to them. The
// record itself, and its sub-list, stay valid (whatever still refers to them may read
// them) until the tree is released. False when the entry is no longer in its list.
bool RemoveEntry(TDirectoryData& entry);

using TScanProgressProc = void (*)(const std::string& text);

// (Size + ClusterSize - 1) rounded down to a multiple of ClusterSize (a power of two),
// saturating near the top of the range.
inline TSize RoundToCluster(TSize Size, TSize ClusterSize) {
  if (ClusterSize <= 1) return Size;
  TSize top;
  if (__builtin_add_overflow(Size, ClusterSize - 1, &top)) return std::numeric_limits<TSize>::max();
  if ((ClusterSize & (ClusterSize - 1)) == 0) return top & -ClusterSize;
  // Not a power of two (no file system reports one, but nothing forbids it): round up all
  // the same.
  return top / ClusterSize * ClusterSize;
}
// A file's allocated size: Size rounded to whole clusters, unless it holds fewer bytes on
// disk than that (Blocks x 512 is smaller: sparse, compressed or stored inline); then what
// it holds. Blocks below 0 (not known) leave the rounded size.
inline TSize AllocatedSize(TSize Size, std::int64_t Blocks, TSize ClusterSize) {
  const TSize rounded = RoundToCluster(Size, ClusterSize);
  if (Blocks < 0) return rounded;
  TSize held;
  if (__builtin_mul_overflow(Blocks, TSize{512}, &held)) return rounded;
  return held < rounded ? held : rounded;
}

// The (device, inode) of the files of more than one name met so far: open addressing,
// 16 bytes a slot and at most half full, as a snapshot tree may hold millions of them.
class TLinkedFiles {
 public:
  // False when the file was met before.
  bool Insert(std::uint64_t device, std::uint64_t inode);

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  struct TKey {
    std::uint64_t device = kEmpty, inode = kEmpty;
  };
  static std::size_t Hash(std::uint64_t device, std::uint64_t inode);
  void Grow();
  std::vector<TKey> FSlots;
  std::size_t FCount = 0;
  bool FHasEmptyKey = false;
};

struct TScanOptions {
  // Folders on another device than the top folder's are listed but not entered: they
  // count as empty.
  bool OneFileSystem = false;
  // Entries left out: listed with 0 in all three sizes (a folder not entered, as a
  // loop is), counted as a file or a folder, and marked in the tree's store.
  std::shared_ptr<const TExclusion> Exclude;
  // The memory freed during the scan stays in the allocator's heaps at its end, for a
  // caller that gives it back itself right after (TWalkOptions::KeepFreedMemory).
  bool KeepFreedMemory = false;
};

// What a scan could not count.
struct TScanResult {
  // Folders that could not be opened, or listed to their end, or that hold entries that
  // could not be looked at. (Not those left out on purpose: loops, kernel file systems,
  // other file systems under OneFileSystem.)
  TSize UnreadableFolders = 0;
};

// Fills List (empty, named by its Path ending in "/") with its folder's entries, recursing
// to any depth, through FileSystem (NewDefaultFileSystem() unless a test or a benchmark
// asks for another). Reads StopFlag before each entry; calls Progress and pumps messages
// once per folder.
//
// A file of several names (hard links) counts once, at the first of its names in the
// scan's order; its other names are listed with 0 in all three sizes. Files are rounded
// to ClusterSize on the top folder's file system, and to their own file system's cluster
// size below a folder on another device; a file that holds fewer bytes counts those
// (AllocatedSize).
TScanResult ScanDirectory(TDirectoryList& List, const bool& StopFlag, TSize ClusterSize,
                          TScanProgressProc Progress, TFileSystem& FileSystem,
                          const TScanOptions& Options = {});
