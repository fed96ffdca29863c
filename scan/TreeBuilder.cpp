#include "TreeBuilder.h"

#include <algorithm>
#include <memory>

namespace {

// A folder's line: its name after a "/", in `line`'s room. Written as clear and push_back
// rather than assign("/"): GCC 12 warns falsely (-Wrestrict) on that inlined assign.
std::string& FolderLine(std::string& line, std::string_view name) {
  line.clear();
  line.push_back('/');
  return line.append(name);
}

}  // namespace

TTreeBuilder::TTreeBuilder(TDirectoryList& root) : FPath(root.Path()) {
  root.FNominalTotal = root.FAllocatedTotal = root.FSlackTotal = 0;
  root.FFileCount = root.FDirCount = 0;
  FFrames.push_back({&root, nullptr, 0});
  FList = &root;
}

TTreeBuilder::~TTreeBuilder() {
  if (std::uncaught_exceptions() == FExceptions) Finish();
}

// Every file of every tree passes here: kept inline.
inline TDirectoryData* TTreeBuilder::Add(std::string_view name, TSize nominal, TSize allocated) {
  TDirectoryList& list = *FList;
  TDirectoryData* record = list.Store().NewFile(nominal, allocated, &list);
  list.AddObject(name, record);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, nominal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, allocated);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, SlackOf(nominal, allocated));
  list.FFileCount = SaturatingAdd(list.FFileCount, 1);
  return record;
}

void TTreeBuilder::MarkExcluded(const TDirectoryData* record, const TSearchRec& entry) {
  FList->Store().MarkExcluded(record,
                              FExclude ? FExclude->Reason(entry.Excluded) : std::string_view());
}

void TTreeBuilder::Top(std::string_view, const TWalkFolder&, TNotEntered) {}

void TTreeBuilder::Folder(const TSearchRec& entry, const TWalkFolder&, const TWalkFolder&,
                          TNotEntered why) {
  TDirectoryData* record = OpenFolder(entry.Name);
  if (why == TNotEntered::Excluded) MarkExcluded(record, entry);
  // A folder not entered counts as empty.
  if (why != TNotEntered::None) CloseFolder();
}

void TTreeBuilder::File(const TSearchRec& entry, const TWalkFolder& in) {
  if (entry.Excluded >= 0) {
    MarkExcluded(Add(entry.Name, 0, 0), entry);
    return;
  }
  TSize nominal = entry.Size;
  // A file of several names counts at the first of them that the scan meets; the others
  // are listed with nothing, so every total still adds up.
  if (entry.Links > 1 && !FLinked.Insert(entry.Device, entry.Inode)) nominal = 0;
  const TSize allocated = AllocatedSize(nominal, entry.Blocks, in.Cluster);
  Add(entry.Name, nominal, allocated);
}

void TTreeBuilder::Leave(bool) {
  if (FFrames.size() > 1)
    CloseFolder();
  else
    FFrames.back().list->ShrinkToFit();
}

TDirectoryData* TTreeBuilder::OpenFolder(std::string_view name, std::size_t lines,
                                         std::size_t textBytes) {
  TDirectoryList& list = *FFrames.back().list;
  list.FDirCount = SaturatingAdd(list.FDirCount, 1);
  const std::size_t pathLength = FPath.size();
  FPath.append(name).push_back('/');
  // As in a scan: the root's own sub-lists carry a full path, deeper ones their name.
  // Made in the store that holds its record, which owns it.
  void* room = list.Store().ListRoom();
  std::unique_ptr<TDirectoryList> sub(
      FFrames.size() == 1 ? new (room) TDirectoryList(&list, FPath)
                          : new (room)
                                TDirectoryList(&list, name, TDirectoryList::TRelativeName{}));
  sub->FInStore = true;
  TDirectoryList& subList = *sub;
  // Before its "..": the list is allocated once, not grown from one line.
  if (lines != 0) subList.Reserve(lines + 1, textBytes + 2);
  subList.AddObject("..", subList.Store().NewFile(0, 0, &subList));
  TDirectoryData* record = list.Store().New(0, 0, &list, std::move(sub));
  FFrames.push_back({&subList, record, pathLength});
  FList = &subList;
  return record;
}

