/*
 * Holds a scanned folder tree in memory and keeps its totals in step while parts of it are
 * removed, replaced or rolled back. Lists carry lines that point to records, and the records sit
 * in chunked stores that hang off the root list, so taking a line out frees no record.
 * ScanDirectory hands a builder to the walk, which fills the list. A rescan starts with ResetPath,
 * which sets the old tree aside; RestoreEarlierTree brings it back after a failure, and
 * ReleaseEarlierTrees ends its life. Graft and RemoveEntry change one part and carry the
 * difference up from parent to parent.
 */
#include "FileInfo.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <utility>

#include "ApartMemory.h"
#include "TreeBuilder.h"
#include "Walk.h"

// Linear probing starts at the hashed slot and ends at the same pair (met before) or at an unused
// slot (new, stored there). An unused slot is one with both fields all ones, so a file with that
// very pair cannot be stored and is remembered in a flag instead.
bool TLinkedFiles::Insert(std::uint64_t device, std::uint64_t inode) {
  if (device == kEmpty && inode == kEmpty) return !std::exchange(FHasEmptyKey, true);
  // Growing first keeps at least half the slots unused; in a full table the probe below would
  // never end for a new pair. With 64 slots, 32 pairs fit; the next call sees 33 * 2 = 66 > 64 and
  // doubles the table. The first call allocates here too, as 2 > 0.
  if ((FCount + 1) * 2 > FSlots.size()) Grow();
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t at = Hash(device, inode) & mask;; at = (at + 1) & mask) {
    TKey& slot = FSlots[at];
    if (slot.device == device && slot.inode == inode) return false;
    if (slot.device == kEmpty && slot.inode == kEmpty) {
      slot = {device, inode};
      ++FCount;
      return true;
    }
  }
}

