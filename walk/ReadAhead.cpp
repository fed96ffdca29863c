#include "ReadAhead.h"

// The read-ahead as a file search: the searches the scan holds are views of the session's
// streams at one level each; the top search owns the session.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "LocalSearch.h"
#include "Probes.h"
#include "ReadAheadSession.h"

namespace {

using namespace ahead;

// The search of a folder at `level` (1: the top) of the streams.
class TStreamSearch final : public TFolderSearch {
 public:
  TStreamSearch(TSession& session, std::size_t level, const TOpenRec& open)
      : FSession(session), FLevel(level), FOpen(open) {}
  bool Next(TSearchRec& rec) override { return FSession.Next(FLevel, rec, FFailed); }
  std::uint64_t Device() const override { return FOpen.device; }
  std::int64_t ClusterSize() const override { return FOpen.cluster; }
  bool Failed() const override { return FFailed; }
  std::unique_ptr<TFolderSearch> OpenChild() override;

 private:
  TSession& FSession;
  const std::size_t FLevel;
  const TOpenRec FOpen;
  bool FFailed = false;
};

// The child of the directory entry just read at `level`.
std::unique_ptr<TFolderSearch> ChildSearch(TSession& session, std::size_t level) {
  TOpenRec open{};
  switch (const TNotEntered why = session.Child(level, open)) {
    case TNotEntered::None:
      return std::make_unique<TStreamSearch>(session, level + 1, open);
    case TNotEntered::Unreadable:
      return nullptr;
    default:
      return NewEmptySearch(why);
  }
}

std::unique_ptr<TFolderSearch> TStreamSearch::OpenChild() {
  return ChildSearch(FSession, FLevel);
}

// The top search: ends its session, and says what it held.
class TTopSearch final : public TFolderSearch {
 public:
  TTopSearch(std::shared_ptr<TSession> session, TReadAheadFileSystem& owner)
      : FSession(std::move(session)), FOwner(owner) {}
  ~TTopSearch() override { FOwner.Merge(FSession->Shutdown()); }
  bool Next(TSearchRec& rec) override {
    TOpenRec open;
    if (!FSession->Top(open, FFailed)) return false;
    return FSession->Next(1, rec, FFailed);
  }
  // The top folder's are known once a worker has opened it: these wait for that.
  std::uint64_t Device() const override {
    TOpenRec open;
    bool failed;
    FSession->Top(open, failed);
    return open.device;
  }
  std::int64_t ClusterSize() const override {
    TOpenRec open;
    bool failed;
    FSession->Top(open, failed);
    return open.cluster;
  }
  bool Failed() const override { return FFailed; }
  // The top folder's failure is known only once a worker has tried it.
  TNotEntered Skipped() const override { return FSession->TopSkipped(); }
  std::unique_ptr<TFolderSearch> OpenChild() override {
    TOpenRec open;
    bool failed;
    if (!FSession->Top(open, failed)) return nullptr;
    return ChildSearch(*FSession, 1);
  }

 private:
  std::shared_ptr<TSession> FSession;
  TReadAheadFileSystem& FOwner;
  bool FFailed = false;
};

// The top search of a tree built on the workers: ends its session, and says what it held.
class TBuiltSearch final : public TPartSearch {
 public:
  TBuiltSearch(std::shared_ptr<TSession> session, TReadAheadFileSystem& owner)
      : FSession(std::move(session)), FOwner(owner) {}
  ~TBuiltSearch() override { FOwner.Merge(FSession->Shutdown()); }
  TNotEntered Skipped() override { return FSession->TopSkipped(); }
  std::uint64_t Device() override {
    TOpenRec open;
    bool failed;
    FSession->Top(open, failed);
    return open.device;
  }
  bool Next(TPartStep& step) override {
    TOpenRec open;
    bool failed;
    if (!FSession->Top(open, failed)) return false;
    return FSession->NextStep(step);
  }

 private:
  std::shared_ptr<TSession> FSession;
  TReadAheadFileSystem& FOwner;
};

}  // namespace

TReadAheadFileSystem::TReadAheadFileSystem(TReadAheadOptions options)
    : FOptions(std::move(options)) {}

namespace {

// Descriptors: what the limit leaves, less a reserve for the rest of the program.
int DescriptorRoom(const TReadAheadOptions& options) {
  int room = FreeDescriptors();
  room -= std::clamp(room / 8, 3, 64);
  if (options.DescriptorBudget > 0) room = std::min(room, options.DescriptorBudget);
  return room;
}

}  // namespace

