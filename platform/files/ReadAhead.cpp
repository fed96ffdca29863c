#include "ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CurrentFolder.h"
#include "LocalSearch.h"

// How it works. Every folder the read-ahead knows of is a TNode: its entries come in
// batches (one getdents64 call each, every entry statted), and each sub-folder entry
// makes a child node. The scan's searches read the batches of their node in order and
// free them as they go. Workers pick their next job by the order in which the scan will
// need it: the earliest folder in depth-first order, among the next unopened child of
// every node and the nodes whose listing was paused. The stats of a large listing are
// shared out to the workers that are idle, so that one big folder does not hold the rest
// up. A node's descriptor is kept while it is listed and until its last child is opened
// from it.
//
// One mutex guards the nodes' shared state; system calls run outside it. A node is freed
// once the scan is done with it (or will never come to it), no thread works on it and
// its children are gone, so every live node's ancestors are live.

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr std::size_t kDentsBytes = 32 * 1024;
constexpr int kMaxThreads = 16;
// A folder is paused for the budget only once it holds this much unread itself, so that
// small folders are listed in one go and paused folders stay few.
constexpr std::size_t kPauseBytes = 64 * 1024;
// A buffer of this many entries or more is statted by the idle workers together, in parts
// of kPartEntries.
constexpr std::size_t kShareEntries = 512;
constexpr std::size_t kPartEntries = 128;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class TEmptySearch final : public TFolderSearch {
 public:
  bool Next(TSearchRec&) override { return false; }
};

struct TNode;

// One getdents64 call's worth of entries: the block holds this header, the child nodes
// of the folder entries, then the records.
struct TBatch {
  TBatch* next = nullptr;
  std::uint32_t count = 0;       // records
  std::uint32_t childCount = 0;  // folder entries among them
  std::size_t bytes = 0;         // of the whole block and the child nodes
  TNode** Children() { return reinterpret_cast<TNode**>(this + 1); }
  const char* Records() const {
    return reinterpret_cast<const char*>(this + 1) + childCount * sizeof(TNode*);
  }
  char* Records() { return reinterpret_cast<char*>(this + 1) + childCount * sizeof(TNode*); }
};

// A record: this, a TEntryExtra when kHasExtra, then the name's bytes, padded to 8.
struct TEntry {
  std::int64_t size;
  std::uint64_t ino;
  std::uint32_t child;  // index into the batch's children, for a folder
  std::uint16_t nameLength;
  std::uint8_t isDirectory;
  std::uint8_t flags;
};
static_assert(sizeof(TEntry) == 24);
constexpr std::uint8_t kHasExtra = 1;
constexpr std::uint8_t kStatFailed = 2;
constexpr std::uint8_t kNotRegular = 4;
// Only for the few entries that are not a single-link file on their folder's device
// (hard links, folders, mount points); the others take the folder's device and 1 link.
struct TEntryExtra {
  std::uint64_t dev;
  std::uint64_t links;
};
constexpr std::size_t RecordBytes(const TEntry& record) {
  const std::size_t extra = record.flags & kHasExtra ? sizeof(TEntryExtra) : 0;
  return (sizeof(TEntry) + extra + record.nameLength + 7) & ~std::size_t{7};
}

enum class TState : std::uint8_t { Pending, Open, Failed, Empty };

struct TNode {
  TNode* parent = nullptr;
  TNode* prevLive = nullptr;  // every live node, for the final release
  TNode* nextLive = nullptr;
  std::uint64_t ordinal = 0;      // among its siblings, in listing order
  std::uint64_t nextOrdinal = 0;  // the next child's
  std::uint32_t depth = 0;
  TState state = TState::Pending;
  bool claimed = false;   // a thread opens or lists it
  bool listed = false;    // no more getdents64
  bool entered = false;   // the scan has asked for its search
  bool finished = false;  // the scan is done with it, or will never come to it
  bool statted = false;   // dev and ino are known: the listing's, then the folder's
  bool ahead = false;     // counted in the folders opened ahead
  bool hashed = false;    // in the keys of open folders
  bool failed = false;    // its listing broke off; set before listed
  int fd = -1;
  int pins = 0;  // child openings in flight through fd
  int heapIndex = -1;
  std::size_t liveChildren = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t cluster = 0;  // 0 unless read: on a device change, and at the top
  std::string name;          // as its parent lists it; the top folder: its path
  // Batches not yet read to their end by the scan.
  TBatch* first = nullptr;
  TBatch* last = nullptr;
  std::size_t unread = 0;  // their bytes
  // The first child not yet opened (nor given up): cursorBatch's child cursorIndex. A null
  // batch stands for the first child of the next batch to come.
  TBatch* cursorBatch = nullptr;
  std::uint32_t cursorIndex = 0;
};

std::size_t NodeBytes(const TNode& node) {
  return sizeof(TNode) + (node.name.capacity() > 15 ? node.name.capacity() + 1 : 0);
}

// Depth-first (pre-)order of two live nodes.
bool Before(const TNode* a, const TNode* b) {
  if (a == b) return false;
  const TNode* x = a;
  const TNode* y = b;
  while (x->depth > y->depth) {
    x = x->parent;
    if (x == y) return false;  // b is an ancestor of a
  }
  while (y->depth > x->depth) {
    y = y->parent;
    if (y == x) return true;
  }
  while (x->parent != y->parent) {
    x = x->parent;
    y = y->parent;
  }
  return x->ordinal < y->ordinal;
}