void TTreeBuilder::CloseFolder() {
  if (FFrames.size() < 2) return;
  const TFrame frame = FFrames.back();
  FFrames.pop_back();
  TDirectoryList& sub = *frame.list;
  sub.ShrinkToFit();
  TDirectoryList& list = *FFrames.back().list;
  FList = &list;
  TDirectoryData& record = *frame.record;
  record.FNominal = sub.FNominalTotal;
  record.FAllocated = sub.FAllocatedTotal;
  // The line is the folder's name after its "/": the tail of the path being left.
  const std::string_view name =
      std::string_view(FPath).substr(frame.pathLength, FPath.size() - frame.pathLength - 1);
  FolderLine(FLine, name);
  list.AddObject(FLine, &record);
  FPath.resize(frame.pathLength);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
  list.FDirCount = SaturatingAdd(list.FDirCount, sub.FDirCount);
  list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
}

TDirectoryData* TTreeBuilder::AddFile(std::string_view name, TSize nominal, TSize allocated) {
  return Add(name, nominal, allocated);
}

void TTreeBuilder::Finish() {
  while (FFrames.size() > 1) CloseFolder();
}

void TTreeBuilder::AddTree(std::string_view name, std::unique_ptr<TDirectoryList> tree) {
  Finish();
  TDirectoryList& list = *FFrames.back().list;
  TDirectoryList& sub = *tree;
  const std::string path = FPath + std::string(name) + "/";
  // The root's own sub-lists carry full paths; deeper ones only follow them.
  const std::string oldPath = sub.FPath;
  for (int i = 0; i < sub.Count(); ++i) {
    TDirectoryList* child = sub.Data(i)->SubList();
    if (child && !child->FPathIsName && child->FPath.starts_with(oldPath))
      child->FPath = path + child->FPath.substr(oldPath.size());
  }
  sub.FPath = path;
  sub.FPathIsName = false;
  sub.FParentList = &list;
  sub.AddObject("..", sub.Store().New(0, 0, &sub, nullptr));
  for (int i = sub.Count() - 1; i > 0; --i) sub.Exchange(i, i - 1);
  TDirectoryData* record =
      list.Store().New(sub.FNominalTotal, sub.FAllocatedTotal, &list, std::move(tree));
  std::string line;
  FolderLine(line, name);
  list.AddObject(line, record);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
  list.FDirCount = SaturatingAdd(SaturatingAdd(list.FDirCount, sub.FDirCount), 1);
  list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
}

// ---- Parts built on the walk's workers ----
//
// Each task of the walk (the top folder, or entries handed over from a busy walk) is built
// by a TPartTree on its worker: records in the worker's own store, lists of its own, totals
// summed there. A folder the worker finishes without a part handed over from below it and
// without a file of several names is done: the scan's thread never sees it. The others
// are announced (Enter) and stay open for the scan's thread, which follows them in the
// scan's order (TTreeLinker): it counts each file of several names once, at its first
// name, zeroing the later ones; it merges a folder's own lines with those of the parts
// handed over from it, in one pass when the folder closes; and it sums that folder's
// totals again from its lines. The worker never touches a folder's list once it has said
// Close, and the scan's thread reads a list only after that, or after the worker is gone
// (a stop): a lock per part keeps a worker left behind from writing what the tree holds.

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