ahead::TSessionConfig TReadAheadFileSystem::Config(int room) const {
  ahead::TSessionConfig config;
  config.threads = std::min(FOptions.Threads > 0 ? FOptions.Threads : SearchThreads(), kMaxThreads);
  config.threads = std::min(config.threads, room / kWorkerDescriptors);
  // Workers added while the others wait on the disk need descriptors too: fewer are added
  // under a small limit, rather than every walk kept shorter.
  const int atMost = FOptions.ThreadsAtMost > 0 ? FOptions.ThreadsAtMost
                     : FOptions.Threads > 0     ? FOptions.Threads
                                                : kMaxWorkers;
  config.threadsAtMost =
      std::max(config.threads, std::min({atMost, kMaxWorkers, room / kAddedWorkerDescriptors}));
  config.budget = FOptions.BufferBytes > 0 ? FOptions.BufferBytes : kDefaultBuffer;
  config.grows = FOptions.BufferBytes == 0;
  config.local.Fault = FOptions.Fault;
  config.usage = FOptions.Usage;
  config.local.Exclude = FExclude;
  // Each walk: its levels, its top folder, a part it handed over, one being opened.
  if (config.threads >= 1)
    config.local.DescriptorBudget = std::clamp(room / config.threadsAtMost - 3, 2, kLevelsAtMost);
  return config;
}

std::unique_ptr<TPartSearch> TReadAheadFileSystem::BuildFirst(const std::string& path,
                                                              const TPartRequest& request) {
  ahead::TSessionConfig config = Config(DescriptorRoom(FOptions));
  if (config.threads < 1 || !request.Linker) return nullptr;
  config.top = request.Linker->TopPart();
  config.cluster = request.Cluster;
  config.oneFileSystem = request.OneFileSystem;
  // The workers allocate the tree: an arena each, and the scan's thread its own.
  LimitArenas(config.threads + 1);
  auto session = std::make_shared<ahead::TSession>(config, FStopFlag);
  if (!session->Start(path)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCounters.Local = false;
  }
  return std::make_unique<TBuiltSearch>(std::move(session), *this);
}

std::unique_ptr<TFolderSearch> TReadAheadFileSystem::FindFirst(const std::string& path) {
  const int room = DescriptorRoom(FOptions);
  const ahead::TSessionConfig config = Config(room);
  std::shared_ptr<ahead::TSession> session;
  if (config.threads >= 1) {
    LimitArenas();
    session = std::make_shared<ahead::TSession>(config, FStopFlag);
    if (!session->Start(path)) session.reset();
  }
  if (!session) {
    // No worker to do it: the local search, with what descriptors there are.
    TLocalFileSystemOptions local;
    local.DescriptorBudget = std::max(2, room - 1);
    local.Fault = FOptions.Fault;
    local.Exclude = FExclude;
    FLocal = NewLocalFileSystem(std::move(local));
    std::lock_guard<std::mutex> lock(FLock);
    FCounters.Local = true;
    return FLocal->FindFirst(path);
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FCounters.Local = false;
  }
  return std::make_unique<TTopSearch>(std::move(session), *this);
}

TReadAheadCounters TReadAheadFileSystem::Counters() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FCounters;
}

void TReadAheadFileSystem::Merge(const TReadAheadCounters& counters) {
  std::lock_guard<std::mutex> lock(FLock);
  FCounters.PeakBufferedBytes = std::max(FCounters.PeakBufferedBytes, counters.PeakBufferedBytes);
  FCounters.Threads = counters.Threads;
  FCounters.Added = counters.Added;
  FCounters.Handoffs += counters.Handoffs;
  FCounters.LeftBehind += counters.LeftBehind;
  FCounters.Waits = counters.Waits;
  FCounters.WaitSeconds = counters.WaitSeconds;
  ++FCounters.Searches;
}

std::unique_ptr<TReadAheadFileSystem> NewReadAheadFileSystem(TReadAheadOptions options) {
  return std::make_unique<TReadAheadFileSystem>(std::move(options));
}

std::unique_ptr<TFileSystem> NewDefaultFileSystem() {
  // Hidden, for benchmarks and tests: 1 walks entry by entry on the scan's thread, N > 1
  // reads ahead with N workers.
  if (const char* threads = std::getenv("TRELLAN_SEARCH_THREADS")) {
    const long count = std::strtol(threads, nullptr, 10);
    if (count == 1) return NewLocalFileSystem();
    if (count > 1) {
      TReadAheadOptions options;
      options.Threads = static_cast<int>(std::min<long>(count, kMaxThreads));
      return NewReadAheadFileSystem(options);
    }
  }
  if (SearchThreads() > 1) return NewReadAheadFileSystem();
  TLocalFileSystemOptions local;
  const int room = FreeDescriptors();
  local.DescriptorBudget = std::clamp(room - std::clamp(room / 8, 3, 64), 2, 256);
  return NewLocalFileSystem(std::move(local));
}
