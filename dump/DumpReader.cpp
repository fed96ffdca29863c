#include "DumpReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Compression.h"
#include "JsonReader.h"
#include "MessagePump.h"
#include "Pace.h"
#include "TreeBuilder.h"

namespace {

// Follows the JSON strings of the input as it is read, so that the input ends right before
// the byte that makes one longer than kMaxDumpString: the parser never holds more of it.
// Where the input is not JSON, the parser has stopped before.
class TStringWatch {
 public:
  // How many of the `n` bytes at `data` may be parsed: all, or those before that byte.
  std::size_t Allowed(const char* data, std::size_t n) {
    std::size_t at = 0;
#ifdef __SSE2__
    // Most blocks of 64 bytes hold no backslash: their quotes alone open and close the
    // strings, found all at once rather than by a search each (a dump's strings are short).
    const __m128i quote16 = _mm_set1_epi8('"');
    const __m128i backslash16 = _mm_set1_epi8('\\');
    // Bit k set where byte k of the 16 equals each of `c`'s.
    const auto matches = [](__m128i bytes, __m128i c) {
      return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c)))};
    };
    for (; at + 64 <= n; at += 64) {
      std::uint64_t quotes = 0, backslashes = 0;
      for (unsigned k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * k));
        quotes |= matches(bytes, quote16) << (16 * k);
        backslashes |= matches(bytes, backslash16) << (16 * k);
      }
      if (backslashes != 0 || FEscaped) {
        for (std::size_t k = at; k < at + 64; ++k)
          if (!Take(data[k])) return k;
        continue;
      }
      // The string read, from `from` on in this block.
      std::size_t from = at;
      for (; quotes != 0; quotes &= quotes - 1) {
        const std::size_t quote = at + static_cast<std::size_t>(std::countr_zero(quotes));
        if (FInString) {
          if (FLength + (quote - from) > kMaxDumpString) return from + (kMaxDumpString - FLength);
          FInString = false;
        } else {
          FInString = true;
          FLength = 0;
          from = quote + 1;
        }
      }
      if (FInString) {
        if (FLength + (at + 64 - from) > kMaxDumpString) return from + (kMaxDumpString - FLength);
        FLength += at + 64 - from;
      }
    }
#endif
    for (; at < n; ++at)
      if (!Take(data[at])) return at;
    return n;
  }

 private:
  // One byte; false when it makes a string too long.
  bool Take(char c) {
    if (!FInString) {
      if (c == '"') {
        FInString = true;
        FLength = 0;
      }
      return true;
    }
    if (FEscaped) {
      FEscaped = false;
    } else if (c == '\\') {
      FEscaped = true;
    } else if (c == '"') {
      FInString = false;
      return true;
    }
    return ++FLength <= kMaxDumpString;
  }

  bool FInString = false;
  bool FEscaped = false;    // the byte before was the backslash of an escape
  std::size_t FLength = 0;  // of the string read so far
};

// Reads a descriptor ahead of the parser, on a thread of its own, into a few buffers: the
// copy out of the kernel is not the parser's. Once `cancelFd` is readable, the input ends;
// the destructor makes it so too.
class TReadAhead {
 public:
  static constexpr std::size_t kSize = 256 * 1024;
  struct TChunk {
    std::unique_ptr<char[]> data{new char[kSize + 1]};
    std::size_t size = 0;  // the bytes read; a NUL follows them
  };

  // Throws std::system_error when the thread cannot start.
  TReadAhead(int fd, int cancelFd)
      : FFd(fd),
        FCancelFd(cancelFd),
        FSource([this](char* buffer, std::size_t n) { return RawRead(buffer, n); }) {
    for (TChunk& chunk : FChunks) FFree.push_back(&chunk);
    FThread = std::thread([this] { Run(); });
  }
  ~TReadAhead() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
      FChanged.notify_all();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(FCancelFd, &one, sizeof one);
    FThread.join();
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Gives back `done` (nil at first) and returns the next chunk read, nil at the end.
  // Calls `beforeWait` first when nothing is read yet.
  TChunk* Next(TChunk* done, const std::function<void()>& beforeWait) {
    std::unique_lock lock(FMutex);
    if (done) {
      FFree.push_back(done);
      FChanged.notify_all();
    }
    if (FFilled.empty() && !FDone && beforeWait) {
      lock.unlock();
      beforeWait();
      lock.lock();
    }
    FChanged.wait(lock, [this] { return !FFilled.empty() || FDone; });
    if (FFilled.empty()) return nullptr;
    TChunk* const chunk = FFilled.front();
    FFilled.pop_front();
    return chunk;
  }
  // The errno of a read that failed, else 0.
  int Error() {
    std::lock_guard lock(FMutex);
    return FError;
  }
  // What is wrong with a compressed stream, else empty.
  std::string Reason() {
    std::lock_guard lock(FMutex);
    return FReason;
  }
  // The input was ended at a string longer than kMaxDumpString.
  bool LongString() {
    std::lock_guard lock(FMutex);
    return FLongString;
  }