// The jobs, earliest in depth-first order on top.
class TJobHeap {
 public:
  bool Empty() const { return FItems.empty(); }
  TNode* Top() const { return FItems.front(); }
  void Push(TNode* node) {
    if (node->heapIndex >= 0) return;
    FItems.push_back(node);  // first: it may throw
    node->heapIndex = static_cast<int>(FItems.size() - 1);
    Up(FItems.size() - 1);
  }
  void Remove(TNode* node) {
    if (node->heapIndex < 0) return;
    const std::size_t at = static_cast<std::size_t>(node->heapIndex);
    node->heapIndex = -1;
    TNode* lastItem = FItems.back();
    FItems.pop_back();
    if (at == FItems.size()) return;
    FItems[at] = lastItem;
    lastItem->heapIndex = static_cast<int>(at);
    Up(at);
    Down(static_cast<std::size_t>(lastItem->heapIndex));
  }

 private:
  void Place(std::size_t at, TNode* node) {
    FItems[at] = node;
    node->heapIndex = static_cast<int>(at);
  }
  void Up(std::size_t at) {
    TNode* node = FItems[at];
    while (at > 0) {
      const std::size_t up = (at - 1) / 2;
      if (!Before(node, FItems[up])) break;
      Place(at, FItems[up]);
      at = up;
    }
    Place(at, node);
  }
  void Down(std::size_t at) {
    TNode* node = FItems[at];
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= FItems.size()) break;
      if (child + 1 < FItems.size() && Before(FItems[child + 1], FItems[child])) ++child;
      if (!Before(FItems[child], node)) break;
      Place(at, FItems[child]);
      at = child;
    }
    Place(at, node);
  }
  std::vector<TNode*> FItems;
};

struct TKeyHash {
  std::size_t operator()(const TFolderKey& key) const {
    const std::uint64_t h =
        (static_cast<std::uint64_t>(key.second) ^ (static_cast<std::uint64_t>(key.first) << 32)) *
        0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(h >> 32);
  }
};

struct TOpened {
  TState state = TState::Failed;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t cluster = 0;
};

// Entries of a part of one getdents64 buffer, statted: records as a batch holds them,
// children without their ordinals yet.
struct TStatted {
  std::size_t from = 0;  // the part of the buffer
  std::size_t to = 0;
  std::vector<char> records;
  std::vector<TNode*> children;
  std::uint32_t count = 0;
  bool outOfMemory = false;  // the part is short: the batch is given up
};

// A worker's buffers.
struct TScratch {
  std::unique_ptr<char[]> dents{new char[kDentsBytes]};
  std::vector<TStatted> parts;
};

// The parts of a large buffer, statted by whichever workers are idle; the one that read
// the buffer puts the batch together, in order, once every part is done.
struct THelp {
  TNode* node = nullptr;
  const char* dents = nullptr;
  TStatted* parts = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;  // the first part nobody has taken
  std::size_t busy = 0;  // parts taken and not done
  std::condition_variable done;
};

struct TRead {
  TBatch* batch = nullptr;  // null when the call gave no entries
  bool end = false;         // the folder is listed (or could not be read further)
  bool failed = false;      // ended by a failure
};

class TSession;

// The scan's search of a node that the read-ahead lists.
class TReadAheadSearch final : public TFolderSearch {
 public:
  TReadAheadSearch(TSession& session, TNode& node, std::unique_ptr<TSession> owned = nullptr);
  ~TReadAheadSearch() override;
  bool Next(TSearchRec& rec) override;
  std::uint64_t Device() const override { return FNode.dev; }
  std::int64_t ClusterSize() const override { return FNode.cluster; }
  // Read once NextBatch has seen the node listed, under the lock that set both.
  bool Failed() const override { return FEnded && FNode.failed; }
  std::unique_ptr<TFolderSearch> OpenChild();

 private:
  TSession& FSession;
  TNode& FNode;
  std::unique_ptr<TSession> FOwned;  // the top search owns the read-ahead
  const TBatch* FBatch = nullptr;    // being read
  std::uint32_t FIndex = 0;          // next record in it
  std::uint32_t FChildIndex = 0;     // children of the records before it
  std::size_t FOffset = 0;
  TNode* FChild = nullptr;  // the folder entry returned last, until it is opened
  bool FEnded = false;
};

// A search below the read-ahead's depth, done by the local search; tells the read-ahead
// when the scan is back.
class TNestedSearch final : public TFolderSearch {
 public:
  TNestedSearch(TSession& session, TNode& parent, std::unique_ptr<TFolderSearch> inner)
      : FSession(session), FParent(parent), FInner(std::move(inner)) {}
  ~TNestedSearch() override;
  bool Next(TSearchRec& rec) override { return FInner->Next(rec); }
  std::uint64_t Device() const override { return FInner->Device(); }
  std::int64_t ClusterSize() const override { return FInner->ClusterSize(); }
  bool Failed() const override { return FInner->Failed(); }
  TFolderSearch& Inner() { return *FInner; }

 private:
  TSession& FSession;
  TNode& FParent;
  std::unique_ptr<TFolderSearch> FInner;
};

class TSession {
 public:
  TSession(const TReadAheadOptions& options, int threads, TReadAheadFileSystem& owner);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // Takes over the open top folder; false when no worker could be started.
  bool Start(int fd, const struct stat& st, std::int64_t cluster, const std::string& path);
  TNode& Root() { return *FRoot; }