namespace {

// A part's lock. Its worker takes it for every entry, and nobody else but after a stop or
// once the part is over, for a moment: no one ever waits long, so a failed try yields
// rather than sleeps, and letting go is a plain store rather than a mutex's call.
class TPartLock {
 public:
  void lock() {
    while (FHeld.exchange(true, std::memory_order_acquire))
      while (FHeld.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { FHeld.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> FHeld{false};
};

// The memory a worker builds its parts in: the records, and the lines of the folders open
// on its walk, by depth, reused from one folder to the next so that a folder's list is
// allocated once, at its size, when it is complete.
class TArena final : public TPartArena {
 public:
  // Small chunks: each worker's last one is left partly filled, and its records are a
  // fifteenth of the tree's.
  TRecordStore Store{8 * 1024};
  std::vector<std::unique_ptr<TStringList>> Levels;
  // The room a part's top lines are reserved in while the part is walked, lent from one
  // part to the next (TStringList::BorrowText); it goes when its worker ends.
  std::string TopText;
  void Rest() override { std::string().swap(TopText); }
  TStringList& Level(std::size_t depth) {
    while (Levels.size() <= depth) Levels.push_back(std::make_unique<TStringList>());
    return *Levels[depth];
  }
  // A level's lines copied out: it keeps the room of a small folder only, so that a large
  // one does not hold its room on every worker (and in the tree, which keeps the arena)
  // to the end of the scan; the room it gives back goes to the lists built next.
  static void Done(TStringList& lines) {
    lines.Clear();
    if (lines.ReservedBytes() > kKeptRoom) lines.ShrinkToFit();
  }
  static constexpr std::size_t kKeptRoom = 4 * 1024;
};

// Lines [Begin, End) of one list, in a folder's final order.
using TRun = TStringList::TRun;

}  // namespace

// A folder open for the scan's thread: made by its worker when it is announced.
struct TOpenFolder {
  TStringList* Lines = nullptr;      // its lines (a part's top: the part's own)
  TDirectoryList* List = nullptr;    // null for a part's top
  TDirectoryData* Record = nullptr;  // its line's record; null for the root and a part's top
  struct THole {
    int At;  // the line the part's entries come before
    std::shared_ptr<TPartBuilder> Part;
  };
  std::vector<THole> Holes;
};

class TPartTree final : public TPartBuilder {
 public:
  // The top folder's part: its entries go into `root` itself.
  TPartTree(TDirectoryList& root, std::shared_ptr<const TExclusion> exclude)
      : FRoot(root),
        FTreeStore(root.Store()),
        FWalk(std::make_unique<TWalkState>(root.FPath, std::move(exclude))) {
    FTop.Lines = FTop.List = &root;
    FWalk->Frames.push_back({&root, &root, nullptr, &FTop, true});
  }
  // The part of `folder`'s entries handed over: they go into lines of its own, which the
  // scan's thread puts in place.
  TPartTree(TDirectoryList& root, TRecordStore& treeStore, TDirectoryList& folder,
            std::string rootPath, std::shared_ptr<const TExclusion> exclude)
      : FRoot(root),
        FTreeStore(treeStore),
        FWalk(std::make_unique<TWalkState>(std::move(rootPath), std::move(exclude))) {
    FTop.Lines = &FFragment;
    FWalk->Frames.push_back({&FFragment, &folder, nullptr, &FTop, false});
  }

  std::shared_ptr<TPartArena> NewArena() override { return std::make_shared<TArena>(); }

  void Start(TPartOutput& out, const std::shared_ptr<TPartArena>& arena) override {
    std::lock_guard<TPartLock> lock(FLock);
    if (FEnded) return;
    FOut = &out;
    FArena = arena;
    TWalkState& walk = *FWalk;
    walk.Worker = &static_cast<TArena&>(*arena);
    walk.Store = &walk.Worker->Store;
    if (FTop.List != nullptr || walk.Expected.entries == 0) return;
    // A folder's line is its name after a "/". The lines of a large part, which the
    // scan's thread releases as it merges them into their folder's, are kept out of this
    // worker's heap; its text is reserved in the worker's room, which gets it back at the
    // part's end.
    FFragment.BorrowText(walk.Worker->TopText);
    const std::size_t textBytes = walk.Expected.nameBytes + walk.Expected.folders;
    if (walk.Expected.entries >= kApartEntries)
      FFragment.ReserveApart(walk.Expected.entries, textBytes);
    else
      FFragment.Reserve(walk.Expected.entries, textBytes);
  }

  // Reserved at Start, in the worker's memory.
  void Expect(std::size_t entries, std::size_t nameBytes, std::size_t folders) override {
    std::lock_guard<TPartLock> lock(FLock);
    if (FEnded) return;
    FWalk->Expected = {entries, nameBytes, folders};
  }

  void Folder(const TSearchRec& entry, const TWalkFolder&, const TWalkFolder&,
              TNotEntered why) override {
    std::lock_guard<TPartLock> lock(FLock);
    if (FEnded) return;
    TWalkState& walk = *FWalk;
    TFrame& parent = walk.Frames.back();
    // As in a scan: the root's own sub-lists carry a full path, deeper ones their name.
    // Made in the worker's store, beside its record, which owns it.
    void* room = walk.Store->ListRoom();
    std::unique_ptr<TDirectoryList> sub;
    // The parent is not read: a part's top folder is the tree's, which a scan unwound by an
    // exception frees while a worker may still be in here.
    if (parent.List == &FRoot) {
      walk.Line.assign(walk.RootPath).append(entry.Name).push_back('/');
      sub.reset(new (room) TDirectoryList(&FRoot, FTreeStore, walk.Line, false));
    } else {
      sub.reset(new (room) TDirectoryList(parent.List, FTreeStore, std::string(entry.Name), true));
    }
    sub->FInStore = true;
    TDirectoryList& subList = *sub;
    TDirectoryData* up = New(0, 0, &subList, nullptr);
    TDirectoryData* record = New(0, 0, parent.List, std::move(sub));
    if (why == TNotEntered::Excluded) Mark(record, entry);
    if (parent.Own) parent.List->FDirCount = SaturatingAdd(parent.List->FDirCount, 1);
    if (why == TNotEntered::None) {
      TStringList& lines = walk.Worker->Level(walk.Frames.size());
      lines.Clear();
      lines.AddObject("..", up);
      walk.Frames.push_back({&lines, &subList, record, nullptr, true});
      return;
    }
    subList.AddObject("..", up);
    // Not entered: it counts as empty.
    FolderLine(walk.Line, entry.Name);
    parent.Lines->AddObject(walk.Line, record);
  }

  void File(const TSearchRec& entry, const TWalkFolder& in) override {
    std::lock_guard<TPartLock> lock(FLock);
    if (FEnded) return;
    if (entry.Excluded >= 0) {
      Mark(Add(entry.Name, 0, 0, 0), entry);
      return;
    }
    const TSize allocated = AllocatedSize(entry.Size, entry.Blocks, in.Cluster);
    TDirectoryData* record = Add(entry.Name, entry.Size, allocated, SlackOf(entry.Size, allocated));
    // Which of its names comes first in the scan's order only the scan's thread knows.
    if (entry.Links > 1) {
      Announce();
      Names.push_back({record, entry.Device, entry.Inode});
      if (FOut) FOut->Link(record, entry.Device, entry.Inode);
    }
  }

  bool Leave(bool broken) override {
    std::lock_guard<TPartLock> lock(FLock);
    if (FEnded) return true;
    return Close(broken);
  }

  std::shared_ptr<TPartBuilder> Part(std::size_t level) override {
    std::lock_guard<TPartLock> lock(FLock);
    // A part made once this one is over is never linked: what it builds is never read.
    if (FEnded)
      return std::make_shared<TPartTree>(FRoot, FTreeStore, FRoot, std::string(), nullptr);
    const TWalkState& walk = *FWalk;
    TDirectoryList& folder = level < walk.Frames.size() ? *walk.Frames[level].List : FRoot;
    return std::make_shared<TPartTree>(FRoot, FTreeStore, folder, walk.RootPath, walk.Exclude);
  }

  void Hole(const std::shared_ptr<TPartBuilder>& part) override {
    std::lock_guard<TPartLock> lock(FLock);
    if (FEnded) return;
    Announce();
    TFrame& frame = FWalk->Frames.back();
    frame.Open->Holes.push_back({frame.Lines->Count(), part});
  }

  void End() override {
    std::lock_guard<TPartLock> lock(FLock);
    EndLocked(true);
  }

  // The scan's thread's, once this part's End is read or its worker is gone.
  // Ends it where it stands: a worker still in it writes nothing more.
  void Abandon() {
    std::lock_guard<TPartLock> lock(FLock);
    FOut = nullptr;
    EndLocked(false);
  }
  // Ends it without touching what it holds.
  void Halt() {
    std::lock_guard<TPartLock> lock(FLock);
    FEnded = true;
    FOut = nullptr;
  }
  TOpenFolder& Top() { return FTop; }
  bool OwnTop() const { return FTop.List == nullptr; }
  // Puts what this part holds into `store`'s tree: its worker's store is kept, its marks
  // are copied.
  void KeepIn(TRecordStore& store) {
    std::lock_guard<TPartLock> lock(FLock);
    if (!FArena || FKept) return;
    FKept = true;
    store.Keep(FArena, FRecords);
    for (const auto& [record, reason] : FMarks) store.MarkExcluded(record, reason);
  }
  // Its files of several names, in the order of their Link steps; read by the scan's
  // thread once the part has ended or been abandoned.
  struct TName {
    TDirectoryData* Record;
    std::uint64_t Device, Inode;
  };
  std::vector<TName> Names;
  // The scan's thread's: how many of them its Link steps have counted.
  std::size_t NamesCounted = 0;
  // Set by the scan's thread when the part is complete: its lines in their order.
  bool Linked = false;
  std::vector<TRun> Runs;

 private:
  struct TFrame {
    TStringList* Lines;      // where its entries go
    TDirectoryList* List;    // the list its records belong to
    TDirectoryData* Record;  // its line's record; null for the part's top
    TOpenFolder* Open;       // once announced
    bool Own;                // its totals are summed here (not a part's top)
  };
  // What only the part's walk uses: it goes when the part ends, on its worker, as hundreds
  // of parts may wait for the scan's thread to link them.
  struct TWalkState {
    TWalkState(std::string rootPath, std::shared_ptr<const TExclusion> exclude)
        : RootPath(std::move(rootPath)), Exclude(std::move(exclude)) {}
    std::string RootPath;
    std::shared_ptr<const TExclusion> Exclude;
    TArena* Worker = nullptr;
    TRecordStore* Store = nullptr;
    std::vector<TFrame> Frames;
    std::size_t Announced = 1;  // frames told to the scan's thread: the top is known
    std::string Line;
    struct {
      std::size_t entries = 0, nameBytes = 0, folders = 0;
    } Expected;
  };

  TDirectoryData* New(TSize nominal, TSize allocated, TDirectoryList* owner,
                      std::unique_ptr<TDirectoryList> sub) {
    TDirectoryData* record = FWalk->Store->New(nominal, allocated, owner, std::move(sub));
    ++FRecords;
    return record;
  }
  TDirectoryData* Add(std::string_view name, TSize nominal, TSize allocated, TSize slack) {
    TFrame& frame = FWalk->Frames.back();
    // Every file a worker builds is made here: inline while the store's chunk has room.
    TDirectoryData* record = FWalk->Store->NewFile(nominal, allocated, frame.List);
    ++FRecords;
    frame.Lines->AddObject(name, record);
    if (frame.Own) {
      TDirectoryList& list = *frame.List;
      list.FNominalTotal = SaturatingAdd(list.FNominalTotal, nominal);
      list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, allocated);
      list.FSlackTotal = SaturatingAdd(list.FSlackTotal, slack);
      list.FFileCount = SaturatingAdd(list.FFileCount, 1);
    }
    return record;
  }
  void Mark(const TDirectoryData* record, const TSearchRec& entry) {
    const TExclusion* exclude = FWalk->Exclude.get();
    FMarks.emplace_back(record, exclude ? exclude->Reason(entry.Excluded) : std::string_view());
  }
  // A folder's name: a list below the root's own carries it alone.
  std::string_view NameOf(const TDirectoryList& list) const {
    if (list.FPathIsName) return list.FPath;
    return std::string_view(list.FPath)
        .substr(FWalk->RootPath.size(), list.FPath.size() - FWalk->RootPath.size() - 1);
  }
  // Tells the scan's thread of the folders open here that it does not know of yet.
  void Announce() {
    TWalkState& walk = *FWalk;
    for (; walk.Announced < walk.Frames.size(); ++walk.Announced) {
      TFrame& frame = walk.Frames[walk.Announced];
      FOpen.push_back(std::make_unique<TOpenFolder>());
      TOpenFolder& open = *FOpen.back();
      // Its lines stay in its level until it closes, and go to its list at its size
      // then, as anyone's: the scan's thread reads them there once it has said Close.
      open.Lines = frame.List;
      open.List = frame.List;
      open.Record = frame.Record;
      frame.Open = &open;
      if (FOut) FOut->Enter(&open, NameOf(*frame.List));
    }
  }
  // Ends the innermost folder; true when the scan's thread is told.
  bool Close(bool broken) {
    TWalkState& walk = *FWalk;
    TFrame frame = walk.Frames.back();
    walk.Frames.pop_back();
    walk.Announced = std::min(walk.Announced, walk.Frames.size());
    if (walk.Frames.empty()) {
      // The top folder: the scan's thread links it.
      if (FOut) FOut->Close(frame.Open, broken);
      return true;
    }
    TDirectoryList& sub = *frame.List;
    if (frame.Lines != frame.List) {
      sub.CopyFrom(*frame.Lines);
      TArena::Done(*frame.Lines);
    } else {
      sub.ShrinkToFit();
    }
    TDirectoryData& record = *frame.Record;
    record.FNominal = sub.FNominalTotal;
    record.FAllocated = sub.FAllocatedTotal;
    TFrame& parent = walk.Frames.back();
    FolderLine(walk.Line, NameOf(sub));
    parent.Lines->AddObject(walk.Line, &record);
    if (parent.Own) {
      TDirectoryList& list = *parent.List;
      list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
      list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
      list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
      list.FDirCount = SaturatingAdd(list.FDirCount, sub.FDirCount);
      list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
    }
    if (!frame.Open) return false;
    if (FOut) FOut->Close(frame.Open, broken);
    return true;
  }
  // `onWorker`: called by the part's worker, whose room its text goes back to.
  void EndLocked(bool onWorker) {
    if (FEnded) return;
    // The folders still open end as they stand, as in a stopped scan; the part's top is
    // the scan's thread's to link.
    while (FWalk->Frames.size() > 1) Close(false);
    // Its top was reserved for every entry handed over, some of which went on to other
    // parts: the tree takes its text over, so that keeps only the room it fills (its
    // lines go when they are merged).
    if (FTop.List == nullptr) {
      if (onWorker && FWalk->Worker)
        FFragment.ShrinkTextToFit(FWalk->Worker->TopText);
      else
        FFragment.ShrinkTextToFit();
    }
    FEnded = true;
    FOut = nullptr;
    // What only the walk of the part used goes now, on its worker: hundreds of parts may
    // wait for the scan's thread to link them.
    FWalk.reset();
  }
  // A part's top of this many entries or more keeps its lines apart.
  static constexpr std::size_t kApartEntries = 256;
  TDirectoryList& FRoot;
  TRecordStore& FTreeStore;  // the root's, which its sub-lists name
  TPartLock FLock;
  bool FEnded = false;
  TPartOutput* FOut = nullptr;
  std::shared_ptr<TPartArena> FArena;
  std::size_t FRecords = 0;
  bool FKept = false;
  std::vector<std::pair<const TDirectoryData*, std::string_view>> FMarks;
  TOpenFolder FTop;
  TStringList FFragment;              // a part's top lines
  std::unique_ptr<TWalkState> FWalk;  // null once the part has ended
  std::vector<std::unique_ptr<TOpenFolder>> FOpen;
};

// The scan's thread's side: follows the parts' steps in the scan's order.
class TTreeLinker final : public TPartLinker {
 public:
  TTreeLinker(TDirectoryList& root, std::shared_ptr<const TExclusion> exclude)
      : FRoot(root), FExclude(std::move(exclude)) {}
  ~TTreeLinker() override {
    if (!FTop) return;
    // Unwound by an exception (out of memory): the tree is dropped, but no worker left
    // behind may write into it meanwhile, nor its lines outlive what they point to.
    FTop->Halt();
    for (const TItem& item : FStack)
      if (item.Part) item.Part->Halt();
    try {
      FTop->KeepIn(FRoot.Store());
    } catch (const std::bad_alloc&) {
      // The tree goes unread.
    }
  }