// The low bits of a product depend only on the low bits of its factors, and a slot is taken from
// the low bits, so the high half is folded down to take part in the choice.
std::size_t TLinkedFiles::Hash(std::uint64_t device, std::uint64_t inode) {
  const std::uint64_t h = (inode ^ (device * 0xff51afd7ed558ccdull)) * 0x9e3779b97f4a7c15ull;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// Sizes run 64, 128, 256 and so on. They must stay powers of two, as size - 1 serves as the mask
// that turns a hash into a slot. A new mask means new slots, so the pairs are placed again; they
// are known to differ, so only an unused slot is looked for, and FCount does not change.
void TLinkedFiles::Grow() {
  std::vector<TKey> slots(std::max<std::size_t>(64, FSlots.size() * 2));
  const std::size_t mask = slots.size() - 1;
  for (const TKey& key : FSlots) {
    if (key.device == kEmpty && key.inode == kEmpty) continue;
    std::size_t at = Hash(key.device, key.inode) & mask;
    while (slots[at].device != kEmpty || slots[at].inode != kEmpty) at = (at + 1) & mask;
    slots[at] = key;
  }
  FSlots.swap(slots);
}

// ---- TDirectoryData ----

TDirectoryData::TDirectoryData(TSize ANominal, TSize AAllocated, TDirectoryList* AOwner,
                               std::unique_ptr<TDirectoryList> ASubList)
    : FNominal(ANominal), FAllocated(AAllocated), FLink(reinterpret_cast<std::uintptr_t>(AOwner)) {
  // The folder flag is kept in the lowest bit of a list's address, which is free only while lists
  // are aligned to more than one byte.
  static_assert(alignof(TDirectoryList) > kFolderBit);
  static_assert(sizeof(TDirectoryData) == 24, "a tree holds millions of records");
  if (ASubList) {
    ASubList->FParentList = AOwner;
    FLink = reinterpret_cast<std::uintptr_t>(ASubList.release()) | kFolderBit;
  }
}

TDirectoryData::~TDirectoryData() {
  delete SubList();
}

// For a sub-folder this single write rehangs the whole subtree, as the deeper lists find their way
// up through this list's parent link. Graft moves entries between trees this way.
void TDirectoryData::SetOwner(TDirectoryList* AOwner) {
  if (TDirectoryList* sub = SubList())
    sub->FParentList = AOwner;
  else
    FLink = reinterpret_cast<std::uintptr_t>(AOwner);
}

void TDirectoryData::ReleaseSubList(TDirectoryList* AOwner) {
  TDirectoryList* sub = SubList();
  // Overwriting the link also clears the folder bit, so the record reads as a file from here on
  // and its destructor finds no list to delete a second time.
  FLink = reinterpret_cast<std::uintptr_t>(AOwner);
  delete sub;
}

TDirectoryList* TDirectoryData::UpList() const {
  const TDirectoryList* owner = OwnerList();
  return owner ? owner->ParentList() : nullptr;
}

// ---- TDirectoryList ----

struct TDirectoryList::TEarlier {
  TStringList lines;
  std::vector<TGraft> grafts;
  // In this order: nominal, allocated, slack, files, folders. ResetPath and RestoreEarlierTree
  // must agree on it.
  TSize totals[5] = {};
  std::string path;
  bool pathIsName = false;
  bool ownStore = false;  // its records are in TRoot::earlierStores.back()
};

// Defined here because TEarlier is complete only in this file, and the unique_ptr to it needs the
// complete type to delete it.
TDirectoryList::TRoot::TRoot() = default;
TDirectoryList::TRoot::~TRoot() = default;

TDirectoryList::TDirectoryList(TDirectoryList* AParent, std::string APath)
    : FPath(std::move(APath)), FParentList(AParent) {
  // A list with a parent only borrows the store pointer, so the store has to outlive its use
  // through that list.
  if (AParent) {
    FStore = AParent->FStore;
  } else {
    FRoot = std::make_unique<TRoot>();
    FRoot->ownStore = std::make_unique<TRecordStore>();
    FStore = FRoot->ownStore.get();
  }
}

TDirectoryList::TDirectoryList(TDirectoryList* AParent, std::string_view AName, TRelativeName)
    : FPath(AName), FPathIsName(true), FParentList(AParent), FStore(AParent->FStore) {}

TDirectoryList::TDirectoryList(TDirectoryList* AParent, TRecordStore& AStore, std::string APath,
                               bool APathIsName)
    : FPath(std::move(APath)), FPathIsName(APathIsName), FParentList(AParent), FStore(&AStore) {}

TDirectoryList::~TDirectoryList() = default;

// Out of line, so that the compiler sees this pair, not the global one it calls, matched
// with the destroying delete.
void* TDirectoryList::operator new(std::size_t size) {
  return ::operator new(size);
}

void TDirectoryList::operator delete(void* memory) noexcept {
  ::operator delete(memory);
}

void TDirectoryList::operator delete(TDirectoryList* list, std::destroying_delete_t) {
  // Read before the destructor runs, as the flag ends with the object. Memory from ListRoom is
  // part of a larger block, so handing its address to the global delete would corrupt the heap.
  const bool inStore = list->FInStore;
  list->~TDirectoryList();
  if (!inStore) ::operator delete(list);
}

// The first pass adds up the lengths, so that the string is sized once; the second writes the
// names from the last to the first. Below "/home/" (6 bytes), the names "a" and "b" add 2 + 2
// bytes: "b/" goes to 8, "a/" to 6, giving "/home/a/b/". When no list on the way up has a full
// path, the base is "/".
std::string TDirectoryList::Path() const {
  if (!FPathIsName) return FPath;
  const TDirectoryList* top = this;
  std::size_t length = 0;
  for (; top && top->FPathIsName; top = top->FParentList) length += top->FPath.size() + 1;
  std::string path = top ? top->FPath : std::string("/");
  const std::size_t base = path.size();
  path.resize(base + length);
  // Fill from the end: the names come from this list up to the first full path.
  std::size_t at = path.size();
  for (const TDirectoryList* list = this; list != top; list = list->FParentList) {
    path[--at] = '/';
    at -= list->FPath.size();
    path.replace(at, list->FPath.size(), list->FPath);
  }
  return path;
}

void TDirectoryList::ResetPath(std::string APath) {
  if (!FRoot) {
    // A list below the root has no store of its own to set aside: its lines go, and the records
    // stay in the store it shares.
    Clear();
    FPath = std::move(APath);
    FPathIsName = false;
    return;
  }
  // The records of the tree being dropped must stay valid while the window may still
  // show them, so a root list keeps their store aside until ReleaseEarlierTrees, and its
  // own lines too, in case the next scan fails.
  auto earlier = std::make_unique<TEarlier>();
  FRoot->earlierStores.reserve(FRoot->earlierStores.size() + 1);
  // Null when the tree made no records: the present store then stays in use and nothing is set
  // aside for it.
  auto store = FRoot->ownStore->Count() > 0 ? std::make_unique<TRecordStore>() : nullptr;
  // Nothing below throws.
  earlier->lines.Swap(*this);
  earlier->grafts.swap(FRoot->grafts);
  if (FRoot->earlier) {
    // A tree dropped twice before its release: its grafts wait with the other stores.
    for (TGraft& graft : FRoot->earlier->grafts)
      FRoot->earlierStores.push_back(std::move(graft.store));
  }
  earlier->totals[0] = FNominalTotal;
  earlier->totals[1] = FAllocatedTotal;
  earlier->totals[2] = FSlackTotal;
  earlier->totals[3] = FFileCount;
  earlier->totals[4] = FDirCount;
  earlier->path.swap(FPath);
  earlier->pathIsName = FPathIsName;
  // Pushed after the stores of any older grafts, so that back() is this tree's store, as
  // RestoreEarlierTree expects. The old sub-lists keep pointing at it, since moving the unique_ptr
  // does not move the store; only this list's FStore has to follow the new one.
  if (store) {
    earlier->ownStore = true;
    FRoot->earlierStores.push_back(std::move(FRoot->ownStore));
    FRoot->ownStore = std::move(store);
    FStore = FRoot->ownStore.get();
  }
  FRoot->earlier = std::move(earlier);
  FPath = std::move(APath);
  FPathIsName = false;
}

bool TDirectoryList::RestoreEarlierTree() {
  if (!FRoot || !FRoot->earlier) return false;
  // The lines point to records of the failed scan, so they go before the store that holds those
  // records.
  Clear();
  FRoot->ownStore.reset();  // the failed scan's records, and with them its sub-lists
  if (FRoot->earlier->ownStore) {
    FRoot->ownStore = std::move(FRoot->earlierStores.back());
    FRoot->earlierStores.pop_back();
  } else {
    FRoot->ownStore = std::make_unique<TRecordStore>();
  }
  FStore = FRoot->ownStore.get();
  Swap(FRoot->earlier->lines);
  // The swap leaves any grafts of the failed tree in `earlier`, whose reset below releases them.
  FRoot->grafts.swap(FRoot->earlier->grafts);
  FNominalTotal = FRoot->earlier->totals[0];
  FAllocatedTotal = FRoot->earlier->totals[1];
  FSlackTotal = FRoot->earlier->totals[2];
  FFileCount = FRoot->earlier->totals[3];
  FDirCount = FRoot->earlier->totals[4];
  FPath.swap(FRoot->earlier->path);
  FPathIsName = FRoot->earlier->pathIsName;
  FRoot->earlier.reset();
  return true;
}

// The old records are collected first, because Clear drops the lines through which they are
// reached. Then the fresh entries and their store move in, the totals above are corrected, and the
// old sub-lists are released last.
void TDirectoryList::Graft(TDirectoryList& folder, TDirectoryList& fresh) {
  if (!FRoot || !fresh.FRoot || &folder == this) return;
  // Every record of the subtree being replaced, and the grafts that lie in it.
  std::vector<TDirectoryData*> replaced;
  // An explicit stack in place of recursion, so that a deep tree does not use up the call stack.
  // The ".." line is passed over: the folder's own is put back below and must keep its record.
  for (std::vector<const TDirectoryList*> lists{&folder}; !lists.empty();) {
    const TDirectoryList* list = lists.back();
    lists.pop_back();
    for (int i = 0; i < list->Count(); ++i) {
      TDirectoryData* record = list->Data(i);
      if (!record || (i == 0 && list->Strings(0) == "..")) continue;
      replaced.push_back(record);
      if (record->SubList()) lists.push_back(record->SubList());
    }
  }
  const auto within = [&folder](const TDirectoryList* list) {
    for (; list; list = list->FParentList)
      if (list == &folder) return true;
    return false;
  };
  // These stores live until the method returns, as records in them are still read when the
  // replaced sub-lists are released.
  std::vector<std::unique_ptr<TRecordStore>> released;
  for (std::size_t i = 0; i < FRoot->grafts.size();) {
    // After an erase the next graft has moved to index i, so i advances only in the other branch.
    if (within(FRoot->grafts[i].at)) {
      released.push_back(std::move(FRoot->grafts[i].store));
      FRoot->grafts.erase(FRoot->grafts.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  FRoot->grafts.reserve(FRoot->grafts.size() + 1);
  // Copied before the folder's totals are overwritten, as the lists above need the old values to
  // subtract.
  const TSize before[5] = {folder.FNominalTotal, folder.FAllocatedTotal, folder.FSlackTotal,
                           folder.FFileCount, folder.FDirCount};
  // The new entries move in, ".." kept first.
  TDirectoryData* up = folder.Count() > 0 && folder.Strings(0) == ".." ? folder.Data(0) : nullptr;
  folder.Clear();
  if (up) folder.AddObject("..", up);
  for (int i = 0; i < fresh.Count(); ++i) {
    TDirectoryData* record = fresh.Data(i);
    record->SetOwner(&folder);
    folder.AddObject(fresh.Strings(i), record);
  }
  fresh.Clear();
  // Clear empties the lines only; the totals are separate members and still hold the sums of the
  // fresh scan.
  folder.FNominalTotal = fresh.FNominalTotal;
  folder.FAllocatedTotal = fresh.FAllocatedTotal;
  folder.FSlackTotal = fresh.FSlackTotal;
  folder.FFileCount = fresh.FFileCount;
  folder.FDirCount = fresh.FDirCount;
  std::unique_ptr<TRecordStore> store = std::move(fresh.FRoot->ownStore);
  // The fresh list gets a new store at once, so that its store pointer does not refer to the one
  // given away.
  fresh.FRoot->ownStore = std::make_unique<TRecordStore>();
  fresh.FStore = fresh.FRoot->ownStore.get();
  FRoot->ownStore->MergeMarks(*store);
  FRoot->grafts.push_back({&folder, std::move(store)});
  // Every list above changes by the difference.
  const TSize after[5] = {folder.FNominalTotal, folder.FAllocatedTotal, folder.FSlackTotal,
                          folder.FFileCount, folder.FDirCount};
  for (TDirectoryList* at = &folder; at->FParentList; at = at->FParentList) {
    TDirectoryList* parent = at->FParentList;
    TSize* totals[5] = {&parent->FNominalTotal, &parent->FAllocatedTotal, &parent->FSlackTotal,
                        &parent->FFileCount, &parent->FDirCount};
    // The old part comes off and the new part goes on: a parent at 100 whose folder went from 30
    // to 50 ends at 100 - 30 + 50 = 120. The subtraction stops at 0, as a saturated total can be
    // less than the true sum of its parts.
    for (int k = 0; k < 5; ++k)
      *totals[k] = SaturatingAdd(*totals[k] > before[k] ? *totals[k] - before[k] : 0, after[k]);
    // Going upwards, the totals of `at` are final by now and can be copied into its record. A list
    // has no link to its record, so the parent's lines are searched for it.
    for (int i = 0; i < parent->Count(); ++i) {
      TDirectoryData* record = parent->Data(i);
      if (record && record->SubList() == at) {
        record->FNominal = at->FNominalTotal;
        record->FAllocated = at->FAllocatedTotal;
        break;
      }
    }
  }
  // What was replaced: its lists now, its records with the stores of earlier grafts.
  for (TDirectoryData* record : replaced)
    if (record->IsFolder()) record->ReleaseSubList(record->OwnerList());
  // Marks are keyed by record address. They leave before the stores do, or a later record placed
  // at the same address would read as left out of the scan.
  for (const auto& gone : released) FRoot->ownStore->DropMarksOf(*gone);
}

void TDirectoryList::ReleaseEarlierTrees() {
  if (!FRoot) return;
  FRoot->earlier.reset();
  // Swapping with an empty vector also gives back the vector's own memory, which clear() would
  // keep. With `earlier` gone, RestoreEarlierTree has nothing to undo until the next ResetPath.
  std::vector<std::unique_ptr<TRecordStore>>().swap(FRoot->earlierStores);
}

// The search is linear, so EntryLine and RemoveEntry take longer the more entries a folder has.
int TDirectoryList::IndexOfData(const TDirectoryData* entry) const {
  for (int i = 0; i < Count(); ++i)
    if (Objects(i) == entry) return i;
  return -1;
}

// ---- Entries ----

std::string_view EntryLine(const TDirectoryData& entry) {
  const TDirectoryList* owner = entry.OwnerList();
  const int i = owner ? owner->IndexOfData(&entry) : -1;
  return i < 0 ? std::string_view() : owner->Strings(i);
}

std::string EntryPath(const TDirectoryData& entry) {
  // A sub-folder's path comes from its own list and does not need its line. A file's name exists
  // only in its line, so once that is removed the result is empty. The size check keeps the path
  // "/" from becoming an empty string.
  if (const TDirectoryList* sub = entry.SubList()) {
    std::string path = sub->Path();
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  const std::string_view line = EntryLine(entry);
  if (line.empty() || line == "..") return {};
  return entry.OwnerList()->Path() + std::string(line);
}

namespace {
// Takes away what saturated sums may have kept above the true value: never below zero.
TSize Less(TSize total, TSize part) {
  return total > part ? total - part : 0;
}
}  // namespace

bool RemoveEntry(TDirectoryData& entry) {
  TDirectoryList* list = entry.OwnerList();
  const int line = list ? list->IndexOfData(&entry) : -1;
  if (line < 0 || list->Strings(line) == "..") return false;
  const TDirectoryList* sub = entry.SubList();
  const TSize nominal = entry.FNominal, allocated = entry.FAllocated, slack = entry.Slack();
  const TSize files = sub ? sub->FFileCount : 1;
  // The folder itself counts along with those below it: removing one that holds 12 files and 3
  // folders takes 12 files and 4 folders off each list above.
  const TSize dirs = sub ? SaturatingAdd(sub->FDirCount, 1) : 0;
  // With the line gone, a second call for the same entry finds no index and returns false, so
  // nothing is subtracted twice.
  list->Delete(line);
  for (TDirectoryList* at = list; at; at = at->FParentList) {
    at->FNominalTotal = Less(at->FNominalTotal, nominal);
    at->FAllocatedTotal = Less(at->FAllocatedTotal, allocated);
    at->FSlackTotal = Less(at->FSlackTotal, slack);
    at->FFileCount = Less(at->FFileCount, files);
    at->FDirCount = Less(at->FDirCount, dirs);
    // The record that leads down to this list carries its totals.
    TDirectoryList* parent = at->FParentList;
    if (!parent) break;
    for (int i = 0; i < parent->Count(); ++i) {
      TDirectoryData* record = parent->Data(i);
      if (record && record->SubList() == at) {
        record->FNominal = at->FNominalTotal;
        record->FAllocated = at->FAllocatedTotal;
        break;
      }
    }
  }
  return true;
}

// ---- TRecordStore ----

namespace {
// A chunk of a few hundred KiB is about to be filled: its pages are made present at once,
// not faulted in one at a time as it fills.
void Prefault(void* memory, std::size_t bytes) {
  // Small chunks are left to fault in as they fill. With 24-byte records, 2048 of them (49152
  // bytes) stay below the limit, and 4096 (98304 bytes) are the first size to pass it.
  if (bytes >= std::size_t{64} * 1024) MakePresent(memory, bytes);
}
}  // namespace

// Records are placed side by side in chunks that grow to a few hundred KiB: one
// allocation per thousands of entries, and no per-record allocator overhead.
struct TRecordStore::Chunk {
  explicit Chunk(std::size_t capacity)
      : FRecords(static_cast<TDirectoryData*>(::operator new(capacity * sizeof(TDirectoryData)))),
        FCapacity(capacity) {}
  ~Chunk() {
    // Only the first FUsed places hold built records; the rest is raw memory, on which no
    // destructor may run. Whoever builds a record here must therefore count it.
    for (std::size_t i = 0; i < FUsed; ++i) FRecords[i].~TDirectoryData();
    ::operator delete(FRecords);
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  TDirectoryData* FRecords;
  std::size_t FCapacity;
  std::size_t FUsed = 0;
};

namespace {
constexpr std::size_t kFirstChunk = 64;
// 256 KiB less the allocator's header: a whole number of pages when it is mapped.
constexpr std::size_t kLargestChunk = (256 * 1024 - 64) / sizeof(TDirectoryData);
constexpr std::size_t kFirstLists = 8;
}  // namespace

TRecordStore::TRecordStore() : FLargestChunk(kLargestChunk) {}
// The limit is turned from bytes into records: 4096 bytes give (4096 - 64) / 24 = 168. The clamp
// never lets it fall below the 64 records of a first chunk.
TRecordStore::TRecordStore(std::size_t largestChunk)
    : FLargestChunk(std::clamp<std::size_t>((largestChunk - 64) / sizeof(TDirectoryData),
                                            kFirstChunk, kLargestChunk)) {}
TRecordStore::~TRecordStore() = default;

TDirectoryData* TRecordStore::New(TSize ANominal, TSize AAllocated, TDirectoryList* AOwner,
                                  std::unique_ptr<TDirectoryList> ASubList) {
  if (FChunks.empty() || FChunks.back()->FUsed == FChunks.back()->FCapacity) {
    // Capacities double from 64 to 8192 records, then stay at the default largest, (262144 - 64) /
    // 24 = 10920. A full chunk is never enlarged, as lines and marks hold the addresses of its
    // records.
    const std::size_t capacity =
        FChunks.empty() ? kFirstChunk : std::min(FLargestChunk, FChunks.back()->FCapacity * 2);
    FChunks.push_back(std::make_unique<Chunk>(capacity));
    Prefault(FChunks.back()->FRecords, capacity * sizeof(TDirectoryData));
  }
  Chunk& chunk = *FChunks.back();
  TDirectoryData* record = new (chunk.FRecords + chunk.FUsed)
      TDirectoryData(ANominal, AAllocated, AOwner, std::move(ASubList));
  ++chunk.FUsed;
  ++FCount;
  // NewFile builds at FNext and counts through FLastUsed, so all three are brought up to date
  // after each record made here, even when no chunk was added. FLastUsed survives the growth of
  // FChunks, because the chunks are held by pointer.
  FNext = chunk.FRecords + chunk.FUsed;
  FLimit = chunk.FRecords + chunk.FCapacity;
  FLastUsed = &chunk.FUsed;
  return record;
}

void* TRecordStore::ListRoom() {
  static_assert(alignof(TDirectoryList) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  // Both pointers are null before the first chunk, which makes them equal as well. Chunks are
  // whole multiples of the list's size, so the next place meets the limit exactly. What is
  // returned is raw memory: the caller builds the list in it.
  if (FListNext == FListLimit) {
    // As the records' chunks: doubling from a few lists up to as many bytes as their
    // largest (a few hundred KiB; a worker's store, a few KiB).
    const std::size_t lists =
        FListChunks.empty()
            ? kFirstLists
            : std::min(std::max(kFirstLists,
                                FLargestChunk * sizeof(TDirectoryData) / sizeof(TDirectoryList)),
                       2 * static_cast<std::size_t>(FListLimit - FListChunks.back().get()) /
                           sizeof(TDirectoryList));
    // Room for it first, so that the push cannot throw; grown as a vector grows, as a
    // worker's store makes hundreds of small chunks.
    if (FListChunks.size() == FListChunks.capacity())
      FListChunks.reserve(std::max<std::size_t>(8, 2 * FListChunks.capacity()));
    FListChunks.push_back(
        std::make_unique_for_overwrite<unsigned char[]>(lists * sizeof(TDirectoryList)));
    FListNext = FListChunks.back().get();
    Prefault(FListNext, lists * sizeof(TDirectoryList));
    FListLimit = FListNext + lists * sizeof(TDirectoryList);
  }
  void* room = FListNext;
  FListNext += sizeof(TDirectoryList);
  return room;
}

// Each distinct reason is stored once and records refer to it by index, which stays right when
// FReasons grows and moves its strings. Marking a record again replaces its reason.
void TRecordStore::MarkExcluded(const TDirectoryData* record, std::string_view reason) {
  std::size_t at = 0;
  while (at < FReasons.size() && FReasons[at] != reason) ++at;
  if (at == FReasons.size()) FReasons.emplace_back(reason);
  FExcluded[record] = at;
}

const std::string* TRecordStore::ExcludedBy(const TDirectoryData* record) const {
  if (FExcluded.empty()) return nullptr;
  const auto found = FExcluded.find(record);
  // The pointer leads into FReasons, so it is good only until a new reason is added, which may
  // move the strings.
  return found == FExcluded.end() ? nullptr : &FReasons[found->second];
}

void TRecordStore::MergeMarks(const TRecordStore& from) {
  // An index means something only in its own store, so the reason goes over as text: number 0
  // there may become number 3 here.
  for (const auto& [record, reason] : from.FExcluded) MarkExcluded(record, from.FReasons[reason]);
}

void TRecordStore::DropMarksOf(const TRecordStore& gone) {
  // Its marks came from there: the records of stores it keeps are marked there too.
  for (const auto& [record, reason] : gone.FExcluded) FExcluded.erase(record);
}

void TRecordStore::Keep(const std::shared_ptr<void>& store, std::size_t records) {
  // Counted on each call, although the store itself is kept once. ResetPath goes by this count to
  // decide whether a tree has records to set aside, so those made elsewhere must be in it.
  FCount += records;
  for (const auto& kept : FKept)
    if (kept == store) return;
  FKept.push_back(store);
}

bool TRecordStore::Holds(const TDirectoryData* record) const {
  // Compared as integers, since the order of pointers into separate allocations is not defined by
  // the language. The unused end of a chunk does not match, nor do records in the stores passed to
  // Keep.
  const auto at = reinterpret_cast<std::uintptr_t>(record);
  for (const auto& chunk : FChunks) {
    const auto begin = reinterpret_cast<std::uintptr_t>(chunk->FRecords);
    if (at >= begin && at < begin + chunk->FUsed * sizeof(TDirectoryData)) return true;
  }
  return false;
}

const std::string* ExcludedBy(const TDirectoryData& entry) {
  const TDirectoryList* owner = entry.OwnerList();
  return owner ? owner->Store().ExcludedBy(&entry) : nullptr;
}

// ---- The scan ----

TScanResult ScanDirectory(TDirectoryList& List, const bool& StopFlag, TSize ClusterSize,
                          TScanProgressProc Progress, TFileSystem& FileSystem,
                          const TScanOptions& Options) {
  TTreeBuilder tree(List);
  // The exclusion goes to the builder as well as to the walk, so both must be given the same one.
  tree.SetExclusion(Options.Exclude);
  TWalkOptions options;
  options.OneFileSystem = Options.OneFileSystem;
  options.Exclude = Options.Exclude;
  options.KeepFreedMemory = Options.KeepFreedMemory;
  const TWalkResult walked =
      Walk(List.Path(), ClusterSize, FileSystem, tree, StopFlag, Progress, options);
  TScanResult result;
  // The result does not say whether StopFlag ended the scan early; a caller that needs to know
  // must look at its own flag.
  result.UnreadableFolders = walked.UnreadableFolders;
  return result;
}