 private:
  // A read waits only for input that poll has seen, so the cancel always wakes it; a
  // cancel reads as the end of the input.
  ssize_t RawRead(char* buffer, std::size_t size) {
    pollfd fds[2] = {{FFd, POLLIN, 0}, {FCancelFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (fds[1].revents != 0) return 0;
    ssize_t n;
    do {
      n = read(FFd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void Run() {
    for (;;) {
      TChunk* chunk;
      {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [this] { return !FFree.empty() || FStop; });
        if (FStop) return;
        chunk = FFree.back();
        FFree.pop_back();
      }
      const ssize_t n = FSource.Read(chunk->data.get(), kSize);
      const std::size_t allowed =
          n > 0 ? FStrings.Allowed(chunk->data.get(), static_cast<std::size_t>(n)) : 0;
      std::lock_guard lock(FMutex);
      if (n <= 0) {
        if (n < 0) {
          FError = FSource.Error();
          FReason = FSource.Reason();
        }
        FDone = true;
        FChanged.notify_all();
        return;
      }
      chunk->size = allowed;
      chunk->data[chunk->size] = '\0';
      FFilled.push_back(chunk);
      if (allowed < static_cast<std::size_t>(n)) {
        FLongString = true;
        FDone = true;
      }
      FChanged.notify_all();
      if (FDone) return;
    }
  }

  const int FFd;
  const int FCancelFd;
  TChunk FChunks[3];
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TChunk*> FFree;   // chunks the reader may fill
  std::deque<TChunk*> FFilled;  // chunks read, in order
  bool FDone = false;           // the input has ended (or reading failed)
  bool FStop = false;
  int FError = 0;
  std::string FReason;
  bool FLongString = false;
  TStringWatch FStrings;  // the reading thread's alone
  TDumpSource FSource;    // read on FThread only
  std::thread FThread;
};

// The chunks read ahead, as the JSON reader takes them; before it waits for input, it
// calls `beforeWait`.
class TChunkSource {
 public:
  TChunkSource(int fd, int cancelFd, std::function<void()> beforeWait)
      : FAhead(fd, cancelFd), FBeforeWait(std::move(beforeWait)) {}
  bool Next(const char*& begin, const char*& end) {
    // A chunk may be empty: the input was ended at its first byte.
    do {
      FChunk = FAhead.Next(FChunk, FBeforeWait);
    } while (FChunk && FChunk->size == 0);
    if (!FChunk) return false;
    begin = FChunk->data.get();
    end = begin + FChunk->size;
    return true;
  }
  int Error() { return FAhead.Error(); }
  std::string Reason() { return FAhead.Reason(); }
  bool LongString() { return FAhead.LongString(); }

 private:
  TReadAhead FAhead;
  std::function<void()> FBeforeWait;
  TReadAhead::TChunk* FChunk = nullptr;  // the chunk being parsed
};

// A scalar JSON value, as the handler sees it.
struct TValue {
  enum Kind : std::uint8_t { Null, Bool, Whole, Negative, Fraction, Text };
  explicit TValue(Kind k, std::uint64_t w = 0, std::string_view t = {})
      : kind(k), whole(w), text(t) {}
  Kind kind;
  std::uint64_t whole;    // Whole; Bool: 0 or 1
  std::string_view text;  // Text
};

enum class TField : std::uint8_t {
  Other,
  Name,
  Asize,
  Dsize,
  Dev,
  Ino,
  Nlink,
  Hlnkc,
  Excluded,
  ProgName,
  Timestamp,
  ClusterSize,
};

// The tree's entries as the parsing thread hands them to the building one, packed (the
// hand-over between the threads costs by the byte): a kind byte; for the root, a folder
// and a file the name's length (32 bits), its bytes and a NUL (the names read hold none); for a
// file then its nominal and allocated sizes; for a folder its lines and their text's bytes (two
// 32-bit words, 0 and 0 when not known: a folder that ends in the batch it begins in has them
// filled in at its end, so that its list is made at its size once). The end of a folder is
// the kind byte alone. An entry left out by a pattern is a folder or a file of a kind of
// its own.
enum TEvent : char {
  kRoot = 'R',
  kFolder = 'D',
  kFile = 'F',
  kUp = 'U',
  kExcludedFolder = 'd',
  kExcludedFile = 'f'
};
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr std::size_t kBatchesAhead = 4;
// The kind byte and the name's length, so that the name need not be measured again.
constexpr std::size_t kEventHead = 1 + sizeof(std::uint32_t);
// The NUL and a file's two sizes, 7 bits a byte: most take 2-4 bytes, not 8.
constexpr std::size_t kFileTail = 1 + 2 * 10;
// A folder's lines and bytes.
constexpr std::size_t kFolderCounts = 2 * sizeof(std::uint32_t);
static_assert(1 + kFolderCounts <= kFileTail);

// A buffer of events; kept for reuse once read, so that batches cost no allocation (and
// no fresh pages) each.
struct TBatch {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Batches of events from one producer to one consumer; at most kBatchesAhead wait.
class TEventQueue {
 public:
  // Blocks while the queue is full; false once the consumer has cancelled.
  bool Push(TBatch&& batch) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return FBatches.size() < kBatchesAhead || FCancelled; });
    if (FCancelled) return false;
    FBatches.push_back(std::move(batch));
    FChanged.notify_all();
    return true;
  }
  // A batch read before, or a new one of `capacity` bytes.
  TBatch Spare(std::size_t capacity) {
    {
      std::lock_guard lock(FMutex);
      if (!FSpares.empty()) {
        TBatch batch = std::move(FSpares.back());
        FSpares.pop_back();
        batch.size = 0;
        return batch;
      }
    }
    TBatch batch;
    batch.data.reset(new char[capacity]);
    batch.capacity = capacity;
    return batch;
  }
  // The consumer has read `batch`.
  void GiveBack(TBatch&& batch) {
    std::lock_guard lock(FMutex);
    if (batch.data && FSpares.size() < kBatchesAhead) FSpares.push_back(std::move(batch));
  }
  // The producer has no more.
  void Close() {
    std::lock_guard lock(FMutex);
    FClosed = true;
    FChanged.notify_all();
  }
  void Cancel() {
    std::lock_guard lock(FMutex);
    FCancelled = true;
    FBatches.clear();
    FChanged.notify_all();
  }

  enum class TPop { Batch, Waiting, End };
  TPop Pop(TBatch& batch, std::chrono::milliseconds wait) {
    std::unique_lock lock(FMutex);
    if (!FChanged.wait_for(lock, wait, [this] { return !FBatches.empty() || FClosed; }))
      return TPop::Waiting;
    if (FBatches.empty()) return TPop::End;
    batch = std::move(FBatches.front());
    FBatches.pop_front();
    FChanged.notify_all();
    return TPop::Batch;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TBatch> FBatches;
  std::vector<TBatch> FSpares;
  bool FClosed = false;
  bool FCancelled = false;
};

// Reads the parser's events into entries and hands them on in batches. Each JSON level
// open is one TLevel. An entry's name goes straight into the batch, after room for the
// event's head; the event counts once the entry has ended well.
class TDumpHandler {
 public:
  TDumpHandler(TEventQueue& queue, const std::atomic<bool>& cancel)
      : FQueue(queue), FCancel(cancel), FBatch(queue.Spare(kBatchBytes + kSlack)) {
    FLevels.reserve(64);
  }

  bool Null() { return Scalar(TValue(TValue::Null)); }
  bool Bool(bool b) { return Scalar(TValue(TValue::Bool, b ? 1u : 0u)); }
  bool Int(int i) { return Signed(i); }
  bool Uint(unsigned u) { return Whole(u); }
  bool Int64(std::int64_t i) { return Signed(i); }
  bool Uint64(std::uint64_t u) { return Whole(u); }
  bool Double(double) { return Scalar(TValue(TValue::Fraction)); }
  bool String(const char* s, std::size_t n, bool copy) {
    if (FKey == TField::Name && FTop == TKind::Info) return Name(s, n, copy);
    return Scalar(TValue(TValue::Text, 0, std::string_view(s, n)));
  }
  bool Key(const char* s, std::size_t n, bool) {
    FKey = FTop == TKind::Info       ? InfoField(std::string_view(s, n))
           : FTop == TKind::Metadata ? MetadataField(std::string_view(s, n))
                                     : TField::Other;
    return true;
  }
  bool StartObject() { return Open(false); }
  bool EndObject(std::size_t) { return Close(); }
  bool StartArray() { return Open(true); }
  bool EndArray(std::size_t) { return Close(); }

  // The metadata's timestamp, if it holds one that is a time.
  std::optional<std::int64_t> Timestamp() const { return FTimestamp; }
  // Why the handler refused to go on; empty after a stop.
  const std::string& Reason() const { return FReason; }
  bool Stopped() const { return FStopped; }
  // Hands on the events complete so far; the entry being read moves to the next batch.
  void Flush() {
    if (FBatch.size == 0) return;
    const std::size_t partial = FEntry.nameLength == 0 ? 0 : kEventHead + FEntry.nameLength;
    TBatch next = FQueue.Spare(std::max(kBatchBytes + kSlack, partial + kFileTail + 1));
    if (next.capacity < partial + kFileTail + 1) next = TBatch{};
    if (!next.data) {
      next.capacity = partial + kFileTail + 1;
      next.data.reset(new char[next.capacity]);
    }
    std::memcpy(next.data.get(), FBatch.data.get() + FBatch.size, partial);
    if (!FQueue.Push(std::move(FBatch))) FStopped = true;
    FBatch = std::move(next);
    ++FBatchSerial;
  }

 private:
  // Room past kBatchBytes, so that an event seldom needs the batch to grow.
  static constexpr std::size_t kSlack = 64 * 1024;

  enum class TKind : std::uint8_t { Top, Metadata, Folder, Info, Skip };
  struct TLevel {
    TKind kind;
    bool folderInfo;      // Info: the info object of a folder
    std::uint32_t count;  // Top, Folder: elements seen so far
  };
  struct TEntry {
    bool hasName = false, hasAsize = false, hasDsize = false, hasDev = false, hasIno = false;
    bool linked = false;
    bool excluded = false;  // "excluded":"pattern"
    // The name was decoded (or read across chunks), so it may hold a NUL; a name read
    // where it lies holds no byte below 0x20.
    bool decodedName = false;
    std::uint32_t nameLength = 0;  // the name's bytes follow the event's head in the batch
    TSize asize = 0, dsize = 0;
    std::uint64_t dev = 0, ino = 0;
  };

  // Of a key of the word's length: compared in a load or two of its own width, not by a
  // call (nor through a word assembled on the stack, which the load after it waits for).
  template <std::size_t N>
  static bool Is(std::string_view key, const char (&word)[N]) {
    static_assert(N - 1 <= sizeof(std::uint64_t));
    return std::memcmp(key.data(), word, N - 1) == 0;
  }
  static TField InfoField(std::string_view key) {
    switch (key.size()) {
      case 3:
        if (Is(key, "dev")) return TField::Dev;
        if (Is(key, "ino")) return TField::Ino;
        break;
      case 4:
        if (Is(key, "name")) return TField::Name;
        break;
      case 5:
        if (Is(key, "asize")) return TField::Asize;
        if (Is(key, "dsize")) return TField::Dsize;
        if (Is(key, "nlink")) return TField::Nlink;
        if (Is(key, "hlnkc")) return TField::Hlnkc;
        break;
      case 8:
        if (Is(key, "excluded")) return TField::Excluded;
        break;
      default:
        break;
    }
    return TField::Other;
  }
  static TField MetadataField(std::string_view key) {
    if (key == "progname") return TField::ProgName;
    if (key == "timestamp") return TField::Timestamp;
    if (key == "trellan_cluster_size") return TField::ClusterSize;
    return TField::Other;
  }

  bool Fail(std::string reason) {
    FReason = std::move(reason);
    return false;
  }
  bool Signed(std::int64_t i) {
    // RapidJSON hands over non-negative numbers as unsigned; "-0" is still zero.
    if (i == 0) return Whole(0);
    return Scalar(TValue(TValue::Negative));
  }
  // The sizes of an entry, the common case, without the general path.
  bool Whole(std::uint64_t u) {
    if (FTop == TKind::Info && u <= std::uint64_t(std::numeric_limits<TSize>::max())) {
      if (FKey == TField::Asize) {
        FEntry.hasAsize = true;
        FEntry.asize = static_cast<TSize>(u);
        return true;
      }
      if (FKey == TField::Dsize) {
        FEntry.hasDsize = true;
        FEntry.dsize = static_cast<TSize>(u);
        return true;
      }
    }
    return Scalar(TValue(TValue::Whole, u));
  }
  bool Name(const char* s, std::size_t n, bool decoded);
  bool Scalar(const TValue& value);
  bool Open(bool array);
  bool Close();
  bool Field(const TValue& value);
  bool Size(const TValue& value, const char* field, TSize& size);
  bool EndEntry(bool folderInfo);
  bool EndFolder();
  void Push(TKind kind, bool folderInfo) {
    FLevels.push_back({kind, folderInfo, 0});
    FTop = kind;
  }
  // Makes room for `n` more bytes after the batch's events and the entry being read.
  char* Room(std::size_t n) {
    const std::size_t used = FBatch.size + kEventHead + FEntry.nameLength;
    if (used + n > FBatch.capacity) Grow(used + n);
    return FBatch.data.get() + used;
  }
  void Grow(std::size_t needed);
  static void Put(char*& at, TSize size) {
    auto value = static_cast<std::uint64_t>(size);
    for (; value >= 0x80; value >>= 7) *at++ = static_cast<char>(value | 0x80);
    *at++ = static_cast<char>(value);
  }
  // Completes the event that begins at the batch's end and ends before `end`.
  bool Commit(TEvent kind, const char* end) {
    char* head = FBatch.data.get() + FBatch.size;
    head[0] = kind;
    std::memcpy(head + 1, &FEntry.nameLength, sizeof FEntry.nameLength);
    FBatch.size = static_cast<std::size_t>(end - FBatch.data.get());
    // The name is the batch's now: no entry is being read for Flush to carry over.
    FEntry.nameLength = 0;
    return Hand();
  }
  bool Hand() {
    if (FBatch.size < FBatchLimit) return true;
    if (!FQueue.Push(std::move(FBatch))) {
      FStopped = true;
      return false;
    }
    FBatch = FQueue.Spare(kBatchBytes + kSlack);
    ++FBatchSerial;
    FBatchLimit = std::min(2 * FBatchLimit, kBatchBytes);
    return true;
  }

  TEventQueue& FQueue;
  const std::atomic<bool>& FCancel;
  TBatch FBatch;
  // The first batches are handed on smaller, so that the tree is begun sooner.
  std::size_t FBatchLimit = kBatchBytes / 16;
  bool FRootRead = false;
  std::vector<TLevel> FLevels;
  TKind FTop = TKind::Skip;     // the kind of FLevels.back(), for the calls that only look
  TField FKey = TField::Other;  // the member whose value comes next
  TEntry FEntry;
  // Each open folder, from the root down.
  struct TOpenFolder {
    std::uint64_t dev;
    std::uint64_t batch;  // the serial of the batch its event is in
    std::size_t counts;   // where in that batch its event's counts are
    std::uint64_t lines;  // its lines so far, ".." aside
    std::uint64_t bytes;  // and their text's bytes
  };
  std::vector<TOpenFolder> FFolders;
  std::uint64_t FBatchSerial = 0;  // of FBatch
  TLinkedFiles FLinks;
  bool FFromGdu = false;
  std::optional<std::int64_t> FTimestamp;
  bool FStopped = false;
  std::string FReason;
};

void TDumpHandler::Grow(std::size_t needed) {
  const std::size_t capacity = std::max(needed, 2 * FBatch.capacity);
  std::unique_ptr<char[]> data(new char[capacity]);
  std::memcpy(data.get(), FBatch.data.get(), FBatch.size + kEventHead + FEntry.nameLength);
  FBatch.data = std::move(data);
  FBatch.capacity = capacity;
}

bool TDumpHandler::Name(const char* s, std::size_t n, bool decoded) {
  // A later "name" of the same entry takes the place of the earlier one.
  FEntry.nameLength = 0;
  FEntry.hasName = true;
  FEntry.decodedName = decoded;
  // Room for the name, and for what the entry's event adds to it: the root's "/", the
  // NUL and a file's sizes.
  std::memcpy(Room(n + kFileTail + 1), s, n);
  FEntry.nameLength = static_cast<std::uint32_t>(n);
  return true;
}

bool TDumpHandler::Scalar(const TValue& value) {
  if (FLevels.empty()) return Fail("not an ncdu dump: the top value is not an array");
  TLevel& level = FLevels.back();
  switch (level.kind) {
    case TKind::Top:
      switch (level.count++) {
        case 0:
          if (value.kind != TValue::Whole || value.whole != 1)
            return Fail("not an ncdu dump of major version 1");
          return true;
        case 1:
          if (value.kind != TValue::Whole) return Fail("the minor version is not a number");
          return true;
        case 2:
          return Fail("the metadata is not an object");
        case 3:
          return Fail("the root is not a folder");
        default:
          return true;  // later additions to the format
      }
    case TKind::Metadata:
      if (FKey == TField::ProgName && value.kind == TValue::Text) {
        FFromGdu = value.text == "gdu";
      } else if (FKey == TField::Timestamp && value.kind == TValue::Whole &&
                 value.whole <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        FTimestamp = static_cast<std::int64_t>(value.whole);
      } else if (FKey == TField::ClusterSize) {
        // Our export's own: every file there carries its dsize, so it is only checked.
        if (value.kind != TValue::Whole || value.whole == 0 ||
            value.whole > std::uint64_t(std::numeric_limits<TSize>::max()))
          return Fail("trellan_cluster_size is not a positive integer");
      }
      return true;
    case TKind::Folder:
      if (level.count == 0) return Fail("a folder does not begin with its info object");
      return Fail("a folder entry is neither a folder nor a file");
    case TKind::Info:
      return Field(value);
    case TKind::Skip:
      return true;
  }
  return true;
}

bool TDumpHandler::Size(const TValue& value, const char* field, TSize& size) {
  switch (value.kind) {
    case TValue::Whole:
      if (value.whole > std::uint64_t(std::numeric_limits<TSize>::max()))
        return Fail(std::string(field) + " is too large");
      size = static_cast<TSize>(value.whole);
      return true;
    case TValue::Negative:
      return Fail(std::string(field) + " is negative");
    case TValue::Fraction:
      return Fail(std::string(field) + " is not an integer");
    default:
      return Fail(std::string(field) + " is not a number");
  }
}

bool TDumpHandler::Field(const TValue& value) {
  TEntry& entry = FEntry;
  switch (FKey) {
    case TField::Name:
      // A string name comes by String.
      return Fail("name is not a string");
    case TField::Asize:
      entry.hasAsize = true;
      return Size(value, "asize", entry.asize);
    case TField::Dsize:
      entry.hasDsize = true;
      return Size(value, "dsize", entry.dsize);
    case TField::Dev:
    case TField::Ino:
      if (value.kind != TValue::Whole) {
        return Fail(FKey == TField::Dev ? "dev is not a non-negative integer"
                                        : "ino is not a non-negative integer");
      }
      if (FKey == TField::Dev) {
        entry.dev = value.whole;
        entry.hasDev = true;
      } else {
        entry.ino = value.whole;
        entry.hasIno = true;
      }
      return true;
    case TField::Nlink:
      if (value.kind != TValue::Whole) return Fail("nlink is not a non-negative integer");
      if (value.whole > 1) entry.linked = true;
      return true;
    case TField::Hlnkc:
      if (value.kind != TValue::Bool) return Fail("hlnkc is not true or false");
      if (value.whole) entry.linked = true;
      return true;
    case TField::Excluded:
      // The other reasons (another file system, a kernel one) leave the entry as it is.
      entry.excluded = value.kind == TValue::Text && value.text == "pattern";
      return true;
    default:
      return true;  // fields the tree has no use for
  }
}

bool TDumpHandler::Open(bool array) {
  if (FLevels.size() >= kMaxDumpNesting)
    return Fail("nested deeper than " + std::to_string(kMaxDumpNesting) + " levels");
  if (FLevels.empty()) {
    if (!array) return Fail("not an ncdu dump: the top value is not an array");
    Push(TKind::Top, false);
    return true;
  }
  TLevel& level = FLevels.back();
  TKind kind = TKind::Skip;
  bool folderInfo = false;
  switch (level.kind) {
    case TKind::Top:
      switch (level.count++) {
        case 0:
        case 1:
          return Fail("not an ncdu dump of major version 1");
        case 2:
          if (array) return Fail("the metadata is not an object");
          kind = TKind::Metadata;
          break;
        case 3:
          if (!array) return Fail("the root is not a folder");
          kind = TKind::Folder;
          break;
        default:
          break;
      }
      break;
    case TKind::Folder:
      if (FCancel.load(std::memory_order_relaxed)) {
        FStopped = true;
        return false;
      }
      if (level.count == 0) {
        if (array) return Fail("a folder does not begin with its info object");
        folderInfo = true;
      }
      ++level.count;
      if (array) {
        kind = TKind::Folder;
      } else {
        kind = TKind::Info;
        FEntry = TEntry{};
      }
      break;
    default:
      break;  // values inside metadata or an info object are not read
  }
  Push(kind, folderInfo);
  return true;
}

bool TDumpHandler::Close() {
  const TLevel level = FLevels.back();
  FLevels.pop_back();
  FTop = FLevels.empty() ? TKind::Skip : FLevels.back().kind;
  switch (level.kind) {
    case TKind::Top:
      if (level.count < 4) return Fail("the dump ends before its root folder");
      return true;
    case TKind::Info:
      return EndEntry(level.folderInfo);
    case TKind::Folder:
      if (level.count == 0) return Fail("a folder without its info object");
      return EndFolder();
    default:
      return true;
  }
}

bool TDumpHandler::EndFolder() {
  const TOpenFolder folder = FFolders.back();
  FFolders.pop_back();
  // The root's end needs no event: the end of the events is that.
  if (FFolders.empty()) return true;
  if (folder.batch == FBatchSerial && folder.lines <= UINT32_MAX && folder.bytes <= UINT32_MAX) {
    const std::uint32_t counts[2] = {static_cast<std::uint32_t>(folder.lines),
                                     static_cast<std::uint32_t>(folder.bytes)};
    std::memcpy(FBatch.data.get() + folder.counts, counts, sizeof counts);
  }
  FEntry.nameLength = 0;
  Room(0);
  FBatch.data[FBatch.size++] = kUp;
  return Hand();
}

// `mayHoldNul`: false for a name known to hold no control byte, which needs only its
// slashes looked for.
bool IsFileName(std::string_view name, bool mayHoldNul = true) {
  if (name.empty() || name == "." || name == "..") return false;
  // One pass for both bytes, a word at a time (a byte is found as a word's zero is); the
  // last word ends at the name's end, over bytes already looked at.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto holds = [mayHoldNul](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t slash = word ^ (kOnes * '/');
    const std::uint64_t nul = mayHoldNul ? (word - kOnes) & ~word : 0;
    return ((nul | ((slash - kOnes) & ~slash)) & kHighs) != 0;
  };
  const std::size_t n = name.size();
  if (n < 8) {
    for (const char c : name)
      if (c == '/' || c == '\0') return false;
    return true;
  }
  for (std::size_t at = 0; at + 8 < n; at += 8)
    if (holds(name.data() + at)) return false;
  return !holds(name.data() + n - 8);
}

bool TDumpHandler::EndEntry(bool folderInfo) {
  TEntry& entry = FEntry;
  if (!entry.hasName) return Fail("an entry has no name");
  char* const name = FBatch.data.get() + FBatch.size + kEventHead;
  const std::string_view text(name, entry.nameLength);
  if (!FRootRead) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
      return Fail("the root's name is not a path");
    FRootRead = true;
    FFolders.push_back({entry.dev, 0, 0, 0, 0});
    // Name left room for the "/".
    if (text.back() != '/') name[entry.nameLength++] = '/';
    name[entry.nameLength] = '\0';
    return Commit(kRoot, name + entry.nameLength + 1);
  }
  if (!IsFileName(text, entry.decodedName)) return Fail("a name is not a file name");
  TOpenFolder& in = FFolders.back();
  ++in.lines;
  in.bytes += entry.nameLength;
  if (folderInfo) {
    ++in.bytes;  // the line's "/"
    char* const counts = name + entry.nameLength + 1;
    name[entry.nameLength] = '\0';
    std::memset(counts, 0, kFolderCounts);
    FFolders.push_back({entry.hasDev ? entry.dev : in.dev, FBatchSerial,
                        static_cast<std::size_t>(counts - FBatch.data.get()), 0, 0});
    return Commit(entry.excluded ? kExcludedFolder : kFolder, counts + kFolderCounts);
  }
  const TSize nominal = entry.asize;
  // ncdu and gdu leave out a dsize of 0 (an empty or sparse file), and read it so.
  TSize allocated = entry.dsize;
  TSize used = nominal;
  if (entry.linked) {
    // gdu marks only the names after the first of a file's links, and the first name
    // carries no inode; every name it marks is a later one.
    bool later = FFromGdu;
    if (entry.hasIno) {
      if (!FLinks.Insert(entry.hasDev ? entry.dev : in.dev, entry.ino)) later = true;
    }
    if (later) used = allocated = 0;
  }
  if (entry.excluded) used = allocated = 0;  // listed, not counted
  // Name left room for the sizes.
  char* at = name + entry.nameLength;
  *at++ = '\0';
  Put(at, used);
  Put(at, allocated);
  return Commit(entry.excluded ? kExcludedFile : kFile, at);
}

// What the parsing thread found.
struct TParsed {
  TDumpStatus status = TDumpStatus::Read;
  std::uint64_t offset = 0;
  std::string reason;
  std::exception_ptr exception;
  std::optional<std::int64_t> timestamp;
};

void Parse(int fd, int cancelFd, TEventQueue& queue, const std::atomic<bool>& cancel,
           TParsed& out) {
  try {
    TDumpHandler handler(queue, cancel);
    // What has been read is handed on before the input may keep the parser waiting.
    std::optional<TChunkSource> input;
    try {
      input.emplace(fd, cancelFd, [&handler] { handler.Flush(); });
    } catch (const std::system_error& error) {
      out.status = TDumpStatus::Failed;
      out.reason = std::string("cannot start reading: ") + error.what();
      queue.Close();
      return;
    }
    TChunkSource& source = *input;
    // Iterative: the depth of the dump costs heap, not stack. Strings are not checked for
    // UTF-8: names are the bytes the file system gave, as ncdu writes them.
    TJsonReader<TChunkSource, TDumpHandler> reader(source, handler);
    const bool parsed = reader.Parse();
    handler.Flush();
    out.timestamp = handler.Timestamp();
    // The reader takes a NUL byte for the end of the input.
    const bool nul = !reader.AtEnd() && reader.Peek() == '\0';
    const std::string sourceReason = source.Reason();
    if (handler.Stopped()) {
      out.status = TDumpStatus::Stopped;
    } else if (!sourceReason.empty() && (parsed || reader.AtEnd())) {
      // A broken compressed stream, where the text read from it stopped. (Text that is
      // already wrong before that point is the fault the parser names below: whichever
      // thread got there first, the first fault in the text is the one reported.)
      out.status = TDumpStatus::Failed;
      out.offset = reader.Tell();
      out.reason = sourceReason;
    } else if (parsed && nul) {
      out.status = TDumpStatus::Failed;
      out.offset = reader.Tell();
      out.reason = "not JSON: a NUL byte";
    } else if (!parsed) {
      out.status = TDumpStatus::Failed;
      out.offset = reader.ErrorOffset();
      if (reader.Error() == TJsonError::Termination && !handler.Reason().empty()) {
        out.reason = handler.Reason();
      } else if (source.Error() != 0) {
        out.reason = std::strerror(source.Error());
      } else if (source.LongString() && reader.AtEnd()) {
        // The input ends inside the string, maybe inside an escape the parser names by its
        // start: the fault is where the string goes over.
        out.offset = reader.Tell();
        out.reason = "a string is longer than " + std::to_string(kMaxDumpString) + " bytes";
      } else if (nul && out.offset == reader.Tell()) {
        out.reason = "not JSON: a NUL byte";
      } else if (reader.AtEnd() && out.offset == reader.Tell()) {
        out.reason = out.offset == 0 ? "empty, not a dump" : "truncated: the dump ends early";
      } else {
        out.reason = std::string("not JSON: ") + JsonErrorText(reader.Error());
      }
    }
  } catch (...) {
    out.exception = std::current_exception();
  }
  queue.Close();
}

TSize TakeSize(const char*& at) {
  std::uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= std::uint64_t(byte & 0x7F) << shift;
    if (byte < 0x80) return static_cast<TSize>(value);
  }
}

}  // namespace