  std::shared_ptr<TPartBuilder> TopPart() override {
    FTop = std::make_shared<TPartTree>(FRoot, FExclude);
    FParts.assign(1, FTop.get());
    FStack.clear();
    FStack.push_back({nullptr, FTop.get()});
    FStack.push_back({&FTop->Top(), nullptr});
    return FTop;
  }

  void Step(const TPartStep& step) override {
    switch (step.Kind) {
      case TPartStep::TKind::Enter:
        FStack.push_back({static_cast<TOpenFolder*>(step.Item), nullptr});
        break;
      case TPartStep::TKind::Link:
        if (!FParts.empty()) ++FParts.back()->NamesCounted;
        if (!FLinked.Insert(step.Device, step.Inode)) {
          // A later name of a file counted already: listed with nothing.
          auto* record = static_cast<TDirectoryData*>(step.Item);
          record->FNominal = record->FAllocated = 0;
        }
        break;
      case TPartStep::TKind::Close:
        if (FStack.empty() || FStack.back().Folder != step.Item) break;
        Shut(*FStack.back().Folder);
        FStack.pop_back();
        break;
      case TPartStep::TKind::PartBegin:
        FStack.push_back({nullptr, static_cast<TPartTree*>(step.Part.get())});
        FParts.push_back(FStack.back().Part);
        break;
      case TPartStep::TKind::PartEnd:
        if (FStack.empty() || FStack.back().Part != step.Part.get()) break;
        EndPart(*FStack.back().Part);
        FStack.pop_back();
        FParts.pop_back();
        break;
    }
  }