  // The scan's side.
  const TBatch* NextBatch(TNode& node, const TBatch* done);
  std::unique_ptr<TFolderSearch> Enter(TNode& child);
  void Skip(TNode& child);
  void Leave(TNode& node, const TBatch* reading, std::uint32_t childIndex, TNode* unopened);
  void LeaveNested(TNode& parent);

 private:
  void Work();
  TNode* Pick() const;
  void Claim(TNode& node);
  void Push(TNode& node) { FJobs.Push(&node); }
  void WakeWorker() {
    if (FIdle > 0 && (Pick() || !FHelp.empty())) FWork.notify_one();
  }
  bool Partial(const TNode& node) const {
    return node.state == TState::Open && !node.listed && !node.claimed && !node.finished;
  }
  // The partial nodes that may be resumed are the jobs.
  void OfferPartial(TNode& node) {
    if (Partial(node) && node.unread <= FResumeBytes) Push(node);
  }
  static TNode* CursorChild(const TNode& node) {
    return node.cursorBatch && node.cursorIndex < node.cursorBatch->childCount
               ? node.cursorBatch->Children()[node.cursorIndex]
               : nullptr;
  }
  static void Normalize(TNode& node) {
    while (node.cursorBatch && node.cursorIndex >= node.cursorBatch->childCount &&
           node.cursorBatch->next) {
      node.cursorBatch = node.cursorBatch->next;
      node.cursorIndex = 0;
    }
  }
  void OfferCursor(TNode& node) {
    TNode* child = CursorChild(node);
    if (child && !node.finished && child->depth < FDepthAhead) Push(*child);
  }
  void AdvanceCursor(TNode& node) {
    ++node.cursorIndex;
    Normalize(node);
    OfferCursor(node);
  }
  TOpened OpenNode(const TNode& node) const;
  void FinishOpen(TNode& node, const TOpened& opened);
  TRead ReadBatch(TNode& node, TScratch& scratch);
  // Never throws, since the parts may be shared: a part that runs out of memory says so.
  void StatPart(TNode& node, const char* dents, TStatted& part) const;
  void StatEntries(TNode& node, const char* dents, TStatted& part) const;
  // Memory ran out on some thread: the workers stop and the scan's thread is told (a
  // std::bad_alloc out of its next wait). Called with FLock held.
  void OutOfMemory();
  void Share(TNode& node, const char* dents, TStatted* parts, std::size_t count);
  void HelpWith(std::unique_lock<std::mutex>& lock);
  void Publish(TNode& node, TBatch* batch);
  static void Discard(TRead& read);
  bool ShouldPause(const TNode& node) const;
  void Register(TNode& node);
  void Release(TNode& node, TBatch* batch);
  void Uncount(TNode& node);
  void MaybeClose(TNode& node);
  void TryFree(TNode* node);
  void Abandon(TNode& node);
  void AddBytes(std::size_t bytes) {
    FBytes += bytes;
    FCounters.PeakBufferedBytes = std::max(FCounters.PeakBufferedBytes, FBytes);
  }
  void AddDescriptor() {
    ++FFds;
    FCounters.PeakDescriptors = std::max(FCounters.PeakDescriptors, FFds);
  }
  bool Fail(TFileOp op, std::string_view name) const {
    if (!FOptions.Fault) return false;
    const int error = FOptions.Fault(op, name);
    if (error == 0) return false;
    errno = error;
    return true;
  }

  const TReadAheadOptions FOptions;
  TReadAheadFileSystem& FOwner;
  const int FThreadCount;
  const std::uint32_t FDepthAhead;
  const std::size_t FBudgetBytes;
  const std::size_t FFolderCap;    // one folder's unread bytes at most
  const std::size_t FResumeBytes;  // a paused folder is resumed below this
  const int FFolderBudget;
  // Descriptors: the deep part's, and where the workers' openings stop. Past that only
  // the scan's own folders are opened, one level at a time, and they are at most
  // FDepthAhead deep.
  const int FNestedBudget;
  const int FFdBudget;

  std::mutex FLock;
  std::condition_variable FWork;  // workers wait here for a job
  std::condition_variable FData;  // the scan's thread waits here for FWaitingOn
  std::vector<std::thread> FThreads;
  std::atomic<bool> FStopping{false};
  bool FOutOfMemory = false;
  int FIdle = 0;
  TNode* FRoot = nullptr;
  TNode* FLive = nullptr;
  TNode* FCurrent = nullptr;  // the node the scan reads; null while below the depth
  const TNode* FWaitingOn = nullptr;
  TJobHeap FJobs;
  std::vector<THelp*> FHelp;  // buffers with parts nobody has taken yet
  std::unordered_map<TFolderKey, int, TKeyHash> FOpenKeys;
  std::size_t FBytes = 0;
  int FAhead = 0;
  int FFds = 0;
  TReadAheadCounters FCounters;
};

// ---- the session ----

TSession::TSession(const TReadAheadOptions& options, int threads, TReadAheadFileSystem& owner)
    : FOptions(options),
      FOwner(owner),
      FThreadCount(std::clamp(threads, 1, kMaxThreads)),
      // Each folder on the scan's path may hold a descriptor (for its later children):
      // the depth read ahead takes its share of the budget.
      FDepthAhead(static_cast<std::uint32_t>(
          std::clamp(options.DepthAhead, 1, (std::max(16, options.DescriptorBudget) * 3 / 4) / 2))),
      FBudgetBytes(std::max<std::size_t>(options.BufferBytes, 64 * 1024)),
      FFolderCap(std::max<std::size_t>(FBudgetBytes / 2, 2 * kDentsBytes)),
      FResumeBytes(FFolderCap / 2),
      FFolderBudget(std::max(1, options.FolderBudget)),
      FNestedBudget(std::max(16, options.DescriptorBudget) / 4),
      FFdBudget(std::max(16, options.DescriptorBudget) - FNestedBudget -
                static_cast<int>(FDepthAhead)) {
  FCounters.Threads = FThreadCount;
}

