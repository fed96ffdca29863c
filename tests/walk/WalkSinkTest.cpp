// One walk, every sink: each hostile tree, through both searches, scanned into a size
// tree and exported into a dump that is read back; the two trees, their progress and
// what they could not read must be the same, also after a stop at every folder. (A
// search with workers builds the size tree on them: it announces only the folders it
// links or waits on, and a stop leaves the part of the tree it had reached.)

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "DumpWriter.h"
#include "Exclusion.h"
#include "FileInfo.h"
#include "HostileTrees.h"
#include "ReadAhead.h"
#include "ScanFixtures.h"
#include "TempFolder.h"
#include "TreeText.h"
#include "Walk.h"

namespace {

using namespace hostile;
using TFault = std::function<int(TFileOp, std::string_view)>;

struct TSearchCase {
  const char* label;
  std::function<std::unique_ptr<TFileSystem>(const TFault&)> make;
  bool builds;  // the size tree is built on its workers
};
const TSearchCase kSearches[] = {
    {"local",
     [](const TFault& fault) {
       TLocalFileSystemOptions o;
       o.Fault = fault;
       return NewLocalFileSystem(o);
     },
     false},
    {"read-ahead",
     [](const TFault& fault) -> std::unique_ptr<TFileSystem> {
       TReadAheadOptions o;
       o.Threads = 3;
       o.Fault = fault;
       return NewReadAheadFileSystem(o);
     },
     true},
    {"read-ahead, tight",
     [](const TFault& fault) -> std::unique_ptr<TFileSystem> {
       TReadAheadOptions o;
       o.Threads = 4;
       o.BufferBytes = 1;
       o.DescriptorBudget = 20;
       o.Fault = fault;
       return NewReadAheadFileSystem(o);
     },
     true},
};

// What one sink made of a walk: the tree (the scan's, or the dump's read back), the
// progress texts, the folders not read.
struct TOutcome {
  std::vector<std::string> tree;
  std::vector<std::string> progress;
  TSize unreadable = 0;
};

std::vector<std::string> ProgressOnly() {
  std::vector<std::string> out;
  for (const std::string& e : TScanEvents::Events())
    if (e.starts_with("P:")) out.push_back(e);
  return out;
}

// CheckTree recurses: not for the deepest trees.
using TExclude = std::shared_ptr<const TExclusion>;

TExportOptions ExportOptions(const TExclude& exclude) {
  TExportOptions options;
  options.Exclude = exclude;
  return options;
}

TOutcome Scanned(const std::string& path, TFileSystem& fs, TSize cluster, int stopAfter,
                 bool check = true, const TExclude& exclude = nullptr) {
  TScanEventsScope scope;
  TScanEvents::StopAfter() = stopAfter;
  TDirectoryList root(nullptr, path);
  const TScanResult result = ScanDirectory(root, TScanEvents::Stop(), cluster,
                                           &TScanEvents::Progress, fs, {false, exclude});
  if (check) CheckTree(root);
  return {TreeText(root), ProgressOnly(), result.UnreadableFolders};
}

// The dump in a file of its own in memory, read back into a tree.
TOutcome Exported(const std::string& path, TFileSystem& fs, TSize cluster, int stopAfter,
                  std::string* text = nullptr, bool check = true,
                  const TExclude& exclude = nullptr) {
  TOutcome out;
  const int fd = memfd_create("dump", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  {
    TScanEventsScope scope;
    TScanEvents::StopAfter() = stopAfter;
    const TExportResult result = ExportDump(path, cluster, fs, fd, "test", TScanEvents::Stop(),
                                            &TScanEvents::Progress, ExportOptions(exclude));
    EXPECT_TRUE(result.Written) << result.Error;
    EXPECT_EQ(result.Stopped, stopAfter > 0 && TScanEvents::Progresses() >= stopAfter);
    out.progress = ProgressOnly();
    out.unreadable = result.UnreadableFolders;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  if (text) {
    text->resize(static_cast<std::size_t>(size));
    EXPECT_EQ(pread(fd, text->data(), text->size(), 0), size);
  }
  lseek(fd, 0, SEEK_SET);
  TDirectoryList root(nullptr, ".");
  const bool stop = false;
  const TDumpResult read = ReadDump(fd, root, stop, nullptr);
  close(fd);
  EXPECT_EQ(read.Status, TDumpStatus::Read) << read.Reason << " at " << read.Offset;
  if (check) CheckTree(root);
  out.tree = TreeText(root);
  return out;
}

struct TTreeCase {
  const char* label;
  TBuild build;
  TSize cluster;
  // The hook that fails or changes the tree; made for each walk, since some change it.
  std::function<TFault(const TTempFolder&)> fault;
  TSize unreadable;            // folders the walk cannot read, whoever runs it
  bool changes = false;        // the fault hook changes the tree as it is walked
  TExclude exclude = nullptr;  // what the walk leaves out
};

// Files by a name pattern, a folder by its path, a folder by its name deeper down.
TExclude SomeLeftOut() {
  auto exclusion = std::make_shared<TExclusion>();
  std::string reason;
  for (const char* pattern : {"top*", "a/b", "e"})
    if (!exclusion->Add(pattern, reason)) ADD_FAILURE() << pattern << ": " << reason;
  return exclusion;
}

const TTreeCase kTrees[] = {
    {"ThreeLevels", ThreeLevels, 4096, nullptr, 0},
    {"EmptyFolders", EmptyFolders, 4096, nullptr, 0},
    {"EmptyTop", [](const TTempFolder&) {}, 4096, nullptr, 0},
    {"LinksAndSpecials", LinksAndSpecials, 1, nullptr, 0},
    {"OddNames", OddNames, 512, nullptr, 0},
    {"LongFolderNames", LongFolderNames, 4096, nullptr, 0},
    {"HardLinks", HardLinks, 4096, nullptr, 0},
    {"LinksAcrossParts", LinksAcrossParts, 4096, nullptr, 0},
    {"SparseHuge", SparseHuge, 4096, nullptr, 0},
    {"Wide", Wide, 4096, nullptr, 0},
    {"Bushy", Bushy, 4096, nullptr, 0},
    {"Comb", [](const TTempFolder& t) { Comb(t, 150); }, 1, nullptr, 0},
    // locked, a/locked (not opened); bad-read, d/bad-read (listings broken off); the top
    // and d/e (an entry's stat fails).
    {"InjectedFaults", FaultyTree, 1, [](const TTempFolder&) { return TFault(InjectedFault); }, 6},
    // gone-folder: gone before it could be opened.
    {"Vanishing", VanishingTree, 1, VanishingFault, 1, true},
    {"NoPermission", NoPermission, 1, nullptr, -1},
    {"Excluded", ThreeLevels, 4096, nullptr, 0, false, SomeLeftOut()},
};

void PrintTo(const TTreeCase& c, std::ostream* os) {
  *os << c.label;
}
void PrintTo(const TSearchCase& c, std::ostream* os) {
  *os << c.label;
}

// Two fixtures name their top folders apart: what is below them compares.
TOutcome Below(TOutcome o, const std::string& top) {
  for (std::string& line : o.tree) {
    if (line.starts_with("=" + top)) line = "=" + line.substr(1 + top.size());
    if (line.starts_with(top)) line = line.substr(top.size());
  }
  for (std::string& text : o.progress)
    if (text.starts_with("P:Scanning " + top)) text = text.substr(11 + top.size());
  return o;
}

class WalkSinks : public ::testing::TestWithParam<std::tuple<TTreeCase, TSearchCase>> {};

// Built afresh for each walk: a tree the fault hook changes is not the same twice.
struct TFixture {
  TTempFolder temp{"/dev/shm"};
  std::unique_ptr<TFileSystem> fs;
  TFixture(const TTreeCase& tree, const TSearchCase& search) {
    tree.build(temp);
    fs = search.make(tree.fault ? tree.fault(temp) : TFault());
  }
};

TEST_P(WalkSinks, TheExportReadBackIsTheScan) {
  const auto& [tree, search] = GetParam();
  const auto below = Below;
  TFixture a(tree, search);
  const TOutcome scanned =
      below(Scanned(a.temp.Path(), *a.fs, tree.cluster, -1, true, tree.exclude), a.temp.Path());
  TFixture b(tree, search);
  std::string dump;
  const TOutcome exported = below(
      Exported(b.temp.Path(), *b.fs, tree.cluster, -1, &dump, true, tree.exclude), b.temp.Path());
  EXPECT_EQ(exported.tree, scanned.tree) << dump;
  if (search.builds) {
    ASSERT_FALSE(scanned.progress.empty());
    EXPECT_EQ(scanned.progress.front(), exported.progress.front());
    EXPECT_TRUE(WithinInOrder(scanned.progress, exported.progress));
  } else {
    EXPECT_EQ(exported.progress, scanned.progress);
  }
  EXPECT_EQ(exported.unreadable, scanned.unreadable);
  if (tree.exclude) {
    // Left out, and listed with nothing: a file, a folder by its path, one by its name.
    for (const char* line : {" top1 0 0 0", "a/ /b 0 0 0", "d/ /e 0 0 0"})
      EXPECT_NE(std::find(scanned.tree.begin(), scanned.tree.end(), line), scanned.tree.end())
          << line;
  }
  if (tree.unreadable >= 0) {
    EXPECT_EQ(scanned.unreadable, tree.unreadable);
  }
}

// A stop raised as the n-th folder is announced, for every n: the export holds what the
// scan holds, and is still a whole dump. A scan built on workers holds a consistent part
// of the whole tree.
TEST_P(WalkSinks, AStopAtEveryFolderLeavesTheSameTree) {
  const auto& [tree, search] = GetParam();
  TFixture fixture(tree, search);
  const TOutcome whole =
      Below(Scanned(fixture.temp.Path(), *fixture.fs, tree.cluster, -1, true, tree.exclude),
            fixture.temp.Path());
  // Entry by entry, every folder is announced.
  const TOutcome everyFolder = Below(
      Exported(fixture.temp.Path(), *fixture.fs, tree.cluster, -1, nullptr, true, tree.exclude),
      fixture.temp.Path());
  const int folders = static_cast<int>(everyFolder.progress.size());
  // Wide and bushy trees: every folder of the first few dozen, then every tenth.
  for (int n = 1; n <= folders; n += n < 40 ? 1 : 10) {
    SCOPED_TRACE(n);
    // A tree that its fault hook changes is made again for each walk.
    std::unique_ptr<TFixture> a, b;
    if (tree.changes) {
      a = std::make_unique<TFixture>(tree, search);
      b = std::make_unique<TFixture>(tree, search);
    }
    TFixture& forScan = a ? *a : fixture;
    TFixture& forExport = b ? *b : fixture;
    const TOutcome scanned =
        Below(Scanned(forScan.temp.Path(), *forScan.fs, tree.cluster, n, true, tree.exclude),
              forScan.temp.Path());
    const TOutcome exported = Below(Exported(forExport.temp.Path(), *forExport.fs, tree.cluster, n,
                                             nullptr, true, tree.exclude),
                                    forExport.temp.Path());
    EXPECT_EQ(exported.progress.size(), static_cast<std::size_t>(n));
    if (search.builds) {
      // A tree its fault hook changes is another tree each time.
      if (!tree.changes) {
        EXPECT_TRUE(EntriesWithin(scanned.tree, whole.tree));
        EXPECT_TRUE(WithinInOrder(scanned.progress, everyFolder.progress));
      }
      EXPECT_LE(scanned.progress.size(), static_cast<std::size_t>(n));
      continue;
    }
    ASSERT_EQ(exported.tree, scanned.tree);
    EXPECT_EQ(exported.progress, scanned.progress);
    EXPECT_EQ(exported.unreadable, scanned.unreadable);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, WalkSinks,
                         ::testing::Combine(::testing::ValuesIn(kTrees),
                                            ::testing::ValuesIn(kSearches)),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).label) + "_" +
                                              std::get<1>(info.param).label;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// 20,000 levels: through both sinks without recursion, and the dump of it reads back to
// the same chain. (Line by line, the text of such a tree is quadratic in its depth; the
// table's Comb compares that on a shallower chain.)
TEST(WalkSinksDeep, ChainTwentyThousandDeep) {
  constexpr int kDepth = 20000;
  TTempFolder temp("/dev/shm");
  temp.Chain("d", kDepth, [](int level, int fd) {
    if (level % 5000 == 0) {
      const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
      if (ftruncate(file, level) != 0) ADD_FAILURE() << "ftruncate";
      close(file);
    }
  });
  // Totals and counts of the top, the deepest folder's path and lines.
  const auto summary = [](const TDirectoryList& root) {
    const TDirectoryList* deepest = &root;
    while (const TDirectoryList* next = SubFolder(*deepest, "d")) deepest = next;
    std::vector<std::string> out = {
        std::to_string(root.FileCount()) + " " + std::to_string(root.DirCount()) + " " +
            std::to_string(root.NominalTotal()) + " " + std::to_string(root.AllocatedTotal()),
        deepest->Path().substr(root.Path().size())};
    for (const std::string& line : LinesOf(*deepest)) out.push_back(line);
    return out;
  };
  // The files are holes: they hold no blocks.
  const std::vector<std::string> expected = {"4 20000 50000 0",
                                             [] {
                                               std::string p;
                                               for (int i = 0; i < kDepth; ++i) p += "d/";
                                               return p;
                                             }(),
                                             "..", "f"};
  for (const TSearchCase& search : kSearches) {
    SCOPED_TRACE(search.label);
    TDirectoryList scanned(nullptr, temp.Path());
    const bool stop = false;
    ScanDirectory(scanned, stop, 1, nullptr, *search.make(nullptr));
    EXPECT_EQ(summary(scanned), expected);
    const int fd = memfd_create("dump", MFD_CLOEXEC);
    EXPECT_TRUE(
        ExportDump(temp.Path(), 1, *search.make(nullptr), fd, "test", stop, nullptr).Written);
    lseek(fd, 0, SEEK_SET);
    TDirectoryList imported(nullptr, ".");
    EXPECT_EQ(ReadDump(fd, imported, stop, nullptr).Status, TDumpStatus::Read);
    close(fd);
    EXPECT_EQ(summary(imported), expected);
  }
}

// Mounts: bind mounts that loop back up, another file system, a kernel one; with and
// without --one-file-system. In a private mount namespace, where the test may mount.
TEST(WalkSinksMounts, TheExportReadBackIsTheScan) {
  if (RunShell("unshare -m --propagation private true 2>/dev/null").status != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  TTempFolder temp;
  ThreeLevels(temp);
  for (const char* d : {"a/b/loop", "near", "disk", "kern"}) temp.Dir(d);
  const std::string mounts =
      "mount --bind \"$0\" \"$0/a/b/loop\" && mount --bind \"$0\" \"$0/near\" && "
      "mount -t tmpfs -o size=4m none \"$0/disk\" && mount -t proc proc \"$0/kern\" || exit 77; "
      "head -c 5000 /dev/zero > \"$0/disk/inside\" && mkdir \"$0/disk/sub\" || exit 78; ";
  struct {
    const char* options;
    std::vector<std::string> expected;  // in the dump
  } cases[] = {
      {"",
       {"{\"name\":\"inside\",\"asize\":5000,\"dsize\":8192}", "\"excluded\":\"kernfs\"}]",
        "[{\"name\":\"loop\"}]", "[{\"name\":\"near\"}]"}},
      {"--one-file-system", {"\"excluded\":\"othfs\"}]", "\"excluded\":\"kernfs\"}]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const TRun run = RunShell("unshare -m --propagation private sh -c '" + mounts + "exec \"$1\" " +
                              c.options + " \"$0\"' " + temp.Path() + " " WALK_PROBE " 2>&1");
    if (run.status == 77) GTEST_SKIP() << "may not mount here: " << run.out;
    ASSERT_EQ(run.status, 0) << run.out;
    for (const std::string& text : c.expected)
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
}

}  // namespace
