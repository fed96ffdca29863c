#include "Walk.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "Pace.h"
#include "Probes.h"

namespace {

// Walks the tree depth first with a stack of its own, so that the depth of the tree costs
// heap, not the native stack.
class TWalker {
 public:
  TWalker(TSize cluster, TFileSystem& fileSystem, TWalkSink& sink, const bool& stop,
          TScanProgressProc progress, const TWalkOptions& options)
      : FCluster(cluster),
        FFileSystem(fileSystem),
        FSink(sink),
        FStop(stop),
        FPace("Scanning ", progress),
        FOptions(options) {}
  ~TWalker() {
    // Searches end innermost first, as the file search needs.
    while (!FFrames.empty()) FFrames.pop_back();
  }
  TWalker(const TWalker&) = delete;
  TWalker& operator=(const TWalker&) = delete;

  TWalkResult Run(const std::string& path) {
    FFileSystem.WatchStopFlag(&FStop);
    FFileSystem.SetExclusion(FOptions.Exclude);
    FPace.Top(path);
    FPace.Announce();
    if (TPartLinker* linker = FSink.Parts()) {
      const TPartRequest request{linker, FCluster, FOptions.OneFileSystem};
      if (std::unique_ptr<TPartSearch> built = FFileSystem.BuildFirst(path, request))
        return RunBuilt(path, std::move(built), *linker);
    }
    std::unique_ptr<TFolderSearch> search = FFileSystem.FindFirst(path);
    const TNotEntered why = search ? search->Skipped() : TNotEntered::Unreadable;
    if (why == TNotEntered::Unreadable) {
      search.reset();
      ++FResult.UnreadableFolders;
    }
    const TWalkFolder top{search ? search->Device() : 0, FCluster};
    FTopDevice = top.Device;
    FClusters.emplace_back(top.Device, FCluster);
    FSink.Top(path, top, why);
    if (why == TNotEntered::None)
      FFrames.push_back({std::move(search), top, false, FPace.Length()});
    while (!FFrames.empty()) {
      TFrame& frame = FFrames.back();
      TSearchRec rec;
      if (FStop || FSinkFailed || !frame.search->Next(rec)) {
        if (!FStop && frame.search->Failed()) frame.unread = true;
        Leave();
        continue;
      }
      if (rec.StatFailed) frame.unread = true;
      if (rec.Excluded >= 0) {
        // Left out before it was looked at: listed, never opened nor announced.
        if (rec.IsDirectory) {
          const TWalkFolder folder{rec.Device != 0 ? rec.Device : frame.folder.Device,
                                   frame.folder.Cluster};
          FSink.Folder(rec, frame.folder, folder, TNotEntered::Excluded);
        } else {
          FSink.File(rec, frame.folder);
        }
        continue;
      }
      if (rec.IsDirectory) {
        Folder(rec);  // invalidates `frame`
        continue;
      }
      // A huge folder is no reason to stop answering: pump now and then within it too.
      FPace.Entry();
      FSink.File(rec, frame.folder);
    }
    FResult.Stopped = FStop;
    return FResult;
  }

 private:
  // The tree built on the search's workers: the walk follows the linker's steps.
  TWalkResult RunBuilt(const std::string& path, std::unique_ptr<TPartSearch> search,
                       TPartLinker& linker) {
    const TNotEntered why = search->Skipped();
    if (why == TNotEntered::Unreadable) ++FResult.UnreadableFolders;
    FSink.Top(path, TWalkFolder{why == TNotEntered::None ? search->Device() : 0, FCluster}, why);
    if (why == TNotEntered::None) {
      // The folders open for this thread: where progress goes back to, and whether a part
      // of one broke off.
      struct TOpen {
        std::size_t textLength;
        bool broken;
      };
      std::vector<TOpen> open{{FPace.Length(), false}};
      TPartStep step;
      while (!FStop && search->Next(step)) {
        switch (step.Kind) {
          case TPartStep::TKind::Enter:
            open.push_back({FPace.Down(step.Name), false});
            FPace.Announce();
            break;
          case TPartStep::TKind::Close:
            if (step.Broken || open.back().broken) ++FResult.UnreadableFolders;
            FPace.Up(open.back().textLength);
            if (open.size() > 1) open.pop_back();
            break;
          case TPartStep::TKind::PartEnd:
            FResult.UnreadableFolders += step.Unreadable;
            if (step.Broken) open.back().broken = true;
            FPace.Entry();
            break;
          default:
            FPace.Entry();
            break;
        }
        linker.Step(step);
      }
    }
    FResult.Stopped = FStop;
    search.reset();  // the workers end, or are left behind
    linker.End();
    if (!FOptions.KeepFreedMemory) ReleaseFreeMemory();
    return FResult;
  }

