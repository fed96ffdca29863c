#include "LocalSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "CurrentFolder.h"
#include "Exclusion.h"
#include "FileSearch.h"
#include "Parts.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
// One getdents64 call reads this much; only the innermost search reads into it.
constexpr std::size_t kScratchBytes = TListingBuffer::kBytes;
// Opening a folder when the process is out of descriptors: the walk gives back its own
// ancestors' first, then waits for others to close theirs, this often and this long.
constexpr int kDescriptorRetries = 2000;
constexpr auto kDescriptorWait = std::chrono::milliseconds(1);

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

// Kernel file systems whose "files" are not disk space (and may be endless).
bool IsPseudoFileSystem(long magic) {
  // Not every header of every kernel names all of them; the values are ABI.
  constexpr long kCgroup2 = 0x63677270, kBpf = 0xcafe4a11, kTracefs = 0x74726163;
  constexpr long kPstore = 0x6165676c, kConfigfs = 0x62656570, kDevpts = 0x1cd1;
  constexpr long kMqueue = 0x19800202, kEfivarfs = 0xde5e81e4, kBinfmt = 0x42494e4d;
  constexpr long kFusectl = 0x65735543, kSelinux = 0xf97cff8c, kSecurityfs = 0x73636673;
  constexpr long kProc = 0x9fa0, kSysfs = 0x62656572, kDebugfs = 0x64626720;
  constexpr long kCgroup = 0x27e0eb;
  switch (magic) {
    case kProc:
    case kSysfs:
    case kDebugfs:
    case kTracefs:
    case kSecurityfs:
    case kCgroup:
    case kCgroup2:
    case kPstore:
    case kBpf:
    case kConfigfs:
    case kDevpts:
    case kMqueue:
    case kEfivarfs:
    case kBinfmt:
    case kFusectl:
    case kSelinux:
      return true;
    default:
      return false;
  }
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class TEmptySearch final : public TFolderSearch {
 public:
  explicit TEmptySearch(TNotEntered why) : FWhy(why) {}
  bool Next(TSearchRec&) override { return false; }
  TNotEntered Skipped() const override { return FWhy; }
  std::unique_ptr<TFolderSearch> OpenChild() override { return nullptr; }

 private:
  const TNotEntered FWhy;
};

// One folder on the open chain.
struct TLevel {
  int fd = -1;              // -1 while given back for the budget: reopened before use
  bool listed = false;      // every entry is in `data` already: no more getdents64
  bool more = false;        // its last listing call filled most of the buffer: a large folder
  bool done = false;        // Next() has said false
  bool failed = false;      // a listing or reopening failed: entries may be missing
  bool handedOver = false;  // its entries are a part another walk handed over
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t cluster = 0;  // 0 unless read: on a device change, and at the top
  int nextInBucket = -1;     // the next shallower level with the same hash of (dev, ino)
  std::string name;          // as the parent lists it; the top folder: its path
  std::size_t rel = 0;       // FRel[0, rel) is its path relative to the scanned folder
  // Parts of the entries were handed to other walks: each belongs at its offset (in
  // order), where Step() says Split with its tag.
  std::vector<std::pair<std::size_t, TPart*>> splits;
  // Unread entries are data[pos, end): in the scratch buffer while this is the innermost
  // search, in `spill` once a child has taken the scratch buffer over.
  const char* data = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool inScratch = false;
  std::vector<char> spill;
  // The entry Next() returned last, the one FindFirstChild opens.
  std::size_t entryAt = 0;  // its record's offset in data
  bool hasEntry = false;
  bool entryStatted = false;
  bool entryExcluded = false;  // left out: not to be opened
  dev_t entryDev = 0;
  ino_t entryIno = 0;
};

using TLevels = std::vector<TLevel>;
// A level's buffer kept for the next walk at most: a large folder's goes.
constexpr std::size_t kKeptSpill = 2 * 1024;

// The state of one chain of searches, owned by its top search.
class TWalk {
 public:
  explicit TWalk(TLocalFileSystemOptions options, TListingBuffer* buffer = nullptr)
      : FOptions(std::move(options)),
        FBudget(static_cast<std::size_t>(std::max(2, FOptions.DescriptorBudget))),
        FOwnScratch(buffer ? nullptr : new char[kScratchBytes]),
        FBuffer(buffer),
        FScratch(buffer ? buffer->Data() : FOwnScratch.get()) {
    if (FBuffer && FBuffer->Kept()) FLevels.swap(*static_cast<TLevels*>(FBuffer->Kept().get()));
  }
  ~TWalk() {
    PopFrom(0);
    if (FTopFd >= 0) close(FTopFd);
    if (FBuffer) Leave(*FBuffer);
  }
  TWalk(const TWalk&) = delete;
  TWalk& operator=(const TWalk&) = delete;

  enum class TOpened { Failed, Empty, Searchable };
  TOpened Open(const std::string& path) {
    if (Fail(TFileOp::Open, path)) return TOpened::Failed;
    // The top folder is the one the user named: a link to it is followed.
    const int fd = OpenFolderPath(path, kFolderFlags & ~O_NOFOLLOW);
    if (fd < 0) return TOpened::Failed;
    // The top folder too: a kernel file system is no disk space.
    struct statfs fs;
    const bool haveFs = fstatfs(fd, &fs) == 0;
    if (haveFs && IsPseudoFileSystem(static_cast<long>(fs.f_type))) {
      close(fd);
      return TOpened::Empty;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return TOpened::Failed;
    }
    Push(fd, st, path, haveFs ? ClusterOf(fs) : 0);
    return TOpened::Searchable;
  }

  // Starts at a folder already open (taken over), below `outer`: the (device, inode) of
  // folders above it that count as its chain. `fd` is kept aside too, to reopen the top
  // level by, since the folder may have no usable path.
  bool OpenAt(int fd, std::string_view name, std::vector<TFolderKey> outer,
              std::string_view relative = {}) {
    struct stat st;
    if (fstat(fd, &st) != 0 || (FTopFd = dup(fd)) < 0) {
      close(fd);
      return false;
    }
    std::sort(outer.begin(), outer.end());
    FOuter = std::move(outer);
    try {
      FRel.assign(relative);
    } catch (...) {
      close(fd);
      throw;
    }
    struct statfs fs;
    Push(fd, st, name, fstatfs(fd, &fs) == 0 ? ClusterOf(fs) : 0);
    return true;
  }

  // As OpenAt, but the top level's entries are `dents` alone (getdents64 records): a part
  // of the folder's listing that another walk handed over.
  bool OpenRange(int fd, std::string_view name, std::vector<TFolderKey> outer,
                 std::vector<char> dents, std::string_view relative) {
    if (!OpenAt(fd, name, std::move(outer), relative)) return false;
    TLevel& level = FLevels[0];
    level.spill = std::move(dents);
    level.data = level.spill.data();
    level.end = level.spill.size();
    level.listed = true;
    level.handedOver = true;
    return true;
  }

  bool Next(std::size_t depth, TSearchRec& rec) {
    for (;;) {
      switch (Step(depth, rec, nullptr)) {
        case TLocalWalk::TStep::Entry:
          return true;
        case TLocalWalk::TStep::End:
          return false;
        case TLocalWalk::TStep::Split:
          break;
      }
    }
  }

  // The next entry of the innermost search, its end, or the point where entries handed
  // to another walk belong (their tag in *tag).
  TLocalWalk::TStep Step(std::size_t depth, TSearchRec& rec, TPart** tag) {
    using TStep = TLocalWalk::TStep;
    if (depth + 1 != FDepth) return TStep::End;  // not the innermost search: protocol broken
    TLevel& level = FLevels[depth];
    level.hasEntry = false;
    for (;;) {
      // A part handed over stays in its place even if this folder fails before it.
      if (!level.splits.empty() && (level.pos >= level.splits.front().first || level.done)) {
        if (tag) *tag = level.splits.front().second;
        level.splits.erase(level.splits.begin());
        return TStep::Split;
      }
      if (level.done) return TStep::End;
      if (level.fd < 0 && !Reopen(depth)) {
        level.failed = true;
        Finish(level);
        continue;
      }
      if (level.pos >= level.end && !Refill(level)) {
        Finish(level);
        continue;
      }
      const auto* entry = reinterpret_cast<const dirent64*>(level.data + level.pos);
      const std::size_t at = level.pos;
      level.pos += entry->d_reclen;
      const char* name = entry->d_name;
      if (IsDotOrDotDot(name)) continue;
      level.entryAt = at;
      level.hasEntry = true;
      level.entryExcluded = false;
      rec.Excluded = -1;
      // Left out before it is looked at: a hung mount or a huge snapshot folder costs
      // nothing.
      if (FOptions.Exclude && FOptions.Exclude->HasPatterns()) {
        const int excluded =
            FOptions.Exclude->Match(std::string_view(FRel).substr(0, level.rel), name);
        if (excluded >= 0) {
          Exclude(level, rec, name, entry->d_type, excluded);
          return TStep::Entry;
        }
      }
      struct stat st;
      int error = FOptions.Fault ? FOptions.Fault(TFileOp::Stat, name) : 0;
      if (error == 0 && fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
      if (error == ENOENT) {  // gone since it was listed
        level.hasEntry = false;
        continue;
      }
      if (error == 0 && S_ISDIR(st.st_mode) && FOptions.Exclude &&
          FOptions.Exclude->ExcludeCaches() && IsCache(level.fd, name, st)) {
        Exclude(level, rec, name, DT_DIR, TExclusion::kCacheTag);
        return TStep::Entry;
      }
      rec.Name = std::string_view(name);
      rec.StatFailed = error != 0;
      level.entryStatted = error == 0;
      if (error == 0) {
        rec.IsDirectory = S_ISDIR(st.st_mode);
        rec.NotRegular = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
        rec.Size = st.st_size;
        rec.Blocks = st.st_blocks;
        rec.Device = st.st_dev;
        rec.Inode = st.st_ino;
        rec.Links = st.st_nlink;
        level.entryDev = st.st_dev;
        level.entryIno = st.st_ino;
      } else {
        rec.IsDirectory = entry->d_type == DT_DIR;
        rec.NotRegular = false;
        rec.Size = rec.Blocks = 0;
        rec.Device = rec.Inode = rec.Links = 0;
      }
      return TStep::Entry;
    }
  }

  // Opens the folder of the entry that the innermost search returned last.
  TLocalWalk::TChild OpenChildAt(std::size_t depth);
  // The same as a search: null when it cannot be opened, an empty search when it must
  // not be descended.
  std::unique_ptr<TFolderSearch> OpenChild(std::size_t depth);

  bool Donate(TLocalWalk::TDonation& out, TPart* tag, std::size_t folders, bool outermost);
  std::size_t Depth() const { return FDepth; }

  void PopFrom(std::size_t depth) {
    while (FDepth > depth) Pop();
  }

  std::uint64_t Device(std::size_t depth) const { return FLevels[depth].dev; }
  std::int64_t ClusterSize(std::size_t depth) const { return FLevels[depth].cluster; }
  bool Failed(std::size_t depth) const { return FLevels[depth].failed; }

 private:
  // Leaves the levels to the buffer's next walk.
  void Leave(TListingBuffer& buffer) noexcept {
    for (TLevel& level : FLevels) {
      if (level.spill.capacity() > kKeptSpill) std::vector<char>().swap(level.spill);
      level.data = nullptr;
    }
    try {
      if (!buffer.Kept()) buffer.Kept() = std::make_shared<TLevels>();
    } catch (const std::bad_alloc&) {
      return;  // the next walk makes its own
    }
    FLevels.swap(*static_cast<TLevels*>(buffer.Kept().get()));
  }

  // The entry `name` of `level` is left out for `reason`: listed, not looked at.
  void Exclude(TLevel& level, TSearchRec& rec, const char* name, unsigned char type, int reason) {
    if (type == DT_UNKNOWN) {
      // The listing does not say whether it is a folder: only then is it looked at.
      struct stat st;
      type = fstatat(level.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? DT_DIR
                                                                                           : DT_REG;
    }
    rec.Name = std::string_view(name);
    rec.IsDirectory = type == DT_DIR;
    rec.StatFailed = rec.NotRegular = false;
    rec.Size = rec.Blocks = 0;
    rec.Device = rec.Inode = rec.Links = 0;
    rec.Excluded = reason;
    level.entryStatted = false;
    level.entryExcluded = true;
  }

  // The folder `name` in `dirfd`, statted as `st`, is tagged as a cache. Opened without
  // following a link, and checked to be the folder that was statted.
  static bool IsCache(int dirfd, const char* name, const struct stat& st) {
    const int fd =
        openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat now;
    const bool cache = fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                       HoldsCacheTag(fd);
    close(fd);
    return cache;
  }

  bool Fail(TFileOp op, std::string_view name) {
    if (!FOptions.Fault) return false;
    const int error = FOptions.Fault(op, name);
    if (error == 0) return false;
    errno = error;
    return true;
  }

  static void Finish(TLevel& level) { level.done = true; }

  // Reads the next entries into the scratch buffer; false at the end or on a failure.
  bool Refill(TLevel& level) {
    if (level.listed) return false;
    if (Fail(TFileOp::Read, level.name)) {
      level.failed = true;
      return false;
    }
    const ssize_t got = getdents64(level.fd, FScratch, kScratchBytes);
    if (got <= 0) {
      level.failed = got < 0;
      return false;
    }
    if (FBuffer) FBuffer->Filled(static_cast<std::size_t>(got));
    level.data = FScratch;
    level.pos = 0;
    level.end = static_cast<std::size_t>(got);
    level.inScratch = true;
    level.more = level.end > kScratchBytes / 2;
    return true;
  }

  // Reads the listing on by one call, keeping what the level holds: its entries move out
  // of the scratch buffer first. A failure ends the listing where it stands, as it would
  // have when the walk came to it.
  void ReadOn(TLevel& level) {
    Spill(level);
    // What the walk has read goes first: a huge folder shared out as it is listed is
    // held a few listing calls at a time, not whole.
    DropRead(level);
    if (Fail(TFileOp::Read, level.name)) {
      level.failed = level.listed = true;
      return;
    }
    if (!FAhead) FAhead.reset(new char[kScratchBytes]);
    const ssize_t got = getdents64(level.fd, FAhead.get(), kScratchBytes);
    if (got <= 0) {
      level.failed = got < 0;
      level.listed = true;
      return;
    }
    level.more = static_cast<std::size_t>(got) > kScratchBytes / 2;
    level.spill.insert(level.spill.end(), FAhead.get(), FAhead.get() + got);
    level.data = level.spill.data();
    level.end += static_cast<std::size_t>(got);
  }

  // Moves the unread entries (and the last one returned) out of the scratch buffer.
  static void Spill(TLevel& level) {
    if (!level.inScratch) return;
    const std::size_t from = level.hasEntry ? level.entryAt : level.pos;
    level.spill.assign(level.data + from, level.data + level.end);
    level.data = level.spill.data();
    level.pos -= from;
    level.entryAt -= level.hasEntry ? from : 0;
    level.end -= from;
    for (auto& split : level.splits) split.first -= from;
    level.inScratch = false;
  }

  // Keeps of a spilled level only what is still needed: the entries not read yet, and the
  // last one returned. Offsets stay 8-aligned for the dirent64 records.
  static void DropRead(TLevel& level) {
    const std::size_t from = level.hasEntry ? level.entryAt : level.pos;
    if (from == 0) return;
    level.spill.erase(level.spill.begin(), level.spill.begin() + static_cast<std::ptrdiff_t>(from));
    level.data = level.spill.data();
    level.pos -= from;
    level.entryAt -= level.hasEntry ? from : 0;
    level.end -= from;
    for (auto& split : level.splits) split.first -= from;
  }

  // Gives back a folder's descriptor; first reads the rest of its entries, so that its
  // reopened descriptor needs no position.
  void Park(TLevel& level) {
    if (level.fd < 0) return;
    if (!level.listed && !level.done) {
      Spill(level);
      DropRead(level);
      for (;;) {
        if (Fail(TFileOp::Read, level.name)) {
          level.failed = true;
          break;
        }
        const ssize_t got = getdents64(level.fd, FScratch, kScratchBytes);
        if (got <= 0) {
          level.failed = got < 0;
          break;
        }
        if (FBuffer) FBuffer->Filled(static_cast<std::size_t>(got));
        level.spill.insert(level.spill.end(), FScratch, FScratch + got);
        level.end += static_cast<std::size_t>(got);
      }
      level.data = level.spill.data();
      level.listed = true;
    }
    close(level.fd);
    level.fd = -1;
  }

  // Out of descriptors: gives back the shallowest one the walk can spare (never that of
  // `keep`), and holds fewer from then on. False when there is none to give.
  bool GiveBack(std::size_t keep) {
    if (FLowestOpen >= keep) return false;
    Park(FLevels[FLowestOpen++]);
    FBudget = std::max<std::size_t>(2, FDepth - FLowestOpen);
    return true;
  }
  // openat, waiting for a descriptor when the process has none left.
  int OpenFolderAt(int at, const char* name, std::size_t keep) {
    for (int tries = 0;; ++tries) {
      const int fd = openat(at, name, kFolderFlags);
      if (fd >= 0 || !OutOfDescriptors(errno) || tries == kDescriptorRetries) return fd;
      if (!GiveBack(keep)) std::this_thread::sleep_for(kDescriptorWait);
    }
  }

  void Push(int fd, const struct stat& st, std::string_view name, std::int64_t cluster);
  // Whether (dev, ino) is a folder on the open chain: a hash over the chain, since a
  // linear search would make a deep tree quadratic.
  bool OnChain(dev_t dev, ino_t ino) const {
    if (!FOuter.empty() && std::binary_search(FOuter.begin(), FOuter.end(), TFolderKey{dev, ino}))
      return true;
    for (int i = FBuckets[Bucket(dev, ino)]; i >= 0; i = FLevels[i].nextInBucket)
      if (FLevels[i].dev == dev && FLevels[i].ino == ino) return true;
    return false;
  }
  std::size_t Bucket(dev_t dev, ino_t ino) const {
    const std::uint64_t h =
        (static_cast<std::uint64_t>(ino) ^ (static_cast<std::uint64_t>(dev) << 32)) *
        0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(h >> 32) & (FBuckets.size() - 1);
  }
  void Pop();
  bool Reopen(std::size_t depth);
  int OpenVerified(int at, const char* name, const TLevel& level);

  const TLocalFileSystemOptions FOptions;
  std::size_t FBudget;
  std::unique_ptr<char[]> FOwnScratch;
  TListingBuffer* const FBuffer;  // lent, when not FOwnScratch
  char* const FScratch;
  std::unique_ptr<char[]> FAhead;  // a listing read on for a part handed over
  // Levels are reused from one sibling to the next, so their buffers are too.
  std::vector<TLevel> FLevels;
  // Heads of the hash chains, by Bucket(); levels are pushed and popped in stack order, so
  // each chain runs from its deepest level up.
  std::vector<int> FBuckets = std::vector<int>(64, -1);
  std::size_t FDepth = 0;
  std::size_t FLowestOpen = 0;     // levels below it have given their descriptors back
  int FTopFd = -1;                 // the top folder, when it was handed over open
  std::vector<TFolderKey> FOuter;  // sorted
  // The innermost folder's path relative to the scanned folder ("" or "a/b/"), kept only
  // for an exclusion; each level's is a prefix of it.
  std::string FRel;
};

class TLocalSearch final : public TFolderSearch {
 public:
  // The top search owns its walk; the searches below it share it.
  TLocalSearch(TWalk* walk, std::size_t depth, std::unique_ptr<TWalk> owned = nullptr)
      : FWalk(walk), FDepth(depth), FOwned(std::move(owned)) {}
  ~TLocalSearch() override { FWalk->PopFrom(FDepth); }
  bool Next(TSearchRec& rec) override { return FWalk->Next(FDepth, rec); }
  std::uint64_t Device() const override { return FWalk->Device(FDepth); }
  std::int64_t ClusterSize() const override { return FWalk->ClusterSize(FDepth); }
  bool Failed() const override { return FWalk->Failed(FDepth); }
  std::unique_ptr<TFolderSearch> OpenChild() override { return FWalk->OpenChild(FDepth); }

 private:
  TWalk* FWalk;
  std::size_t FDepth;
  std::unique_ptr<TWalk> FOwned;
};

void TWalk::Push(int fd, const struct stat& st, std::string_view name, std::int64_t cluster) {
  // What may run out of memory comes first: a level not pushed leaves its descriptor here
  // to close, and the chain as it was.
  try {
    if (FLevels.size() <= FDepth) FLevels.resize(FDepth + 1);
    FLevels[FDepth].name.assign(name);
    if (FOptions.Exclude && FDepth > 0) {
      FRel.resize(FLevels[FDepth - 1].rel);
      FRel.append(name).push_back('/');
    }
    if (FDepth * 2 >= FBuckets.size()) {
      std::vector<int> buckets(FBuckets.size() * 2, -1);
      FBuckets.swap(buckets);
      for (std::size_t i = 0; i < FDepth; ++i) {
        int& head = FBuckets[Bucket(FLevels[i].dev, FLevels[i].ino)];
        FLevels[i].nextInBucket = head;
        head = static_cast<int>(i);
      }
    }
  } catch (...) {
    close(fd);
    throw;
  }
  TLevel& level = FLevels[FDepth];
  level.fd = fd;
  level.listed = level.done = level.failed = level.inScratch = level.hasEntry = false;
  level.more = level.handedOver = false;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  level.cluster = cluster;
  level.rel = FRel.size();
  level.entryExcluded = false;
  level.data = nullptr;
  level.pos = level.end = level.entryAt = 0;
  level.spill.clear();
  level.splits.clear();
  int& head = FBuckets[Bucket(level.dev, level.ino)];
  level.nextInBucket = head;
  head = static_cast<int>(FDepth);
  ++FDepth;
  while (FDepth - FLowestOpen > FBudget) Park(FLevels[FLowestOpen++]);
}

TLocalWalk::TChild TWalk::OpenChildAt(std::size_t depth) {
  using TChild = TLocalWalk::TChild;
  if (depth + 1 != FDepth) return TChild::Failed;
  TLevel& parent = FLevels[depth];
  if (!parent.hasEntry || parent.fd < 0) return TChild::Failed;
  if (parent.entryExcluded) return TChild::Excluded;
  Spill(parent);
  const char* name = reinterpret_cast<const dirent64*>(parent.data + parent.entryAt)->d_name;
  if (Fail(TFileOp::Open, name)) return TChild::Failed;
  const int fd = OpenFolderAt(parent.fd, name, depth);
  if (fd < 0) return TChild::Failed;
  struct stat st;
  // Whatever it was when it was listed, it must still be this folder.
  if (fstat(fd, &st) != 0 ||
      (parent.entryStatted && (st.st_dev != parent.entryDev || st.st_ino != parent.entryIno))) {
    close(fd);
    return TChild::Failed;
  }
  // A folder that is one of its own ancestors (a bind mount of one) is not descended.
  if (OnChain(st.st_dev, st.st_ino)) {
    close(fd);
    return TChild::Loop;
  }
  std::int64_t cluster = 0;
  if (st.st_dev != parent.dev) {
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0) {
      if (IsPseudoFileSystem(static_cast<long>(fs.f_type))) {
        close(fd);
        return TChild::KernelFiles;
      }
      cluster = ClusterOf(fs);
    }
  }
  const std::string_view childName(name);  // Push may move the levels
  Push(fd, st, childName, cluster);
  return TChild::Opened;
}

std::unique_ptr<TFolderSearch> TWalk::OpenChild(std::size_t depth) {
  switch (OpenChildAt(depth)) {
    case TLocalWalk::TChild::Failed:
      return nullptr;
    case TLocalWalk::TChild::Loop:
      return NewEmptySearch(TNotEntered::Loop);
    case TLocalWalk::TChild::KernelFiles:
      return NewEmptySearch(TNotEntered::KernelFiles);
    case TLocalWalk::TChild::Excluded:
      return NewEmptySearch(TNotEntered::Excluded);
    case TLocalWalk::TChild::Opened:
      break;
  }
  return std::make_unique<TLocalSearch>(this, depth + 1);
}

// Which entries to hand over: work this walk has not begun, in a piece worth a thread's
// while, so that no thread spends more time being handed its part than walking it. From
// the innermost level up (the work the scan reads next), or from the outermost down (the
// largest parts), the first level whose unread entries hold a folder or many files gives
// up to its `folders`-th folder or its first kPiece entries, files alone at most half of
// what it holds (a part handed on and on must not leave each walk a sliver). Only when no
// level has that much does the first with a few dozen files give them, unless they are a
// part handed over. This walk goes on after the part, and Step() says Split where it
// belongs. The innermost level keeps its next kLead entries: the scan may need them before
// the other thread is under way. A large folder whose listing is not read to its end reads
// on here when what it holds is too little to share, and gives all it holds, without a
// lead: it is shared out a listing call at a time, not a piece at a time.
bool TWalk::Donate(TLocalWalk::TDonation& out, TPart* tag, std::size_t folders, bool outermost) {
  constexpr std::size_t kLead = 48;
  constexpr std::size_t kSplitsAtMost = 64;
  constexpr std::size_t kPiece = 1024;      // entries in one part at most
  constexpr std::size_t kWorthFiles = 256;  // files without a folder: worth a part
  constexpr std::size_t kWorthAlone = 32;   // ... when no level has more
  struct TPiece {
    std::size_t depth, from, to;
  };
  TPiece chosen{0, 0, 0};
  bool have = false, fallback = false;
  // Levels below FLowestOpen have given their descriptors back: nothing to hand over.
  for (std::size_t i = FDepth; i-- > FLowestOpen;) {
    const std::size_t d = outermost ? FDepth - 1 - (i - FLowestOpen) : i;
    TLevel& level = FLevels[d];
    if (level.fd < 0 || level.done || level.splits.size() >= kSplitsAtMost) continue;
    std::size_t from = level.pos;
    // A large folder still being listed: this walk reads on for itself, so what it holds
    // goes whole, a listing call at a time, and it keeps no lead of its own: the others
    // look at the entries while it lists, which is the scan's longest chain here.
    const bool listing = level.more && !level.listed;
    if (d + 1 == FDepth && !listing) {
      for (std::size_t kept = 0; from < level.end && kept < kLead;) {
        const auto* entry = reinterpret_cast<const dirent64*>(level.data + from);
        kept += !IsDotOrDotDot(entry->d_name);
        from += entry->d_reclen;
      }
    }
    // After the parts already handed over from this level, so that they stay in order.
    if (!level.splits.empty()) from = std::max(from, level.splits.back().first);
    if (level.more && !level.listed && level.end - from < kScratchBytes / 2) {
      const std::size_t pos = level.pos;
      ReadOn(level);
      from -= pos - level.pos;  // the entries moved out of the scratch buffer
    }
    // Files alone: half of what the level holds, so that a part handed on again and again
    // does not leave each walk a sliver.
    const std::size_t half = listing ? level.end - from : (level.end - from) / 2;
    std::size_t entries = 0, to = from, found = 0;
    while (to < level.end && entries < kPiece && found < folders &&
           (to - from <= half || (found == 0 && entries < kWorthAlone))) {
      const auto* entry = reinterpret_cast<const dirent64*>(level.data + to);
      if (!IsDotOrDotDot(entry->d_name)) {
        ++entries;
        found += entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
      }
      to += entry->d_reclen;
    }
    if (found > 0 || entries >= kWorthFiles) {
      chosen = {d, from, to};
      have = true;
      break;
    }
    // Not from a part handed over: handed on in slivers, its files would cost more in
    // hand-overs than the walks they spare.
    if (!fallback && entries >= kWorthAlone && !level.handedOver) {
      chosen = {d, from, to};
      fallback = true;
    }
  }
  if (!have && !fallback) return false;
  TLevel& level = FLevels[chosen.depth];
  const std::size_t from = chosen.from, to = chosen.to;
  const int fd = fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  out.fd = fd;
  out.level = chosen.depth;
  out.name = level.name;
  out.relative.assign(FRel, 0, level.rel);
  out.outer = FOuter;
  for (std::size_t i = 0; i < chosen.depth; ++i)
    out.outer.emplace_back(FLevels[i].dev, FLevels[i].ino);
  out.dents.assign(level.data + from, level.data + to);
  // Out of this level's buffer (ours, the scratch or the spill): the rest moves down.
  char* base = level.inScratch ? FScratch : level.spill.data();
  std::memmove(base + from, base + to, level.end - to);
  level.end -= to - from;
  // The spill holds exactly the entries: more are appended to it as the listing goes on.
  if (!level.inScratch) level.spill.resize(level.end);
  level.splits.emplace_back(from, tag);
  return true;
}

void TWalk::Pop() {
  const std::size_t depth = FDepth - 1;
  TLevel& level = FLevels[depth];
  if (depth > 0 && FLevels[depth - 1].fd < 0 && !FLevels[depth - 1].done) {
    // Coming back up into a folder whose descriptor was given back: its ".." is one
    // openat away, and must be the folder that was left.
    TLevel& parent = FLevels[depth - 1];
    if (level.fd >= 0 && !Fail(TFileOp::Reopen, ".."))
      parent.fd = OpenVerified(level.fd, "..", parent);
    FLowestOpen = depth - 1;
  }
  if (level.fd >= 0) close(level.fd);
  level.fd = -1;
  level.hasEntry = false;
  FBuckets[Bucket(level.dev, level.ino)] = level.nextInBucket;
  FDepth = depth;
  FLowestOpen = std::min(FLowestOpen, FDepth);
}

int TWalk::OpenVerified(int at, const char* name, const TLevel& level) {
  // No level is given back here: the walk is in the middle of reopening its chain.
  const int fd = OpenFolderAt(at, name, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != level.dev || st.st_ino != level.ino) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reopens a folder down from its nearest open ancestor (from the top path when none is
// open), checking each folder on the way. Used when ".." did not lead back.
bool TWalk::Reopen(std::size_t depth) {
  std::size_t from = depth;
  while (from > 0 && FLevels[from - 1].fd < 0) --from;
  int at = -1;
  if (from == 0) {
    if (Fail(TFileOp::Reopen, FLevels[0].name)) return false;
    at = FTopFd >= 0 ? openat(FTopFd, ".", kFolderFlags)
                     : OpenFolderPath(FLevels[0].name, kFolderFlags & ~O_NOFOLLOW);
    if (at < 0) return false;
    struct stat st;
    if (fstat(at, &st) != 0 || st.st_dev != FLevels[0].dev || st.st_ino != FLevels[0].ino) {
      close(at);
      return false;
    }
  } else {
    at = FLevels[from - 1].fd;
  }
  // `at` is ours to close from here on unless it is an ancestor's own descriptor.
  bool ownAt = from == 0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i <= depth && at >= 0; ++i) {
    const int next = Fail(TFileOp::Reopen, FLevels[i].name)
                         ? -1
                         : OpenVerified(at, FLevels[i].name.c_str(), FLevels[i]);
    if (ownAt) close(at);
    at = next;
    ownAt = true;
  }
  if (at < 0) return false;
  FLevels[depth].fd = at;
  return true;
}

class TLocalFileSystem final : public TFileSystem {
 public:
  explicit TLocalFileSystem(TLocalFileSystemOptions options) : FOptions(std::move(options)) {}

  std::unique_ptr<TFolderSearch> FindFirst(const std::string& path) override {
    auto walk = std::make_unique<TWalk>(FOptions);
    switch (walk->Open(path)) {
      case TWalk::TOpened::Failed:
        return nullptr;
      case TWalk::TOpened::Empty:
        return NewEmptySearch(TNotEntered::KernelFiles);
      case TWalk::TOpened::Searchable:
        break;
    }
    TWalk* raw = walk.get();
    return std::make_unique<TLocalSearch>(raw, 0, std::move(walk));
  }

  void SetExclusion(std::shared_ptr<const TExclusion> exclusion) override {
    FOptions.Exclude = std::move(exclusion);
  }

 private:
  TLocalFileSystemOptions FOptions;
};

}  // namespace

std::unique_ptr<TFolderSearch> NewEmptySearch(TNotEntered why) {
  return std::make_unique<TEmptySearch>(why);
}

bool IsKernelPseudoFileSystem(long magic) {
  return IsPseudoFileSystem(magic);
}

std::int64_t ClusterOf(const struct statfs& fs) {
  const auto size = static_cast<std::int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  return size > 0 ? size : 0;
}

namespace {

class TWalkDriver final : public TLocalWalk {
 public:
  TWalkDriver(TLocalFileSystemOptions options, TListingBuffer* buffer)
      : FWalk(std::move(options), buffer) {}
  TWalk& Walk() { return FWalk; }
  std::size_t Depth() const override { return FWalk.Depth(); }
  TStep Step(TSearchRec& rec, TPart*& tag) override {
    return FWalk.Step(FWalk.Depth() - 1, rec, &tag);
  }
  std::uint64_t Device() const override { return FWalk.Device(FWalk.Depth() - 1); }
  std::int64_t ClusterSize() const override { return FWalk.ClusterSize(FWalk.Depth() - 1); }
  bool Failed() const override { return FWalk.Failed(FWalk.Depth() - 1); }
  TChild OpenChild() override { return FWalk.OpenChildAt(FWalk.Depth() - 1); }
  void Pop() override { FWalk.PopFrom(FWalk.Depth() - 1); }
  bool Donate(TDonation& out, TPart* tag, std::size_t folders, bool outermost) override {
    return FWalk.Donate(out, tag, folders, outermost);
  }

 private:
  TWalk FWalk;
};

}  // namespace

std::unique_ptr<TLocalWalk> NewLocalWalkAt(int fd, std::string_view name,
                                           const TLocalFileSystemOptions& options,
                                           std::vector<TFolderKey> outer, std::vector<char>* part,
                                           std::string_view relative, TListingBuffer* buffer) {
  std::unique_ptr<TWalkDriver> walk;
  try {
    walk = std::make_unique<TWalkDriver>(options, buffer);
  } catch (...) {
    close(fd);  // taken over in any case
    throw;
  }
  const bool opened =
      part ? walk->Walk().OpenRange(fd, name, std::move(outer), std::move(*part), relative)
           : walk->Walk().OpenAt(fd, name, std::move(outer), relative);
  if (!opened) return nullptr;
  return walk;
}

TListingBuffer::TListingBuffer() {
  void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  FData = static_cast<char*>(memory);
}

TListingBuffer::~TListingBuffer() {
  if (FOwned) munmap(FData, kBytes);
}

void TListingBuffer::GiveBack() {
  // Only after a large listing: a folder of a few hundred entries, read again and again,
  // would fault its pages back in each time.
  if (FFilled > kBytes / 2) Release();
  FFilled = 0;
}

void TListingBuffer::Release() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (FTouched > page) {
    const std::size_t end = std::min(kBytes, (FTouched + page - 1) / page * page);
    madvise(FData + page, end - page, MADV_DONTNEED);
  }
  FTouched = 0;
}

std::unique_ptr<TPartSearch> TFileSystem::BuildFirst(const std::string&, const TPartRequest&) {
  return nullptr;
}

std::unique_ptr<TFileSystem> NewLocalFileSystem(TLocalFileSystemOptions options) {
  return std::make_unique<TLocalFileSystem>(std::move(options));
}

std::unique_ptr<TFileSystem> NewLocalFileSystem() {
  return NewLocalFileSystem(TLocalFileSystemOptions{});
}