  void End() override {
    // Stopped part-way: the parts being read end where they stand, and then each folder
    // and part still open, innermost first, as if it were complete.
    for (const TItem& item : FStack)
      if (item.Part) item.Part->Abandon();
    CountUnreadNames();
    while (!FStack.empty()) {
      const TItem item = FStack.back();
      FStack.pop_back();
      if (item.Folder)
        Shut(*item.Folder);
      else
        EndPart(*item.Part);
    }
  }

 private:
  struct TItem {
    TOpenFolder* Folder;  // or
    TPartTree* Part;
  };

  // A part being read when the walk stopped may hold names of files whose Link step its
  // worker wrote past where this thread had read: they are counted now, parts in the
  // scan's order, so that no file counts under two names in the stopped tree.
  void CountUnreadNames() {
    std::vector<const TDirectoryList*> open;
    // Where the lines of a part's top wait to be merged into their folder's.
    std::vector<const TStringList*> lines;
    for (const TItem& item : FStack) {
      if (item.Folder) open.push_back(item.Folder->List);
      if (item.Part && item.Part->OwnTop()) lines.push_back(item.Part->Top().Lines);
    }
    for (const TItem& item : FStack) {
      if (!item.Part) continue;
      const std::vector<TPartTree::TName>& names = item.Part->Names;
      for (std::size_t k = item.Part->NamesCounted; k < names.size(); ++k)
        if (!FLinked.Insert(names[k].Device, names[k].Inode))
          Discount(*names[k].Record, open, lines);
      item.Part->NamesCounted = names.size();
    }
  }

