// The search on worker threads against the single-threaded one: the same trees, the same
// progress, the same partial trees after a stop; what it holds at most while it runs; and
// a stop that takes effect while a worker is stuck or inside a huge folder.

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DumpReader.h"
#include "DumpWriter.h"
#include "FileInfo.h"
#include "FloorWalk.h"
#include "HostileTrees.h"
#include "ReadAhead.h"
#include "ScanFixtures.h"
#include "TempFolder.h"
#include "TreeText.h"

namespace {

using namespace hostile;

int CountEntries(const char* folder) {
  int count = 0;
  DIR* dir = opendir(folder);
  while (dirent* e = dir ? readdir(dir) : nullptr) count += e->d_name[0] != '.';
  if (dir) closedir(dir);
  return count;
}
int Threads() {
  return CountEntries("/proc/self/task");
}
// The threads left once a scan is over. A joined thread may still be listed for a moment
// while the kernel ends it, so this waits (a little) for the count to come down.
int ThreadsAfter(int before) {
  int now = Threads();
  for (int i = 0; i < 2000 && now > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = Threads();
  }
  return now;
}

struct TTreeCase {
  const char* label;
  TBuild build;
  TSize cluster;
};

struct TOptionsCase {
  const char* label;
  TReadAheadOptions options;
};

void PrintTo(const TTreeCase& c, std::ostream* os) {
  *os << c.label;
}
void PrintTo(const TOptionsCase& c, std::ostream* os) {
  *os << c.label;
}

TReadAheadOptions Tight() {
  // Every budget at its least: pauses at every chunk, walks of two levels.
  TReadAheadOptions o;
  o.Threads = 4;
  o.BufferBytes = 1;
  o.DescriptorBudget = 20;
  return o;
}
TReadAheadOptions OneWorker() {
  TReadAheadOptions o;
  o.Threads = 1;
  return o;
}
TReadAheadOptions RoomyBudget() {
  // Room for the largest parts: the outermost levels' are handed over first.
  TReadAheadOptions o;
  o.Threads = 6;
  o.BufferBytes = std::size_t{256} << 20;
  return o;
}

const TOptionsCase kOptions[] = {{"Default", {}},
                                 {"OneWorker", OneWorker()},
                                 {"Tight", Tight()},
                                 {"RoomyBudget", RoomyBudget()}};

// A scan's tree, its progress texts and pumps, and the folders it could not read.
struct TScanned {
  std::vector<std::string> tree;
  std::vector<std::string> events;
  TSize unreadable = 0;
};

std::vector<std::string> ProgressTexts(const std::vector<std::string>& events) {
  std::vector<std::string> texts;
  for (const std::string& e : events)
    if (e != "M") texts.push_back(e);
  return texts;
}

// The read-ahead builds the tree on its workers: the same tree and counts as the scan
// entry by entry, the top folder announced first, and then only folders that one
// announces too, in its order.
void ExpectSameScan(const TScanned& ahead, const TScanned& single, const std::string& label) {
  const auto differ =
      std::mismatch(ahead.tree.begin(), ahead.tree.end(), single.tree.begin(), single.tree.end());
  EXPECT_EQ(ahead.tree.size(), single.tree.size()) << label;
  if (differ.first != ahead.tree.end() && differ.second != single.tree.end()) {
    EXPECT_EQ(*differ.first, *differ.second) << label << ": the first line that differs";
  }
  EXPECT_EQ(ahead.unreadable, single.unreadable) << label;
  const std::vector<std::string> texts = ProgressTexts(ahead.events);
  const std::vector<std::string> all = ProgressTexts(single.events);
  ASSERT_FALSE(texts.empty()) << label;
  EXPECT_EQ(texts.front(), all.front()) << label;
  EXPECT_TRUE(WithinInOrder(texts, all)) << label;
}

// A scan pumps once per folder, and may pump more often while it waits or reads a long
// folder: pumps in a row count as one.
std::vector<std::string> PumpsInARowAsOne(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& e : events)
    if (!(e == "M" && !out.empty() && out.back() == "M")) out.push_back(e);
  return out;
}

TScanned Scan(const std::string& path, TFileSystem& fs, TSize cluster, int stopAfter = -1) {
  TScanEventsScope scope;
  TScanEvents::StopAfter() = stopAfter;
  TDirectoryList root(nullptr, ".");
  root.ResetPath(path);
  const TScanResult result =
      ScanDirectory(root, TScanEvents::Stop(), cluster, &TScanEvents::Progress, fs);
  CheckTree(root);
  return {TreeText(root), PumpsInARowAsOne(TScanEvents::Events()), result.UnreadableFolders};
}

class BothWays : public ::testing::TestWithParam<std::tuple<TTreeCase, TOptionsCase>> {};

TEST_P(BothWays, SameTreeAndProgress) {
  const auto& [tree, options] = GetParam();
  TTempFolder temp("/dev/shm");
  tree.build(temp);
  const int descriptors = OpenDescriptors();
  const int threads = Threads();
  const TScanned single = Scan(temp.Path(), *NewLocalFileSystem(), tree.cluster);
  const auto readAhead = NewReadAheadFileSystem(options.options);
  const TScanned ahead = Scan(temp.Path(), *readAhead, tree.cluster);
  ExpectSameScan(ahead, single, options.label);
  EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);
  EXPECT_EQ(ThreadsAfter(threads), threads);
  EXPECT_EQ(readAhead->Counters().Searches, 1);
}