bool TSession::Start(int fd, const struct stat& st, std::int64_t cluster, const std::string& path) {
  FRoot = new TNode;
  FRoot->state = TState::Open;
  FRoot->fd = fd;
  FRoot->statted = true;
  FRoot->dev = st.st_dev;
  FRoot->ino = st.st_ino;
  FRoot->cluster = cluster;
  FRoot->name = path;
  FRoot->entered = true;
  Register(*FRoot);
  FRoot->hashed = true;
  FOpenKeys[{st.st_dev, st.st_ino}]++;
  AddDescriptor();
  FCurrent = FRoot;
  OfferPartial(*FRoot);
  for (int i = 0; i < FThreadCount; ++i) {
    try {
      FThreads.emplace_back([this] {
        try {
          Work();
        } catch (const std::bad_alloc&) {
          // What this worker held is left as it was; the session's end releases it.
          std::lock_guard<std::mutex> lock(FLock);
          OutOfMemory();
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  return !FThreads.empty();
}

TSession::~TSession() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
  }
  FWork.notify_all();
  for (std::thread& thread : FThreads) thread.join();
  // No thread is left: whatever remains goes, whatever its state.
  for (TNode* node = FLive; node;) {
    TNode* next = node->nextLive;
    if (node->fd >= 0) close(node->fd);
    for (TBatch* batch = node->first; batch;) {
      TBatch* after = batch->next;
      batch->~TBatch();
      std::free(batch);
      batch = after;
    }
    delete node;
    node = next;
  }
  FOwner.Merge(FCounters);
}

void TSession::Register(TNode& node) {
  node.nextLive = FLive;
  if (FLive) FLive->prevLive = &node;
  FLive = &node;
}

// The next job: the scan's own folder first when it waits to be listed, then the
// earliest job in depth-first order while the budgets allow.
TNode* TSession::Pick() const {
  if (FStopping) return nullptr;
  if (FCurrent && FCurrent->heapIndex >= 0) return FCurrent;
  if (FJobs.Empty() || FBytes >= FBudgetBytes) return nullptr;
  TNode* top = FJobs.Top();
  if (top->state == TState::Pending && (FAhead >= FFolderBudget || FFds >= FFdBudget))
    return nullptr;
  return top;
}

void TSession::Claim(TNode& node) {
  FJobs.Remove(&node);
  node.claimed = true;
  if (node.state != TState::Pending) return;
  // Children are opened in their order, so this one is its parent's cursor.
  TNode& parent = *node.parent;
  if (CursorChild(parent) == &node) AdvanceCursor(parent);
  ++parent.pins;
  AddDescriptor();
  if (!node.entered) {
    node.ahead = true;
    ++FAhead;
    FCounters.PeakFoldersAhead = std::max(FCounters.PeakFoldersAhead, FAhead);
  }
}

TOpened TSession::OpenNode(const TNode& node) const {
  TOpened opened;
  const TNode& parent = *node.parent;
  if (Fail(TFileOp::Open, node.name)) return opened;
  const int fd = openat(parent.fd, node.name.c_str(), kFolderFlags);
  if (fd < 0) return opened;
  struct stat st;
  // Whatever it was when it was listed, it must still be this folder.
  if (fstat(fd, &st) != 0 || (node.statted && (st.st_dev != node.dev || st.st_ino != node.ino))) {
    close(fd);
    return opened;
  }
  if (st.st_dev != parent.dev) {
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0) {
      if (IsKernelPseudoFileSystem(static_cast<long>(fs.f_type))) {
        close(fd);
        opened.state = TState::Empty;
        return opened;
      }
      opened.cluster = ClusterOf(fs);
    }
  }
  opened.state = TState::Open;
  opened.fd = fd;
  opened.dev = st.st_dev;
  opened.ino = st.st_ino;
  return opened;
}

void TSession::FinishOpen(TNode& node, const TOpened& opened) {
  TNode& parent = *node.parent;
  --parent.pins;
  TState state = opened.state;
  if (state == TState::Open && !node.finished) {
    // A folder that is one of its own ancestors (a bind mount of one) is not descended.
    const TFolderKey key{opened.dev, opened.ino};
    if (auto found = FOpenKeys.find(key); found != FOpenKeys.end() && found->second > 0) {
      for (const TNode* up = &parent; up; up = up->parent)
        if (up->dev == key.first && up->ino == key.second) state = TState::Empty;
    }
  }
  if (state == TState::Open && !node.finished) {
    node.fd = opened.fd;
    node.dev = opened.dev;
    node.ino = opened.ino;
    node.cluster = opened.cluster;
    node.statted = true;
    FOpenKeys[{opened.dev, opened.ino}]++;
    node.hashed = true;
  } else {
    if (opened.fd >= 0) close(opened.fd);
    --FFds;
    Uncount(node);
    if (state == TState::Open) state = TState::Failed;  // given up while opening
  }
  node.state = state;
  MaybeClose(parent);
  if (FWaitingOn == &node) FData.notify_one();
}

TRead TSession::ReadBatch(TNode& node, TScratch& scratch) {
  TRead read;
  if (Fail(TFileOp::Read, node.name)) {
    read.end = read.failed = true;
    return read;
  }
  const ssize_t got = getdents64(node.fd, scratch.dents.get(), kDentsBytes);
  if (got <= 0) {
    read.end = true;
    read.failed = got < 0;
    return read;
  }
  // Parts of kPartEntries entries.
  const char* dents = scratch.dents.get();
  std::size_t parts = 0;
  const auto addPart = [&](std::size_t from, std::size_t to) {
    if (scratch.parts.size() <= parts) scratch.parts.emplace_back();
    scratch.parts[parts].from = from;
    scratch.parts[parts++].to = to;
  };
  std::size_t entries = 0;
  std::size_t from = 0;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    at += reinterpret_cast<const dirent64*>(dents + at)->d_reclen;
    if (++entries % kPartEntries == 0) {
      addPart(from, at);
      from = at;
    }
  }
  if (from < static_cast<std::size_t>(got)) addPart(from, static_cast<std::size_t>(got));
  if (entries >= kShareEntries)
    Share(node, dents, scratch.parts.data(), parts);
  else
    for (std::size_t i = 0; i < parts; ++i) StatPart(node, dents, scratch.parts[i]);
  if (FStopping.load(std::memory_order_relaxed)) read.end = true;
  for (std::size_t i = 0; i < parts; ++i) {
    if (!scratch.parts[i].outOfMemory) continue;
    for (std::size_t k = 0; k < parts; ++k)
      for (TNode* child : scratch.parts[k].children) delete child;
    throw std::bad_alloc();
  }

  // The batch, the parts in their order.
  std::uint32_t count = 0;
  std::size_t childCount = 0;
  std::size_t recordBytes = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    count += scratch.parts[i].count;
    childCount += scratch.parts[i].children.size();
    recordBytes += scratch.parts[i].records.size();
  }
  if (count == 0) return read;
  const std::size_t childBytes = childCount * sizeof(TNode*);
  const std::size_t bytes = sizeof(TBatch) + childBytes + recordBytes;
  void* block = std::malloc(bytes);
  if (!block) {
    for (std::size_t i = 0; i < parts; ++i)
      for (TNode* child : scratch.parts[i].children) delete child;
    throw std::bad_alloc();
  }
  auto* batch = new (block) TBatch;
  batch->count = count;
  batch->childCount = static_cast<std::uint32_t>(childCount);
  batch->bytes = bytes;
  TNode** children = batch->Children();
  char* records = batch->Records();
  std::uint32_t childBase = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    TStatted& part = scratch.parts[i];
    for (TNode* child : part.children) {
      child->ordinal = node.nextOrdinal++;
      batch->bytes += NodeBytes(*child);
      *children++ = child;
    }
    // A part numbers its children from 0.
    for (std::size_t at = 0; at < part.records.size();) {
      TEntry record;
      std::memcpy(&record, part.records.data() + at, sizeof record);
      if (record.isDirectory) {
        record.child += childBase;
        std::memcpy(part.records.data() + at, &record, sizeof record);
      }
      at += RecordBytes(record);
    }
    if (!part.records.empty()) std::memcpy(records, part.records.data(), part.records.size());
    records += part.records.size();
    childBase += static_cast<std::uint32_t>(part.children.size());
  }
  read.batch = batch;
  return read;
}