  struct TFrame {
    std::unique_ptr<TFolderSearch> search;
    TWalkFolder folder;
    bool unread = false;         // something in it could not be read
    std::size_t textLength = 0;  // of the progress text without this folder's name
  };

  void Folder(const TSearchRec& rec) {
    const std::size_t textLength = FPace.Down(rec.Name);
    const TWalkFolder parent = FFrames.back().folder;
    // Another file system than the top's, when only the top's is asked for: listed, not
    // entered, as a loop is.
    const bool outside =
        FOptions.OneFileSystem && rec.Device != 0 && FTopDevice != 0 && rec.Device != FTopDevice;
    FPace.Announce();
    // The search may move the name as the child opens: the sink gets the copy in the
    // progress text's path (which stays as it is from here until the sink has it).
    TSearchRec entry = rec;
    entry.Name = FPace.Path().substr(FPace.Path().size() - rec.Name.size() - 1, rec.Name.size());
    std::unique_ptr<TFolderSearch> search = FFrames.back().search->OpenChild();
    TNotEntered why = search ? search->Skipped() : TNotEntered::Unreadable;
    if (outside) {
      // Opened all the same, to tell a kernel file system from another disk; not read.
      if (why != TNotEntered::KernelFiles) why = TNotEntered::OtherFileSystem;
      search.reset();
    } else if (why == TNotEntered::Unreadable && !FStop) {
      // A search cut short by a stop says nothing of the folder.
      ++FResult.UnreadableFolders;
    }
    TWalkFolder folder{entry.Device != 0 ? entry.Device : parent.Device, parent.Cluster};
    if (why == TNotEntered::None) {
      std::uint64_t device = search->Device();
      if (device == 0) device = parent.Device;
      folder = {device, device == parent.Device ? parent.Cluster : ClusterOf(device, *search)};
    }
    FSink.Folder(entry, parent, folder, why);
    FSinkFailed = FSink.Failed();
    if (why == TNotEntered::None)
      FFrames.push_back({std::move(search), folder, false, textLength});
    else
      FPace.Up(textLength);
  }

  // Ends the innermost folder.
  void Leave() {
    TFrame& frame = FFrames.back();
    frame.search.reset();
    const bool broken = frame.unread;
    if (broken) ++FResult.UnreadableFolders;
    FPace.Up(frame.textLength);
    FFrames.pop_back();
    FSink.Leave(broken);
    FSinkFailed = FSink.Failed();
  }

  // The cluster size of a device met for the first time at `search`'s folder: asked once.
  TSize ClusterOf(std::uint64_t device, const TFolderSearch& search) {
    for (const auto& [known, cluster] : FClusters)
      if (known == device) return cluster;
    const TSize cluster = search.ClusterSize();
    FClusters.emplace_back(device, cluster > 0 ? cluster : 1);
    return FClusters.back().second;
  }

  const TSize FCluster;
  TFileSystem& FFileSystem;
  TWalkSink& FSink;
  const bool& FStop;
  TPace FPace;
  const TWalkOptions FOptions;
  TWalkResult FResult;
  bool FSinkFailed = false;  // asked once per folder
  std::uint64_t FTopDevice = 0;
  // (device, cluster size), one per file system met; there are few.
  std::vector<std::pair<std::uint64_t, TSize>> FClusters;
  // The path from the top folder down to the innermost folder entered.
  std::vector<TFrame> FFrames;
};

}  // namespace

TWalkResult Walk(const std::string& path, TSize clusterSize, TFileSystem& fileSystem,
                 TWalkSink& sink, const bool& stopFlag, TScanProgressProc progress,
                 const TWalkOptions& options) {
  return TWalker(clusterSize, fileSystem, sink, stopFlag, progress, options).Run(path);
}