const TTreeCase kTrees[] = {
    {"ThreeLevels", ThreeLevels, 4096},
    {"ThreeLevelsCluster1", ThreeLevels, 1},
    {"EmptyFolders", EmptyFolders, 4096},
    {"EmptyTop", [](const TTempFolder&) {}, 4096},
    {"LinksAndSpecials", LinksAndSpecials, 1},
    {"OddNames", OddNames, 512},
    {"SparseHuge", SparseHuge, 4096},
    {"Wide", Wide, 4096},
    {"Bushy", Bushy, 4096},
    {"CombPastTheDepth", [](const TTempFolder& t) { Comb(t, 150); }, 1},
    {"LinksAcrossParts", LinksAcrossParts, 4096},
};

INSTANTIATE_TEST_SUITE_P(
    Trees, BothWays, ::testing::Combine(::testing::ValuesIn(kTrees), ::testing::ValuesIn(kOptions)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// The floor benchmark's bare walk counts what the scan counts, whatever its threads: else
// the scan's ratio to it would measure different work.
TEST(FloorWalk, CountsAsTheScanDoes) {
  for (const TTreeCase& tree : kTrees) {
    SCOPED_TRACE(tree.label);
    TTempFolder temp("/dev/shm");
    tree.build(temp);
    TDirectoryList root(nullptr, ".");
    root.ResetPath(temp.Path());
    const bool stop = false;
    ScanDirectory(
        root, stop, tree.cluster, [](const std::string&) {}, *NewLocalFileSystem());
    const int descriptors = OpenDescriptors();
    // 64: far more threads than work, most of them idle from start to end, as the cold
    // benchmark runs it.
    for (const int threads : {1, 2, 7, 64}) {
      SCOPED_TRACE(threads);
      bool ok = false;
      const TFloorCounts floor = FloorWalk(temp.Path(), threads, ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(floor.Files, root.FileCount());
      EXPECT_EQ(floor.Folders, root.DirCount());
      EXPECT_EQ(floor.Unreadable, 0);
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
}

TEST(FloorWalk, TopThatIsNoFolder) {
  TTempFolder temp("/dev/shm");
  temp.File("file", 1);
  for (const std::string& top : {temp.Path() + "file", temp.Path() + "missing"}) {
    bool ok = true;
    FloorWalk(top, 3, ok);
    EXPECT_FALSE(ok) << top;
  }
}

TEST(BothWaysFaults, InjectedFailuresGiveTheSameTree) {
  TTempFolder temp("/dev/shm");
  FaultyTree(temp);
  TLocalFileSystemOptions local;
  local.Fault = InjectedFault;
  const TScanned single = Scan(temp.Path(), *NewLocalFileSystem(local), 1);
  for (const TOptionsCase& options : kOptions) {
    TReadAheadOptions o = options.options;
    o.Fault = InjectedFault;
    const TScanned ahead = Scan(temp.Path(), *NewReadAheadFileSystem(o), 1);
    ExpectSameScan(ahead, single, options.label);
  }
  // The failures did happen: the locked folder is there, empty.
  EXPECT_NE(
      std::find(single.tree.begin(), single.tree.end(), "=" + temp.Path() + "locked/ 0 0 0 0 0"),
      single.tree.end());
}

// Entries removed for real between the listing and their stat or opening, by a hook that
// changes the tree: each search gets its own copy.
TEST(BothWaysFaults, EntriesThatVanishForReal) {
  std::vector<TScanned> results;
  for (int way = 0; way < 2; ++way) {
    TTempFolder temp("/dev/shm");
    VanishingTree(temp);
    const auto fault = VanishingFault(temp);
    if (way == 0) {
      TLocalFileSystemOptions local;
      local.Fault = fault;
      results.push_back(Scan(temp.Path(), *NewLocalFileSystem(local), 1));
    } else {
      TReadAheadOptions o;
      o.Threads = 3;
      o.Fault = fault;
      results.push_back(Scan(temp.Path(), *NewReadAheadFileSystem(o), 1));
    }
    // The trees name their own folder: compare below it.
    for (std::string& line : results.back().tree) {
      if (line.starts_with("=" + temp.Path())) line = "=" + line.substr(1 + temp.Path().size());
      if (line.starts_with(temp.Path())) line = line.substr(temp.Path().size());
    }
    for (std::string& event : results.back().events)
      if (event.starts_with("P:Scanning " + temp.Path()))
        event = event.substr(11 + temp.Path().size());
  }
  ExpectSameScan(results[1], results[0], "vanishing");
  EXPECT_EQ(results[0].tree.front(), "= 2 2 60 60 0");
}

// As root, permissions stop nobody: both scans run in a child without privileges.
TEST(BothWaysFaults, FoldersWithoutPermission) {
  TTempFolder temp("/dev/shm");
  ThreeLevels(temp);
  temp.Dir("locked");
  temp.File("locked/g", 200);
  temp.Dir("listable");  // entries can be read, but not looked at nor entered
  temp.File("listable/h", 300);
  temp.Dir("listable/inner");
  temp.File("listable/inner/i", 400);
  temp.Dir("a/b/locked-deep");
  temp.File("a/b/locked-deep/j", 500);
  ASSERT_EQ(fchmodat(temp.Fd(), "locked", 0, 0), 0);
  ASSERT_EQ(fchmodat(temp.Fd(), "listable", 0444, 0), 0);
  ASSERT_EQ(fchmodat(temp.Fd(), "a/b/locked-deep", 0, 0), 0);
  ASSERT_EQ(fchmod(temp.Fd(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    if (access((temp.Path() + "locked").c_str(), R_OK) == 0) _exit(4);  // still privileged
    const TScanned single = Scan(temp.Path(), *NewLocalFileSystem(), 1);
    for (const TOptionsCase& options : kOptions) {
      const TScanned ahead = Scan(temp.Path(), *NewReadAheadFileSystem(options.options), 1);
      if (ahead.tree != single.tree || ahead.unreadable != single.unreadable ||
          !WithinInOrder(ProgressTexts(ahead.events), ProgressTexts(single.events)))
        _exit(1);
    }
    // The locked folder is there and empty; listable's entries have size 0.
    const bool locked = std::find(single.tree.begin(), single.tree.end(),
                                  "=" + temp.Path() + "locked/ 0 0 0 0 0") != single.tree.end();
    _exit(locked ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: trees differ, 2: the lock did not hold, 3-4: no "
                                       "unprivileged user";
}

// Bind mounts of the top folder below itself, and kernel file systems inside the tree:
// listed, never descended, both ways. Needs a private mount namespace.
TEST(BothWaysMounts, LoopsAndKernelFileSystems) {
  if (RunShell("unshare -m --propagation private true 2>/dev/null").status != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  TTempFolder temp("/dev/shm");
  ThreeLevels(temp);
  temp.Dir("a/b/loop");
  temp.Dir("near");
  temp.Dir("proc");
  temp.Dir("d/sys");
  const std::string mounts =
      "mount --bind \"$0\" \"$0/a/b/loop\" && mount --bind \"$0\" \"$0/near\" && "
      "mount --bind /proc \"$0/proc\" && mount --bind /sys \"$0/d/sys\" || exit 77; ";
  for (const char* flags : {"", "--threads 4", "--threads 2 --buffer 1", "--threads 1"}) {
    const TRun run =
        RunShell("unshare -m --propagation private sh -c '" + mounts + "exec \"$1\" $2 \"$0\"' " +
                 temp.Path() + " " + READAHEAD_PROBE + " '" + flags + "' 2>&1");
    if (run.status == 77) GTEST_SKIP() << "mount --bind is not allowed here: " << run.out;
    EXPECT_EQ(run.status, 0) << flags << "\n" << run.out;
    // Only ThreeLevels' files count: no mount is entered.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "=" + temp.Path() + " 10 10 20507 20507 0")
        << flags;
  }
}

// How many of the names of one file count its size in a tree's text ("path name n a s").
int NamesCounted(const std::vector<std::string>& tree, const std::vector<std::string>& names) {
  int counted = 0;
  for (const std::string& line : tree) {
    if (line.starts_with("=")) continue;
    std::size_t end = line.size();
    for (int i = 0; i < 3; ++i) end = line.rfind(' ', end - 1);
    const std::size_t begin = line.rfind(' ', end - 1) + 1;
    const std::string name = line.substr(begin, end - begin);
    if (std::find(names.begin(), names.end(), name) != names.end() &&
        !line.substr(end).starts_with(" 0 "))
      ++counted;
  }
  return counted;
}

// A stop raised while the Nth folder is announced leaves a consistent part of the tree
// (the parts the workers built that the scan had reached), and the read-ahead gone: no
// descriptor, no thread left.
TEST(BothWaysStop, StopAfterEachNumberOfFolders) {
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  temp.Dir("a0/linked");
  for (const char* name : {"a0/linked/one", "a3/b2/two", "a7/b7/c5/three"}) temp.File(name, 5000);
  ASSERT_EQ(linkat(temp.Fd(), "a0/linked/one", temp.Fd(), "a3/b2/two-too", 0), 0);
  ASSERT_EQ(linkat(temp.Fd(), "a0/linked/one", temp.Fd(), "a7/b7/c5/one-too", 0), 0);
  const int descriptors = OpenDescriptors();
  const int threads = Threads();
  const TScanned whole = Scan(temp.Path(), *NewLocalFileSystem(), 4096);
  for (int n : {1, 2, 3, 7, 10, 50, 200, 411}) {
    for (const TOptionsCase& options : kOptions) {
      const auto fs = NewReadAheadFileSystem(options.options);
      const TScanned ahead = Scan(temp.Path(), *fs, 4096, n);
      EXPECT_TRUE(EntriesWithin(ahead.tree, whole.tree))
          << "stop after " << n << ", " << options.label;
      // A file of several names counts once, also in a tree stopped part-way.
      EXPECT_LE(NamesCounted(ahead.tree, {"one", "two-too", "one-too"}), 1)
          << "stop after " << n << ", " << options.label;
      EXPECT_TRUE(WithinInOrder(ProgressTexts(ahead.events), ProgressTexts(whole.events)))
          << "stop after " << n << ", " << options.label;
      EXPECT_EQ(DescriptorsAfter(descriptors), descriptors) << n << ", " << options.label;
      EXPECT_EQ(ThreadsAfter(threads), threads) << n << ", " << options.label;
    }
    if (HasFailure()) break;
  }
}

// The descriptors open and the threads alive while a scan runs, seen from its progress.
struct TWatch {
  static TWatch& Get() {
    static TWatch watch;
    return watch;
  }
  int baseDescriptors = 0;
  int mostDescriptors = 0;
  int every = 1;  // look at every Nth folder
  int folders = 0;
  std::chrono::microseconds pause{0};  // a slow scan, so that the read-ahead runs full
  static void Progress(const std::string&) {
    TWatch& w = Get();
    if (w.folders++ % w.every != 0) return;
    w.mostDescriptors = std::max(w.mostDescriptors, OpenDescriptors() - w.baseDescriptors);
    if (w.pause.count() > 0) std::this_thread::sleep_for(w.pause);
  }
};

TSize ScanWatched(const std::string& path, TFileSystem& fs, int every,
                  std::chrono::microseconds pause) {
  TWatch& w = TWatch::Get();
  w = TWatch{};
  w.baseDescriptors = OpenDescriptors();
  w.every = every;
  w.pause = pause;
  TDirectoryList root(nullptr, path);
  const bool stop = false;
  ScanDirectory(root, stop, 1, &TWatch::Progress, fs);
  EXPECT_EQ(DescriptorsAfter(w.baseDescriptors), w.baseDescriptors);
  return root.NominalTotal();
}

// A wide tree and a slow scan: the workers fill up to their budget and stop there.
TEST(ReadAheadBounds, WideTreeStaysWithinItsBudgets) {
  TTempFolder temp("/dev/shm");
  TSize nominal = 0;
  for (int i = 0; i < 4000; ++i) {
    temp.File("top-" + std::to_string(i), i);
    nominal += i;
  }
  for (int i = 0; i < 400; ++i) {
    const std::string d = "folder-with-a-longer-name-" + std::to_string(i);
    temp.Dir(d);
    for (int j = 0; j < 60; ++j) {
      temp.File(d + "/file-with-a-longer-name-" + std::to_string(j), j);
      nominal += j;
    }
  }
  for (const std::size_t budget : {std::size_t{128} << 10, std::size_t{1} << 20}) {
    TReadAheadOptions o;
    o.Threads = 4;
    o.BufferBytes = budget;
    o.DescriptorBudget = 32;
    const auto fs = NewReadAheadFileSystem(o);
    EXPECT_EQ(ScanWatched(temp.Path(), *fs, 1, std::chrono::microseconds(300)), nominal);
    const TReadAheadCounters c = fs->Counters();
    // The budget; the parts handed over from the stream being read, which do not wait
    // for it; each task's own share and the chunk it writes in (up to 32 KiB once its
    // stream is long).
    EXPECT_LE(c.PeakBufferedBytes, 3 * budget + o.Threads * 32 * 1024) << budget;
    EXPECT_GT(c.PeakBufferedBytes, 0u);
    EXPECT_GT(c.Handoffs, 0);
    EXPECT_LE(TWatch::Get().mostDescriptors, o.DescriptorBudget) << budget;
  }
}

// Deep trees whose every level keeps children for later: descriptors within the budget,
// and the same totals.
TEST(ReadAheadBounds, DeepCombStaysWithinItsDescriptors) {
  TTempFolder temp("/dev/shm");
  constexpr int kDepth = 600;
  Comb(temp, kDepth);
  const TSize nominal = TSize{4} * kDepth * (kDepth + 1) / 2;  // s1/f, s2/f and f: 4 x level
  for (int threads : {1, 4, 8}) {
    TReadAheadOptions o;
    o.Threads = threads;
    o.DescriptorBudget = 40;
    const auto fs = NewReadAheadFileSystem(o);
    EXPECT_EQ(ScanWatched(temp.Path(), *fs, 1, std::chrono::microseconds(0)), nominal) << threads;
    EXPECT_LE(TWatch::Get().mostDescriptors, o.DescriptorBudget) << threads;
  }
}

// 20,000 levels: far past the descriptors a process may hold and any path length.
TEST(ReadAheadBounds, ChainTwentyThousandDeep) {
  constexpr int kDepth = 20000;
  TTempFolder temp("/dev/shm");
  TSize nominal = 0;
  temp.Chain("d", kDepth, [&](int level, int fd) {
    if (level % 1000 == 0 || level == kDepth) {
      const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(ftruncate(file, level), 0);
      close(file);
      nominal += level;
    }
  });
  const auto fs = NewReadAheadFileSystem();
  TDirectoryList root(nullptr, temp.Path());
  TWatch::Get() = TWatch{};
  TWatch::Get().baseDescriptors = OpenDescriptors();
  TWatch::Get().every = 500;
  const bool stop = false;
  ScanDirectory(root, stop, 1, &TWatch::Progress, *fs);
  EXPECT_EQ(DescriptorsAfter(TWatch::Get().baseDescriptors), TWatch::Get().baseDescriptors);
  // Each worker's walk gives its ancestors' descriptors back past a few dozen levels.
  EXPECT_LE(TWatch::Get().mostDescriptors, SearchThreads() * 70);
  // Built on the workers: the folders that one worker finished are not announced.
  EXPECT_GE(TWatch::Get().folders, 1);
  EXPECT_LE(TWatch::Get().folders, kDepth + 1);
  EXPECT_EQ(root.DirCount(), kDepth);
  EXPECT_EQ(root.NominalTotal(), nominal);
}

// Threads follow the cores this process may use; one core means the local search.
TEST(ReadAheadThreads, FollowTheCoresAvailable) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(SearchThreads(), std::min(16, CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(SearchThreads(), 1);
  EXPECT_EQ(dynamic_cast<TReadAheadFileSystem*>(NewDefaultFileSystem().get()), nullptr);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) > 1) {
    EXPECT_NE(dynamic_cast<TReadAheadFileSystem*>(NewDefaultFileSystem().get()), nullptr);
  }
  // The read-ahead starts what it was told to, never more, and ends with its top search.
  // Each worker starts the next once it runs, so on a loaded machine a small tree may be
  // read before the last has started: some scan of a few must reach the count, none
  // may pass it.
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  TReadAheadOptions o;
  o.Threads = 3;
  int most = 0;
  for (int run = 0; run < 8 && most < 3; ++run) {
    const auto fs = NewReadAheadFileSystem(o);
    Scan(temp.Path(), *fs, 1);
    EXPECT_LE(fs->Counters().Threads, 3);
    most = std::max(most, fs->Counters().Threads);
  }
  EXPECT_EQ(most, 3);
}

// The entries below `search`, all levels, as the walk reads them.
int EntriesBelow(TFolderSearch& search) {
  int count = 0;
  TSearchRec rec;
  while (search.Next(rec)) {
    ++count;
    if (!rec.IsDirectory || rec.Excluded >= 0) continue;
    if (const std::unique_ptr<TFolderSearch> child = search.OpenChild())
      count += EntriesBelow(*child);
  }
  return count;
}

// The workers end once the tree is read, not when the scan is done with what they wrote:
// a search left open and unread holds no thread once its tree is written, and all of it
// is still there to be read.
TEST(ReadAheadThreads, EndOnceTheTreeIsRead) {
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  const std::unique_ptr<TFolderSearch> single = NewLocalFileSystem()->FindFirst(temp.Path());
  ASSERT_NE(single, nullptr);
  const int entries = EntriesBelow(*single);
  const int threads = Threads();
  TReadAheadOptions o;
  o.Threads = 4;
  const auto fs = NewReadAheadFileSystem(o);
  const std::unique_ptr<TFolderSearch> top = fs->FindFirst(temp.Path());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(ThreadsAfter(threads), threads);
  EXPECT_EQ(EntriesBelow(*top), entries);
}

// A walk waited on the disk when it read from it and was mostly off the processor by its
// own doing; not when it only waited for a lock or a processor, nor when it ran.
TEST(ReadAheadThreads, WaitedOnTheDiskFromTwoSamples) {
  const TThreadUsage from{1000, 500, 10, 100};
  struct TCase {
    const char* label;
    TThreadUsage to;  // after 64 steps
    bool waited;
  };
  const TCase cases[] = {
      {"read from the disk, off the processor 90%", {11000, 1500, 30, 164}, true},
      {"off the processor just over half", {11000, 5499, 12, 101}, true},
      {"off it exactly half", {11000, 5500, 12, 101}, false},
      {"read from the disk but mostly ran", {11000, 9000, 30, 164}, false},
      {"a warm cache: waited for locks only", {11000, 1500, 30, 100}, false},
      {"preempted on a busy machine", {11000, 1500, 11, 164}, false},
      {"no time passed", {1000, 500, 12, 101}, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(WaitedOnTheDisk(from, c.to), c.waited) << c.label;
  // The calling thread's own, for the record: time only moves on.
  const TThreadUsage a = CallingThreadUsage();
  const TThreadUsage b = CallingThreadUsage();
  EXPECT_GE(b.wallMicros, a.wallMicros);
  EXPECT_GE(b.cpuMicros, a.cpuMicros);
  EXPECT_GE(b.blocksRead, a.blocksRead);
}

// Walks that wait on the disk (a cold cache, a slow disk: here every listing and stat
// sleeps, and counts as a block read) get workers added, up to the cap, and give the same
// tree and progress, a consistent part of it after a stop, and no thread left once the
// search ends. A caller that fixed the threads and no cap gets no more.
thread_local long tSlowCalls = 0;
int SlowFileSystem(TFileOp op, std::string_view) {
  if (op == TFileOp::Stat || op == TFileOp::Read) {
    ++tSlowCalls;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return 0;
}
TThreadUsage SlowFileSystemUsage() {
  TThreadUsage usage = CallingThreadUsage();
  usage.blocksRead += tSlowCalls;
  return usage;
}

TEST(ReadAheadThreads, AddedWhileTheWalksWaitOnTheFileSystem) {
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  for (int i = 0; i < 400; ++i) temp.File("top-" + std::to_string(i), i);
  const int threads = Threads();
  struct TCase {
    const char* label;
    int atMost;     // ThreadsAtMost
    int stopAfter;  // folders, or -1
    bool mayAdd;
  };
  const TCase cases[] = {
      {"capped at 5", 5, -1, true},
      {"stopped part-way", 5, 120, true},
      {"threads fixed, no cap", 0, -1, false},
  };
  TLocalFileSystemOptions local;
  local.Fault = &SlowFileSystem;
  const TScanned whole = Scan(temp.Path(), *NewLocalFileSystem(local), 4096);
  for (const TCase& c : cases) {
    TReadAheadOptions o;
    o.Threads = 2;
    o.ThreadsAtMost = c.atMost;
    o.Fault = &SlowFileSystem;
    o.Usage = &SlowFileSystemUsage;
    const auto fs = NewReadAheadFileSystem(o);
    const TScanned ahead = Scan(temp.Path(), *fs, 4096, c.stopAfter);
    if (c.stopAfter < 0) {
      ExpectSameScan(ahead, whole, c.label);
    } else {
      EXPECT_TRUE(EntriesWithin(ahead.tree, whole.tree)) << c.label;
      EXPECT_TRUE(WithinInOrder(ProgressTexts(ahead.events), ProgressTexts(whole.events)))
          << c.label;
    }
    const TReadAheadCounters counters = fs->Counters();
    if (c.mayAdd) {
      EXPECT_LE(counters.Threads, c.atMost) << c.label;
      EXPECT_EQ(counters.Added, counters.Threads - 2) << c.label;
      if (c.stopAfter < 0) {
        EXPECT_GT(counters.Added, 0) << c.label;
      }
    } else {
      EXPECT_EQ(counters.Added, 0) << c.label;
      EXPECT_LE(counters.Threads, 2) << c.label;
    }
    EXPECT_EQ(ThreadsAfter(threads), threads) << c.label;
  }
}

// A worker stuck in a file-system call that does not return (a hung network or FUSE
// mount): the scan waits for it pumping messages, a stop raised there ends the scan at
// once with a consistent tree of what was read, and the worker is left behind until the
// call returns, its results dropped.
struct TStuck {
  std::mutex lock;
  std::condition_variable changed;
  bool stuck = false;
  bool released = false;
  bool stop = false;
  static TStuck& Get() {
    static TStuck stuck;  // outlives the worker left behind
    return stuck;
  }
  static int Fault(TFileOp op, std::string_view name) {
    if (op != TFileOp::Open || name != "hang") return 0;
    TStuck& s = Get();
    std::unique_lock<std::mutex> hold(s.lock);
    s.stuck = true;
    s.changed.wait(hold, [&s] { return s.released; });
    return 0;
  }
  // The user presses Stop once the worker is stuck.
  static void Pump() {
    TStuck& s = Get();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.stuck) s.stop = true;
  }
};

// Both sinks: the scan, and the export, whose dump is then still whole.
TEST(ReadAheadStop, StopWhileAWorkerIsStuck) {
  TTempFolder temp("/dev/shm");
  ThreeLevels(temp);
  temp.Dir("a/b/hang");
  temp.File("a/b/hang/x", 5);
  for (const bool exported : {false, true}) {
    SCOPED_TRACE(exported ? "export" : "scan");
    TStuck& s = TStuck::Get();
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.stuck = s.released = s.stop = false;
    }
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    TReadAheadOptions o;
    o.Threads = 3;
    o.Fault = &TStuck::Fault;
    const auto fs = NewReadAheadFileSystem(o);
    TDirectoryList root(nullptr, temp.Path());
    SetMessagePump(&TStuck::Pump);
    if (exported) {
      const int fd = memfd_create("dump", MFD_CLOEXEC);
      const TExportResult result = ExportDump(temp.Path(), 1, *fs, fd, "test", s.stop, nullptr);
      EXPECT_TRUE(result.Stopped);
      EXPECT_TRUE(result.Written);
      lseek(fd, 0, SEEK_SET);
      const bool no = false;
      EXPECT_EQ(ReadDump(fd, root, no, nullptr).Status, TDumpStatus::Read);
      close(fd);
    } else {
      ScanDirectory(root, s.stop, 1, nullptr, *fs);
    }
    SetMessagePump(nullptr);
    bool stillStuck = false;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      stillStuck = !s.released;
      s.released = true;
    }
    s.changed.notify_all();
    EXPECT_TRUE(stillStuck) << "the walk waited for the stuck worker";
    EXPECT_TRUE(s.stop);
    CheckTree(root);
    // The stop came before the stuck folder was read: its file is not there.
    EXPECT_LT(root.FileCount(), 11);
    EXPECT_GE(fs->Counters().LeftBehind, 1);
    EXPECT_EQ(ThreadsAfter(threads), threads);
    EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);
  }
}

// Inside one huge folder the window goes on answering, so a stop takes effect there
// too, both ways, and leaves a consistent part of the folder. The huge folder is the top
// one, so that the pump can see its lines come.
struct THugeStop {
  static const TDirectoryList*& Root() {
    static const TDirectoryList* root = nullptr;
    return root;
  }
  static int& Pumps() {
    static int pumps = 0;
    return pumps;
  }
  static bool& Stop() {
    static bool stop = false;
    return stop;
  }
  // Pressed at the second pump once some files are in (a wait may pump before any is).
  static void Pump() {
    if (Root()->Count() > 0 && ++Pumps() == 2) Stop() = true;
  }
  static int SlowStat(TFileOp op, std::string_view) {
    if (op == TFileOp::Stat) std::this_thread::sleep_for(std::chrono::microseconds(50));
    return 0;
  }
};

TEST(ReadAheadStop, StopInsideAHugeFolder) {
  TTempFolder temp("/dev/shm");
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) temp.File("file-" + std::to_string(i), 1);
  for (int way = 0; way < 2; ++way) {
    std::unique_ptr<TFileSystem> fs;
    if (way == 0) {
      TLocalFileSystemOptions local;
      local.Fault = &THugeStop::SlowStat;
      fs = NewLocalFileSystem(local);
    } else {
      TReadAheadOptions o;
      o.Threads = 4;
      o.Fault = &THugeStop::SlowStat;
      fs = NewReadAheadFileSystem(o);
    }
    THugeStop::Pumps() = 0;
    THugeStop::Stop() = false;
    TDirectoryList root(nullptr, temp.Path());
    THugeStop::Root() = &root;
    SetMessagePump(&THugeStop::Pump);
    ScanDirectory(root, THugeStop::Stop(), 1, nullptr, *fs);
    SetMessagePump(nullptr);
    CheckTree(root);
    EXPECT_TRUE(THugeStop::Stop()) << way;
    EXPECT_GT(root.FileCount(), 0) << way;
    EXPECT_LT(root.FileCount(), kFiles) << way;
  }
}

// A wide folder emptied and removed while parts of it are handed over (each search gets
// its own copy): whatever each part still finds, the tree is consistent and holds
// nothing that was not there, and nothing is left behind.
TEST(BothWaysFaults, AFolderThatVanishesWhileItsPartsAreWalked) {
  for (const TOptionsCase& options : kOptions) {
    SCOPED_TRACE(options.label);
    TTempFolder temp("/dev/shm");
    temp.Dir("wide");
    for (int i = 0; i < 2000; ++i) temp.File("wide/f-" + std::to_string(i), i);
    temp.Dir("wide/sub");
    temp.File("wide/sub/inside", 5);
    const TScanned whole = Scan(temp.Path(), *NewLocalFileSystem(), 1);
    const int descriptors = OpenDescriptors();
    const int threads = Threads();
    const int top = temp.Fd();
    TReadAheadOptions o = options.options;
    o.Fault = [top](TFileOp op, std::string_view name) {
      if (op == TFileOp::Stat && name == "f-700") {
        for (int i = 0; i < 2000; ++i) unlinkat(top, ("wide/f-" + std::to_string(i)).c_str(), 0);
        unlinkat(top, "wide/sub/inside", 0);
        unlinkat(top, "wide/sub", AT_REMOVEDIR);
        unlinkat(top, "wide", AT_REMOVEDIR);
      }
      return 0;
    };
    const TScanned ahead = Scan(temp.Path(), *NewReadAheadFileSystem(o), 1);
    EXPECT_TRUE(EntriesWithin(ahead.tree, whole.tree));
    EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);
    EXPECT_EQ(ThreadsAfter(threads), threads);
  }
}

// Few descriptors left, by a low limit or many open already: the same tree as with
// plenty, never folders counted empty for want of one. In a child, whose limit can drop.
TEST(ReadAheadDescriptors, FewLeftGiveTheSameTree) {
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  Comb(temp, 60);
  const TScanned expected = Scan(temp.Path(), *NewLocalFileSystem(), 1);
  struct TCase {
    int limit;  // 0: the open ones and `free`
    int free;
  };
  for (const TCase c : {TCase{0, 3}, TCase{0, 6}, TCase{0, 12}, TCase{0, 30}, TCase{1024, 14}}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int open = OpenDescriptors();
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(c.limit ? c.limit : open + c.free);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
      while (OpenDescriptors() < static_cast<int>(limit.rlim_cur) - c.free)
        if (dup(0) < 0) _exit(4);
      TReadAheadOptions o;
      o.Threads = 4;
      const TScanned ahead = Scan(temp.Path(), *NewReadAheadFileSystem(o), 1);
      const TScanned byDefault = Scan(temp.Path(), *NewDefaultFileSystem(), 1);
      _exit(ahead.tree == expected.tree && byDefault.tree == expected.tree ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << c.limit << ", free " << c.free;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The workers' address space stays small: no allocator arena nor large stack apiece.
long VirtualKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) return std::strtol(line.c_str() + 7, nullptr, 10);
  return 0;
}
long gMostVirtual = 0;
void WatchVirtual(const std::string&) {
  gMostVirtual = std::max(gMostVirtual, VirtualKiB());
}

// Workers that stream what they read share the allocator's arenas; those that build the
// tree get one each, which reserves (not uses) 64 MiB of address space on 64-bit glibc.
// Their stacks stay small either way. The export first: the arenas of a scan stay.
TEST(ReadAheadBounds, WorkersAddLittleAddressSpace) {
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  Wide(temp);
  TReadAheadOptions o;
  o.Threads = 16;
  const bool stop = false;
  long before = VirtualKiB();
  gMostVirtual = before;
  const int fd = memfd_create("dump", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(
      ExportDump(temp.Path(), 1, *NewReadAheadFileSystem(o), fd, "test", stop, &WatchVirtual)
          .Written);
  close(fd);
  gMostVirtual = std::max(gMostVirtual, VirtualKiB());
  EXPECT_LE(gMostVirtual - before, 48 * 1024) << "KiB more while 16 workers exported";
  before = VirtualKiB();
  gMostVirtual = before;
  TDirectoryList root(nullptr, temp.Path());
  ScanDirectory(root, stop, 1, &WatchVirtual, *NewReadAheadFileSystem(o));
  gMostVirtual = std::max(gMostVirtual, VirtualKiB());
  EXPECT_LE(gMostVirtual - before, 48 * 1024 + 16 * 64 * 1024) << "KiB more while 16 built";
}
#endif

}  // namespace

namespace {

// Every entry left out, as "path by reason", in the tree's order.
std::vector<std::string> ExcludedEntries(const TDirectoryList& root) {
  std::vector<std::string> out;
  std::vector<const TDirectoryList*> stack{&root};
  while (!stack.empty()) {
    const TDirectoryList* list = stack.back();
    stack.pop_back();
    for (int i = 0; i < list->Count(); ++i) {
      const TDirectoryData& d = *list->Data(i);
      if (const std::string* by = ExcludedBy(d)) {
        out.push_back(list->Path() + std::string(list->Strings(i)) + " by " + *by);
        EXPECT_EQ(d.Nominal(), 0);
        EXPECT_EQ(d.Allocated(), 0);
        if (d.SubList()) {
          EXPECT_EQ(d.SubList()->Count(), 1) << "an excluded folder was entered";
        }
      } else if (d.SubList() && list->Strings(i) != "..") {
        stack.push_back(d.SubList());
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Names that a scan below must never look at: the walk leaves them out first. (A cache
// folder is looked at: only its tag tells.)
std::atomic<int> gLookedAtExcluded{0};
int CountLooksAtExcluded(TFileOp op, std::string_view name) {
  if ((op == TFileOp::Stat || op == TFileOp::Open) &&
      (name == "f3" || name == "a1" || name == "c5" || name == "file-17"))
    ++gLookedAtExcluded;
  return 0;
}

}  // namespace

TEST(BothWaysExclusion, SameEntriesLeftOutBeforeTheyAreLookedAt) {
  TTempFolder temp("/dev/shm");
  Bushy(temp);
  Wide(temp);
  temp.Dir("a0/b0/c0/cache");
  temp.File("a0/b0/c0/cache/inside", 100);
  {
    const int fd = openat(temp.Fd(), "a0/b0/c0/cache/CACHEDIR.TAG", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const char signature[] = "Signature: 8a477f597d28d172789f06886806bc55";
    ASSERT_EQ(write(fd, signature, sizeof signature - 1), ssize_t(sizeof signature - 1));
    close(fd);
  }
  auto exclusion = std::make_shared<TExclusion>();
  std::string reason;
  for (const char* p : {"f3", "/a1", "a2/b3", "*/c5", "file-17", "/dir-4?/inner"})
    ASSERT_TRUE(exclusion->Add(p, reason)) << p;
  exclusion->SetExcludeCaches(true);
  TScanOptions options;
  options.Exclude = exclusion;

  const auto scan = [&](TFileSystem& fs) {
    TDirectoryList root(nullptr, ".");
    root.ResetPath(temp.Path());
    const bool stop = false;
    ScanDirectory(root, stop, 4096, nullptr, fs, options);
    CheckTree(root);
    return std::make_pair(TreeText(root), ExcludedEntries(root));
  };
  gLookedAtExcluded = 0;
  TLocalFileSystemOptions local;
  local.Fault = CountLooksAtExcluded;
  const auto single = scan(*NewLocalFileSystem(local));
  EXPECT_EQ(gLookedAtExcluded.load(), 0);
  const std::vector<std::string>& left = single.second;
  // 8x8x6 c-folders hold f3; 8x8 b-levels hold c5 (below a1 nothing is looked at).
  const auto count = [&](const std::string& by) {
    return std::count_if(left.begin(), left.end(),
                         [&](const std::string& e) { return e.ends_with(" by " + by); });
  };
  EXPECT_EQ(count("/a1"), 1);
  EXPECT_EQ(count("a2/b3"), 1);
  EXPECT_EQ(count("*/c5"), 7 * 8 - 1);  // not below a1, and a2/b3 left out whole
  EXPECT_EQ(count("f3"), 7 * 8 * 5 - 5 + 150);
  EXPECT_EQ(count("file-17"), 1);
  EXPECT_EQ(count("/dir-4?/inner"), 3);  // dir-42, 45 and 48 hold one
  EXPECT_EQ(count("CACHEDIR.TAG"), 1);
  EXPECT_TRUE(std::binary_search(left.begin(), left.end(),
                                 temp.Path() + "a0/b0/c0//cache by CACHEDIR.TAG"));
  for (const TOptionsCase& o : kOptions) {
    TReadAheadOptions ahead = o.options;
    ahead.Fault = CountLooksAtExcluded;
    const auto parallel = scan(*NewReadAheadFileSystem(ahead));
    EXPECT_EQ(parallel.first, single.first) << o.label;
    EXPECT_EQ(parallel.second, single.second) << o.label;
  }
  EXPECT_EQ(gLookedAtExcluded.load(), 0);

  // No exclusion, or one that leaves nothing out: the tree of a plain scan.
  TDirectoryList plain(nullptr, temp.Path());
  const bool stop = false;
  ScanDirectory(plain, stop, 4096, nullptr, *NewLocalFileSystem());
  options.Exclude = std::make_shared<TExclusion>();
  EXPECT_EQ(scan(*NewLocalFileSystem()).first, TreeText(plain));
  ASSERT_TRUE(std::const_pointer_cast<TExclusion>(options.Exclude)->Add("nothing-*", reason));
  EXPECT_EQ(scan(*NewReadAheadFileSystem({})).first, TreeText(plain));
}