void TSession::StatPart(TNode& node, const char* dents, TStatted& part) const {
  part.outOfMemory = false;
  try {
    StatEntries(node, dents, part);
  } catch (const std::bad_alloc&) {
    part.outOfMemory = true;
  }
}

void TSession::OutOfMemory() {
  FOutOfMemory = true;
  FStopping = true;
  FWork.notify_all();
  FData.notify_all();
}

void TSession::StatEntries(TNode& node, const char* dents, TStatted& part) const {
  part.records.clear();
  part.children.clear();
  part.count = 0;
  for (std::size_t at = part.from; at < part.to;) {
    const auto* entry = reinterpret_cast<const dirent64*>(dents + at);
    at += entry->d_reclen;
    const char* name = entry->d_name;
    if (IsDotOrDotDot(name)) continue;
    if (FStopping.load(std::memory_order_relaxed)) break;
    struct stat st;
    int error = FOptions.Fault ? FOptions.Fault(TFileOp::Stat, name) : 0;
    if (error == 0 && fstatat(node.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
    if (error == ENOENT) continue;  // gone since it was listed
    const std::size_t length = std::strlen(name);
    TEntry record{};
    TEntryExtra extra{};
    record.nameLength = static_cast<std::uint16_t>(length);
    if (error == 0) {
      record.isDirectory = S_ISDIR(st.st_mode);
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) record.flags = kNotRegular;
      record.size = st.st_size;
      record.ino = st.st_ino;
      extra.dev = st.st_dev;
      extra.links = st.st_nlink;
    } else {
      record.isDirectory = entry->d_type == DT_DIR;
      record.flags = kStatFailed;
    }
    if (extra.links != 1 || extra.dev != node.dev) record.flags |= kHasExtra;
    if (record.isDirectory) {
      auto* child = new TNode;
      child->parent = &node;
      child->depth = node.depth + 1;
      child->name.assign(name, length);
      child->statted = error == 0;
      if (error == 0) {
        child->dev = st.st_dev;
        child->ino = st.st_ino;
      }
      record.child = static_cast<std::uint32_t>(part.children.size());
      part.children.push_back(child);
    }
    const std::size_t place = part.records.size();
    part.records.resize(place + RecordBytes(record));
    char* out = part.records.data() + place;
    std::memcpy(out, &record, sizeof record);
    out += sizeof record;
    if (record.flags & kHasExtra) {
      std::memcpy(out, &extra, sizeof extra);
      out += sizeof extra;
    }
    std::memcpy(out, name, length);
    ++part.count;
  }
}

// Stats the parts with the idle workers' help, when there are any.
void TSession::Share(TNode& node, const char* dents, TStatted* parts, std::size_t count) {
  std::unique_lock<std::mutex> lock(FLock);
  if (FIdle == 0 || FStopping) {
    lock.unlock();
    for (std::size_t i = 0; i < count; ++i) StatPart(node, dents, parts[i]);
    return;
  }
  THelp help;
  help.node = &node;
  help.dents = dents;
  help.parts = parts;
  help.count = count;
  FHelp.push_back(&help);
  for (int i = 0; i < FIdle && static_cast<std::size_t>(i) + 1 < count; ++i) FWork.notify_one();
  while (help.next < help.count) {
    const std::size_t i = help.next++;
    if (help.next == help.count) FHelp.erase(std::find(FHelp.begin(), FHelp.end(), &help));
    ++help.busy;
    lock.unlock();
    StatPart(node, dents, parts[i]);
    lock.lock();
    --help.busy;
  }
  while (help.busy > 0) help.done.wait(lock);
}

// Takes a part of the latest shared buffer.
void TSession::HelpWith(std::unique_lock<std::mutex>& lock) {
  THelp& help = *FHelp.back();
  const std::size_t i = help.next++;
  if (help.next == help.count) FHelp.pop_back();
  ++help.busy;
  lock.unlock();
  StatPart(*help.node, help.dents, help.parts[i]);
  lock.lock();
  if (--help.busy == 0 && help.next == help.count) help.done.notify_one();
}

void TSession::Discard(TRead& read) {
  if (!read.batch) return;
  for (std::uint32_t i = 0; i < read.batch->childCount; ++i) delete read.batch->Children()[i];
  read.batch->~TBatch();
  std::free(read.batch);
  read.batch = nullptr;
}

void TSession::Publish(TNode& node, TBatch* batch) {
  const TNode* before = CursorChild(node);
  if (node.last)
    node.last->next = batch;
  else
    node.first = batch;
  node.last = batch;
  for (std::uint32_t i = 0; i < batch->childCount; ++i) Register(*batch->Children()[i]);
  node.liveChildren += batch->childCount;
  node.unread += batch->bytes;
  AddBytes(batch->bytes);
  if (!node.cursorBatch) {
    node.cursorBatch = batch;
    node.cursorIndex = 0;
  }
  Normalize(node);
  if (!before) OfferCursor(node);
}

bool TSession::ShouldPause(const TNode& node) const {
  if (node.unread >= FFolderCap) return true;
  return &node != FCurrent && FBytes >= FBudgetBytes && node.unread >= kPauseBytes;
}

void TSession::Release(TNode& node, TBatch* batch) {
  node.unread -= batch->bytes;
  FBytes -= batch->bytes;
  batch->~TBatch();
  std::free(batch);
}

void TSession::Uncount(TNode& node) {
  if (node.ahead) --FAhead;
  node.ahead = false;
}

// Gives the descriptor back once nothing more is read or opened through it.
void TSession::MaybeClose(TNode& node) {
  if (node.fd < 0 || node.claimed || node.pins > 0) return;
  if (!node.finished && !(node.listed && !CursorChild(node))) return;
  close(node.fd);
  node.fd = -1;
  --FFds;
}

void TSession::TryFree(TNode* node) {
  while (node && node != FRoot && node->finished && !node->claimed && node->pins == 0 &&
         node->liveChildren == 0) {
    if (node->fd >= 0) {
      close(node->fd);
      node->fd = -1;
      --FFds;
    }
    while (TBatch* batch = node->first) {
      node->first = batch->next;
      Release(*node, batch);
    }
    Uncount(*node);
    if (node->hashed) {
      auto found = FOpenKeys.find({node->dev, node->ino});
      if (found != FOpenKeys.end() && --found->second == 0) FOpenKeys.erase(found);
    }
    FJobs.Remove(node);
    if (node->prevLive)
      node->prevLive->nextLive = node->nextLive;
    else
      FLive = node->nextLive;
    if (node->nextLive) node->nextLive->prevLive = node->prevLive;
    TNode* parent = node->parent;
    delete node;
    --parent->liveChildren;
    node = parent;
  }
}

// The scan will never come to `node`: it and everything read ahead below it go.
void TSession::Abandon(TNode& top) {
  std::vector<TNode*> stack{&top};
  while (!stack.empty()) {
    TNode& node = *stack.back();
    stack.pop_back();
    if (node.finished) continue;
    node.finished = true;
    Uncount(node);
    FJobs.Remove(&node);
    TNode& parent = *node.parent;
    if (node.state == TState::Pending && !node.claimed && !parent.finished &&
        CursorChild(parent) == &node) {
      AdvanceCursor(parent);
      MaybeClose(parent);
    }
    while (TBatch* batch = node.first) {
      node.first = batch->next;
      for (std::uint32_t i = 0; i < batch->childCount; ++i) stack.push_back(batch->Children()[i]);
      Release(node, batch);
    }
    node.last = nullptr;
    node.cursorBatch = nullptr;
    MaybeClose(node);
    TryFree(&node);
  }
}

void TSession::Work() {
  TScratch scratch;
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (FStopping) return;
    if (!FHelp.empty()) {
      HelpWith(lock);
      continue;
    }
    TNode* node = Pick();
    if (!node) {
      ++FIdle;
      FWork.wait(lock);
      --FIdle;
      continue;
    }
    const bool opening = node->state == TState::Pending;
    Claim(*node);
    WakeWorker();  // there may be more for the idle ones
    if (opening) {
      lock.unlock();
      const TOpened opened = OpenNode(*node);
      lock.lock();
      FinishOpen(*node, opened);
      if (node->state != TState::Open || node->finished) {
        node->claimed = false;
        MaybeClose(*node);
        TryFree(node);
        continue;
      }
    }
    for (;;) {
      lock.unlock();
      TRead read = ReadBatch(*node, scratch);
      lock.lock();
      if (node->finished || FStopping) {
        Discard(read);
        break;
      }
      if (read.batch) Publish(*node, read.batch);
      if (read.failed) node->failed = true;
      if (read.end) node->listed = true;
      if (FWaitingOn == node && (read.batch || read.end)) FData.notify_one();
      if (node->listed || ShouldPause(*node)) break;
    }
    node->claimed = false;
    OfferPartial(*node);
    MaybeClose(*node);
    TryFree(node);
  }
}