// The dump is parsed on a thread of its own while this one builds the tree, reports
// progress and pumps messages, also while it waits for a slow input.
namespace {

// A stop asked for by the thread that pumps (a plain flag) or by another one.
struct TStopRequest {
  const bool* plain = nullptr;
  const std::atomic<bool>* shared = nullptr;
  bool operator()() const { return plain ? *plain : shared->load(std::memory_order_relaxed); }
};

TDumpResult ReadDumpWith(int fd, TDirectoryList& root, TStopRequest StopFlag,
                         TScanProgressProc Progress, bool pump) {
  TEventQueue queue;
  std::atomic<bool> cancel{false};
  // Wakes the parser from a read that waits for input that may never come.
  const int cancelFd = eventfd(0, EFD_CLOEXEC);
  if (cancelFd < 0) {
    TDumpResult result;
    result.Status = TDumpStatus::Failed;
    result.Reason = std::string("cannot start reading: ") + std::strerror(errno);
    return result;
  }
  TParsed parsed;
  std::thread parser;
  try {
    parser = std::thread(Parse, fd, cancelFd, std::ref(queue), std::cref(cancel), std::ref(parsed));
  } catch (const std::system_error& error) {
    close(cancelFd);
    TDumpResult result;
    result.Status = TDumpStatus::Failed;
    result.Reason = std::string("cannot start reading: ") + error.what();
    return result;
  }
  const auto stopParser = [&] {
    cancel = true;
    queue.Cancel();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(cancelFd, &one, sizeof one);
  };
  // However this ends, the parser is stopped and joined before its state goes.
  struct TJoin {
    std::thread& thread;
    const std::function<void()> stop;
    const int fd;
    ~TJoin() {
      if (thread.joinable()) {
        stop();
        thread.join();
      }
      close(fd);
    }
  } join{parser, stopParser, cancelFd};

  std::unique_ptr<TTreeBuilder> builder;
  TPace pace("Importing ", Progress, pump);
  std::vector<std::size_t> textLengths;  // of the progress text before each open folder's name
  bool stopped = false;
  TBatch batch;
  while (!stopped) {
    const TEventQueue::TPop popped = queue.Pop(batch, std::chrono::milliseconds(15));
    if (popped == TEventQueue::TPop::End) break;
    if (popped == TEventQueue::TPop::Waiting) {
      pace.Pump();
      stopped = StopFlag();
      continue;
    }
    const char* at = batch.data.get();
    const char* const end = at + batch.size;
    while (at < end) {
      const char kind = *at++;
      if (kind == kUp) {
        builder->CloseFolder();
        pace.Up(textLengths.back());
        textLengths.pop_back();
        continue;
      }
      if (kind != kRoot && StopFlag()) {
        stopped = true;
        break;
      }
      std::uint32_t length;
      std::memcpy(&length, at, sizeof length);
      at += sizeof length;
      const std::string_view name(at, length);
      at += length + 1;
      switch (kind) {
        case kRoot:
          root.ResetPath(std::string(name));
          builder = std::make_unique<TTreeBuilder>(root);
          pace.Top(name);
          pace.Announce();
          break;
        case kFolder:
        case kExcludedFolder: {
          std::uint32_t counts[2];
          std::memcpy(counts, at, sizeof counts);
          at += sizeof counts;
          TDirectoryData* record = builder->OpenFolder(name, counts[0], counts[1]);
          if (kind == kExcludedFolder) root.Store().MarkExcluded(record, {});
          textLengths.push_back(pace.Down(name));
          pace.Announce();
          break;
        }
        default: {
          const TSize nominal = TakeSize(at);
          const TSize allocated = TakeSize(at);
          TDirectoryData* record = builder->AddFile(name, nominal, allocated);
          if (kind == kExcludedFile) root.Store().MarkExcluded(record, {});
          pace.Entry();
          break;
        }
      }
    }
    queue.GiveBack(std::move(batch));
  }
  if (stopped) stopParser();
  parser.join();
  if (builder) builder->Finish();

  TDumpResult result;
  if (builder) result.RootPath = root.Path();
  result.Timestamp = parsed.timestamp;
  if (parsed.exception && !stopped) std::rethrow_exception(parsed.exception);
  if (stopped) {
    result.Status = TDumpStatus::Stopped;
    return result;
  }
  result.Status = parsed.status;
  result.Offset = parsed.offset;
  result.Reason = parsed.reason;
  return result;
}

}  // namespace