  // Lists `record`, a later name, with nothing: its sizes come off the lists above it and
  // the records that lead to them, up to the first folder in `open`, which Shut sums again.
  static void Discount(TDirectoryData& record, const std::vector<const TDirectoryList*>& open,
                       std::vector<const TStringList*> lines) {
    const TSize nominal = record.FNominal, allocated = record.FAllocated, slack = record.Slack();
    record.FNominal = record.FAllocated = 0;
    for (TDirectoryList* list = record.OwnerList();
         list && std::find(open.begin(), open.end(), list) == open.end();) {
      list->FNominalTotal = SaturatingAdd(list->FNominalTotal, -nominal);
      list->FAllocatedTotal = SaturatingAdd(list->FAllocatedTotal, -allocated);
      list->FSlackTotal = SaturatingAdd(list->FSlackTotal, -slack);
      TDirectoryList* parent = list->ParentList();
      if (!parent) break;
      // The folder's record: in its parent's lines, or in a part's top not merged yet.
      lines.push_back(parent);
      bool found = false;
      for (auto from = lines.rbegin(); from != lines.rend() && !found; ++from)
        for (int i = 0; i < (*from)->Count() && !found; ++i) {
          auto* up = static_cast<TDirectoryData*>((*from)->Objects(i));
          if (up->SubList() != list) continue;
          up->FNominal = SaturatingAdd(up->FNominal, -nominal);
          up->FAllocated = SaturatingAdd(up->FAllocated, -allocated);
          found = true;
        }
      lines.pop_back();
      list = parent;
    }
  }