// ---- the scan's side ----

const TBatch* TSession::NextBatch(TNode& node, const TBatch* done) {
  std::unique_lock<std::mutex> lock(FLock);
  if (done) {
    TBatch* batch = node.first;  // == done
    node.first = batch->next;
    if (!node.first) node.last = nullptr;
    if (node.cursorBatch == batch) {
      // Every child in it has been opened: the cursor is at its end.
      node.cursorBatch = batch->next;
      node.cursorIndex = 0;
    }
    Release(node, batch);
    OfferPartial(node);
    MaybeClose(node);
    WakeWorker();
  }
  while (!node.first && !node.listed) {
    if (FOutOfMemory) throw std::bad_alloc();
    WakeWorker();
    FWaitingOn = &node;
    FData.wait(lock);
  }
  FWaitingOn = nullptr;
  return node.first;
}

std::unique_ptr<TFolderSearch> TSession::Enter(TNode& child) {
  std::unique_lock<std::mutex> lock(FLock);
  TNode& parent = *child.parent;
  child.entered = true;
  Uncount(child);
  if (child.state == TState::Pending && !child.claimed) {
    Claim(child);
    lock.unlock();
    const TOpened opened = OpenNode(child);
    lock.lock();
    FinishOpen(child, opened);
    child.claimed = false;
  } else {
    FWaitingOn = &child;
    while (child.state == TState::Pending) {
      if (FOutOfMemory) throw std::bad_alloc();
      FData.wait(lock);
    }
    FWaitingOn = nullptr;
  }
  if (child.state != TState::Open) {
    const bool empty = child.state == TState::Empty;
    child.finished = true;
    TryFree(&child);
    WakeWorker();
    if (empty) return std::make_unique<TEmptySearch>();
    return nullptr;
  }
  if (child.depth < FDepthAhead) {
    FCurrent = &child;
    OfferPartial(child);
    WakeWorker();
    return std::make_unique<TReadAheadSearch>(*this, child);
  }
  // Below the depth read ahead: the local search goes on from here, on this thread.
  std::vector<TFolderKey> outer;
  for (const TNode* up = &parent; up; up = up->parent) outer.emplace_back(up->dev, up->ino);
  const int fd = child.fd;
  child.fd = -1;
  --FFds;
  const std::string name = child.name;
  child.finished = true;
  TryFree(&child);
  FCurrent = nullptr;
  WakeWorker();
  lock.unlock();
  TLocalFileSystemOptions local;
  local.DescriptorBudget = FNestedBudget - 2;  // it opens one more, and keeps its top
  local.Fault = FOptions.Fault;
  std::unique_ptr<TFolderSearch> inner = NewLocalSearchAt(fd, name, local, std::move(outer));
  if (!inner) {
    LeaveNested(parent);
    return nullptr;
  }
  return std::make_unique<TNestedSearch>(*this, parent, std::move(inner));
}