TDumpResult ReadDump(int fd, TDirectoryList& root, const bool& StopFlag,
                     TScanProgressProc Progress) {
  TStopRequest stop;
  stop.plain = &StopFlag;
  return ReadDumpWith(fd, root, stop, Progress, true);
}

TDumpResult ReadDumps(const std::vector<TDumpInput>& inputs, TDirectoryList& root,
                      const bool& StopFlag, TScanProgressProc Progress, std::size_t* failedInput) {
  const std::size_t count = inputs.size();
  std::vector<std::unique_ptr<TDirectoryList>> trees;
  trees.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    trees.push_back(std::make_unique<TDirectoryList>(nullptr, "."));
  std::vector<TDumpResult> results(count);
  std::vector<std::exception_ptr> errors(count);
  // One stop per input: a failure stops only the inputs after it, which can no longer be
  // the first to fail, so that the error named does not depend on the threads' timing.
  const std::unique_ptr<std::atomic<bool>[]> stops(new std::atomic<bool>[count]);
  for (std::size_t i = 0; i < count; ++i) stops[i] = false;
  const auto stopFrom = [&](std::size_t first) {
    for (std::size_t j = first; j < count; ++j) stops[j] = true;
  };
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t finished = 0;
  const auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        TStopRequest request;
        request.shared = &stops[i];
        results[i] = ReadDumpWith(inputs[i].Fd, *trees[i], request, nullptr, false);
        if (results[i].Status == TDumpStatus::Failed) stopFrom(i + 1);
      } catch (...) {
        errors[i] = std::current_exception();
        stopFrom(0);
      }
      std::lock_guard lock(mutex);
      ++finished;
      changed.notify_all();
    }
  };
  // Each read keeps a parser and a reader beside its builder, but the parser does most of
  // the work: a read a core, so that one more read than there are cores is not waited for.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(count, cores);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < workers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) work();
  std::string text;
  bool stopped = false;
  for (;;) {
    std::size_t done;
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(15), [&] { return finished == count; });
      done = finished;
    }
    if (done == count) break;
    ProcessMessages();
    if (StopFlag && !stopped) {
      stopped = true;
      stopFrom(0);
    }
    if (Progress) {
      text.assign("Importing ").append(std::to_string(count)).append(" dumps: ");
      text.append(std::to_string(done)).append(" read...");
      Progress(text);
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i].Status != TDumpStatus::Failed) continue;
    if (failedInput) *failedInput = i;
    return results[i];
  }
  root.ResetPath("/");
  TDumpResult result;
  result.RootPath = root.Path();
  if (stopped || StopFlag) result.Status = TDumpStatus::Stopped;
  TTreeBuilder builder(root);
  for (std::size_t i = 0; i < count; ++i) {
    // A dump stopped before its root was read adds nothing.
    if (results[i].RootPath.empty()) continue;
    trees[i]->ReleaseEarlierTrees();
    builder.AddTree(inputs[i].FolderName, std::move(trees[i]));
  }
  return result;
}

std::vector<std::string> MergedFolderNames(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  const auto taken = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const std::string& file : files) {
    std::string base = file == "-" ? "stdin" : file.substr(file.find_last_of('/') + 1);
    std::string name = base;
    for (const std::string_view extension : {".gz", ".zst"}) {
      if (name.size() > extension.size() && name.ends_with(extension)) {
        name.resize(name.size() - extension.size());
        break;
      }
    }
    if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
    if (!IsFileName(name)) name = IsFileName(base) ? base : "dump";
    std::string unique = name;
    for (int k = 2; taken(unique); ++k) unique = name + " (" + std::to_string(k) + ")";
    names.push_back(std::move(unique));
  }
  return names;
}