  // A part's lines, with those of the parts linked in its holes, in order.
  static void RunsOf(TOpenFolder& open, std::vector<TRun>& runs) {
    int at = 0;
    for (const TOpenFolder::THole& hole : open.Holes) {
      auto& part = static_cast<TPartTree&>(*hole.Part);
      if (!part.Linked) continue;  // not reached before a stop
      if (hole.At > at) runs.push_back({open.Lines, at, hole.At});
      at = std::max(at, hole.At);
      runs.insert(runs.end(), part.Runs.begin(), part.Runs.end());
    }
    if (open.Lines->Count() > at) runs.push_back({open.Lines, at, open.Lines->Count()});
  }

  void EndPart(TPartTree& part) {
    // Its holes keep the parts whose lines its runs hold until they are copied.
    if (part.OwnTop()) RunsOf(part.Top(), part.Runs);
    part.Linked = true;
    part.KeepIn(FRoot.Store());
  }

  // A folder complete: the parts handed over from it in place, its totals summed again.
  void Shut(TOpenFolder& open) {
    if (!open.Holes.empty()) Merge(open);
    TDirectoryList& list = *open.List;
    TSize nominal = 0, allocated = 0, slack = 0, files = 0, dirs = 0;
    for (int i = list.ParentList() ? 1 : 0; i < list.Count(); ++i) {
      const TDirectoryData& entry = *list.Data(i);
      if (const TDirectoryList* sub = entry.SubList()) {
        nominal = SaturatingAdd(nominal, sub->FNominalTotal);
        allocated = SaturatingAdd(allocated, sub->FAllocatedTotal);
        slack = SaturatingAdd(slack, sub->FSlackTotal);
        dirs = SaturatingAdd(SaturatingAdd(dirs, 1), sub->FDirCount);
        files = SaturatingAdd(files, sub->FFileCount);
      } else {
        nominal = SaturatingAdd(nominal, entry.FNominal);
        allocated = SaturatingAdd(allocated, entry.FAllocated);
        slack = SaturatingAdd(slack, entry.Slack());
        files = SaturatingAdd(files, 1);
      }
    }
    list.FNominalTotal = nominal;
    list.FAllocatedTotal = allocated;
    list.FSlackTotal = slack;
    list.FFileCount = files;
    list.FDirCount = dirs;
    if (TDirectoryData* record = open.Record) {
      record->FNominal = nominal;
      record->FAllocated = allocated;
    }
  }

  // One pass: the folder's own lines and those of its parts, in the scan's order. The
  // names stay in the buffers they were listed into; only the lines are laid out anew.
  void Merge(TOpenFolder& open) {
    std::vector<TRun> runs;
    RunsOf(open, runs);
    bool others = false;
    for (const TRun& run : runs) others = others || run.From != open.Lines;
    if (!others) {
      open.Holes.clear();
      return;
    }
    TStringList merged;
    merged.TakeRuns(runs.data(), runs.size());
    open.Lines->Swap(merged);
    open.Holes.clear();  // and with them the parts, whose lines are empty now
  }

  TDirectoryList& FRoot;
  const std::shared_ptr<const TExclusion> FExclude;
  std::shared_ptr<TPartTree> FTop;
  std::vector<TItem> FStack;
  std::vector<TPartTree*> FParts;  // the parts being read, innermost last
  // Files of more than one name met so far, in the scan's order.
  TLinkedFiles FLinked;
};

TPartLinker* TTreeBuilder::Parts() {
  if (!FLinker) FLinker = std::make_unique<TTreeLinker>(*FFrames.front().list, FExclude);
  return FLinker.get();
}