void TSession::Skip(TNode& child) {
  std::lock_guard<std::mutex> lock(FLock);
  try {
    Abandon(child);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
  WakeWorker();
}

void TSession::Leave(TNode& node, const TBatch* reading, std::uint32_t childIndex,
                     TNode* unopened) {
  std::lock_guard<std::mutex> lock(FLock);
  // Called from a destructor, often while an exception unwinds the scan: nothing may
  // leave it. What cannot be given up here is released with the session.
  try {
    if (unopened) Abandon(*unopened);
    // The children not come to yet: only on a stop, or a scan that gave up on the folder.
    for (TBatch* batch = node.first; batch; batch = batch->next)
      for (std::uint32_t i = batch == reading ? childIndex : 0; i < batch->childCount; ++i)
        Abandon(*batch->Children()[i]);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
    return;
  }
  node.finished = true;
  FJobs.Remove(&node);
  while (TBatch* batch = node.first) {
    node.first = batch->next;
    Release(node, batch);
  }
  node.last = nullptr;
  node.cursorBatch = nullptr;
  FCurrent = node.parent;
  MaybeClose(node);
  TryFree(&node);
  WakeWorker();
}

void TSession::LeaveNested(TNode& parent) {
  std::lock_guard<std::mutex> lock(FLock);
  FCurrent = &parent;
  WakeWorker();
}

// ---- the searches ----

TReadAheadSearch::TReadAheadSearch(TSession& session, TNode& node, std::unique_ptr<TSession> owned)
    : FSession(session), FNode(node), FOwned(std::move(owned)) {}

TReadAheadSearch::~TReadAheadSearch() {
  if (FOwned)
    FOwned.reset();
  else
    FSession.Leave(FNode, FBatch, FChildIndex, FChild);
}

bool TReadAheadSearch::Next(TSearchRec& rec) {
  if (FChild) {
    TNode* skipped = FChild;
    FChild = nullptr;
    FSession.Skip(*skipped);
  }
  for (;;) {
    if (FBatch && FIndex < FBatch->count) {
      TEntry record;
      const char* at = FBatch->Records() + FOffset;
      std::memcpy(&record, at, sizeof record);
      at += sizeof record;
      TEntryExtra extra{FNode.dev, 1};
      if (record.flags & kHasExtra) {
        std::memcpy(&extra, at, sizeof extra);
        at += sizeof extra;
      }
      rec.Name = std::string_view(at, record.nameLength);
      rec.IsDirectory = record.isDirectory != 0;
      rec.Size = record.size;
      rec.Device = extra.dev;
      rec.Inode = record.ino;
      rec.Links = extra.links;
      rec.StatFailed = (record.flags & kStatFailed) != 0;
      rec.NotRegular = (record.flags & kNotRegular) != 0;
      if (record.isDirectory) {
        FChild = const_cast<TBatch*>(FBatch)->Children()[record.child];
        ++FChildIndex;
      }
      FOffset += RecordBytes(record);
      ++FIndex;
      return true;
    }
    if (FEnded) return false;
    FBatch = FSession.NextBatch(FNode, FBatch);
    FIndex = FChildIndex = 0;
    FOffset = 0;
    if (!FBatch) {
      FEnded = true;
      return false;
    }
  }
}

std::unique_ptr<TFolderSearch> TReadAheadSearch::OpenChild() {
  TNode* child = FChild;
  FChild = nullptr;
  if (!child) return nullptr;
  return FSession.Enter(*child);
}

TNestedSearch::~TNestedSearch() {
  FInner.reset();
  FSession.LeaveNested(FParent);
}

}  // namespace

// ---- the file system ----

TReadAheadFileSystem::TReadAheadFileSystem(TReadAheadOptions options)
    : FOptions(std::move(options)) {}

std::unique_ptr<TFolderSearch> TReadAheadFileSystem::FindFirst(const std::string& path) {
  if (FOptions.Fault) {
    if (const int error = FOptions.Fault(TFileOp::Open, path); error != 0) {
      errno = error;
      return nullptr;
    }
  }
  // The top folder is the one the user named: a link to it is followed.
  const int fd = OpenFolderPath(path, kFolderFlags & ~O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct statfs fs;
  const bool haveFs = fstatfs(fd, &fs) == 0;
  if (haveFs && IsKernelPseudoFileSystem(static_cast<long>(fs.f_type))) {
    close(fd);
    return std::make_unique<TEmptySearch>();
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  auto session = std::make_unique<TSession>(
      FOptions, FOptions.Threads > 0 ? FOptions.Threads : SearchThreads(), *this);
  if (!session->Start(fd, st, haveFs ? ClusterOf(fs) : 0, path)) {
    // No thread to read ahead with: the local search does it all.
    session.reset();
    TLocalFileSystemOptions local;
    local.DescriptorBudget = FOptions.DescriptorBudget;
    local.Fault = FOptions.Fault;
    return NewLocalFileSystem(std::move(local))->FindFirst(path);
  }
  TSession& raw = *session;
  return std::make_unique<TReadAheadSearch>(raw, raw.Root(), std::move(session));
}

std::unique_ptr<TFolderSearch> TReadAheadFileSystem::FindFirstChild(TFolderSearch& parent) {
  if (auto* search = dynamic_cast<TReadAheadSearch*>(&parent)) return search->OpenChild();
  bool local = false;
  if (auto* nested = dynamic_cast<TNestedSearch*>(&parent))
    return FindLocalChild(nested->Inner(), local);
  return FindLocalChild(parent, local);
}

TReadAheadCounters TReadAheadFileSystem::Counters() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCounters;
}

void TReadAheadFileSystem::Merge(const TReadAheadCounters& counters) {
  std::lock_guard<std::mutex> lock(FLock);
  FCounters.PeakBufferedBytes = std::max(FCounters.PeakBufferedBytes, counters.PeakBufferedBytes);
  FCounters.PeakFoldersAhead = std::max(FCounters.PeakFoldersAhead, counters.PeakFoldersAhead);
  FCounters.PeakDescriptors = std::max(FCounters.PeakDescriptors, counters.PeakDescriptors);
  FCounters.Threads = counters.Threads;
  ++FCounters.Searches;
}

std::unique_ptr<TReadAheadFileSystem> NewReadAheadFileSystem(TReadAheadOptions options) {
  return std::make_unique<TReadAheadFileSystem>(std::move(options));
}

int SearchThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxThreads);
}

std::unique_ptr<TFileSystem> NewDefaultFileSystem() {
  if (SearchThreads() > 1) return NewReadAheadFileSystem();
  return NewLocalFileSystem();
}
