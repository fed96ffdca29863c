// The folder scan on real folders made for each case, checked against totals the test
// works out on its own, and on an in-memory file system where the exact order matters.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FileInfo.h"
#include "ReadAhead.h"
#include "ScanFixtures.h"
#include "TempFolder.h"

namespace {

// Paths are relative to the top folder, without a slash at either end. Each folder needs its own
// entry in dirs: ExpectedTotals counts folders from dirs alone, so one implied only by a file's
// path would get totals but be missing from its ancestors' folder counts.
struct TFixture {
  std::string label;
  TSize cluster;
  std::vector<std::string> dirs;  // parents first
  std::vector<std::pair<std::string, off_t>> files;
};

// GoogleTest finds this by its name and the argument's type and prints the label where it would
// otherwise dump the raw bytes of the parameter.
void PrintTo(const TFixture& f, std::ostream* os) {
  *os << f.label;
}

struct TExpected {
  TSize nominal = 0, allocated = 0, files = 0, dirs = 0;
};

// Totals per folder ("" for the top, else "a/b/"), from the fixture alone.
std::map<std::string, TExpected> ExpectedTotals(const TFixture& f) {
  std::map<std::string, TExpected> totals;
  // Indexing creates a zero entry, here and for each folder in the next line. Folders without
  // files thus still have totals to compare, and the size of the map is the number of lists a
  // complete scan must build.
  totals[""];
  for (const std::string& d : f.dirs) totals[d + "/"];
  // Gives the folders above a path, the top included but not the path itself: "a/b/g" yields "",
  // "a/" and "a/b/", while "a/b" yields "" and "a/". A folder is therefore not counted within
  // itself.
  auto ancestors = [](const std::string& path) {
    std::vector<std::string> folders{""};
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      folders.push_back(path.substr(0, slash + 1));
    return folders;
  };
  for (const auto& [path, size] : f.files) {
    // Rounds up to whole clusters: 4097 at 4096 gives 8192 / 4096 = 2 clusters, so 8192, while 0
    // gives 4095 / 4096 = 0 and stays 0. A cluster of 1 or less leaves the size alone and keeps
    // the division away from zero.
    const TSize allocated = f.cluster <= 1 ? size : (size + f.cluster - 1) / f.cluster * f.cluster;
    for (const std::string& folder : ancestors(path)) {
      totals[folder].nominal += size;
      totals[folder].allocated += allocated;
      totals[folder].files += 1;
    }
  }
  // For the folders x, x/y, x/y/z and w this gives the top 4, "x/" 2, "x/y/" 1 and the other two
  // 0.
  for (const std::string& d : f.dirs)
    for (const std::string& folder : ancestors(d)) totals[folder].dirs += 1;
  return totals;
}

// The lines a folder's list must hold, in the file system's own order.
std::vector<std::string> ExpectedLines(int at, const std::string& relative, bool top) {
  std::vector<std::string> lines;
  if (!top) lines.push_back("..");
  // The path is resolved from the top folder's descriptor, which an empty path reopens as ".".
  // Each call gets a descriptor with a read position of its own, so listing one folder does not
  // disturb another.
  const int fd = openat(at, relative.empty() ? "." : relative.c_str(), O_RDONLY | O_DIRECTORY);
  DIR* dir = fdopendir(fd);
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Links are not followed, so a link to a folder is expected as a plain name, without the
    // leading slash.
    fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    lines.push_back(S_ISDIR(st.st_mode) ? "/" + name : name);
  }
  // This also closes fd, which fdopendir took over. A descriptor left open here would show up in
  // the caller's descriptor count on its next pass.
  if (dir) closedir(dir);
  return lines;
}

// Checks one list, then recurses into its folder lines, adding one to visited per list. A folder
// the fixture does not know makes at() throw, and the caller compares visited with the size of the
// map to notice one that was missed.
void CompareWithFixture(const TDirectoryList& list, const std::string& relative, int topFd,
                        const std::map<std::string, TExpected>& expected, int& visited) {
  ++visited;
  const TExpected& want = expected.at(relative);
  EXPECT_EQ(list.NominalTotal(), want.nominal) << "/" << relative;
  EXPECT_EQ(list.AllocatedTotal(), want.allocated) << "/" << relative;
  EXPECT_EQ(list.SlackTotal(), want.allocated - want.nominal) << "/" << relative;
  EXPECT_EQ(list.FileCount(), want.files) << "/" << relative;
  EXPECT_EQ(list.DirCount(), want.dirs) << "/" << relative;
  EXPECT_EQ(LinesOf(list), ExpectedLines(topFd, relative, relative.empty())) << "/" << relative;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string line(list.Strings(i));
    // Folder lines start with a slash and ".." does not, so the recursion goes only downwards.
    if (line.starts_with("/") && list.Data(i)->SubList())
      CompareWithFixture(*list.Data(i)->SubList(), relative + line.substr(1) + "/", topFd, expected,
                         visited);
  }
}

class ScanFixtureTable : public ::testing::TestWithParam<TFixture> {
 protected:
  // Folders come before files, because a file can only be created in a folder that exists.
  void SetUp() override {
    for (const std::string& d : GetParam().dirs) FTemp.Dir(d);
    for (const auto& [path, size] : GetParam().files) FTemp.File(path, size);
  }
  TTempFolder FTemp;
  TScanEventsScope FEvents;
};

// The progress texts of a scan, in order.
std::vector<std::string> ProgressTexts() {
  std::vector<std::string> texts;
  for (const std::string& e : TScanEvents::Events())
    if (e != "M") texts.push_back(e);
  return texts;
}

// Scans the same folder three times: with each search for totals, lines and descriptors, then once
// more with the local one for the exact order of announcements and pumps.
TEST_P(ScanFixtureTable, TotalsLinesAndProgress) {
  const TFixture& f = GetParam();
  const auto expected = ExpectedTotals(f);
  const int descriptors = OpenDescriptors();
  std::vector<std::string> entryByEntry;
  // The local search walks entry by entry; the default one (with workers, when there
  // are cores for them) builds on its workers and announces only some folders, in order.
  for (const bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "default");
    TScanEvents::Events().clear();
    TDirectoryList root(nullptr, ".");
    root.ResetPath(FTemp.Path());
    // The file system is a temporary that lives to the end of this statement: long enough for the
    // scan, and gone before the descriptors are counted below.
    ScanDirectory(root, TScanEvents::Stop(), f.cluster, &TScanEvents::Progress,
                  local ? *NewLocalFileSystem() : *NewDefaultFileSystem());
    EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);

    const TTreeSums sums = CheckTree(root);
    int visited = 0;
    CompareWithFixture(root, "", FTemp.Fd(), expected, visited);
    // Every list reached matched an entry of the fixture; equal numbers show that none was left
    // out. The next check ties the same number to the lists CheckTree counted.
    EXPECT_EQ(visited, static_cast<int>(expected.size()));
    EXPECT_EQ(sums.lists, visited);
    if (local) {
      // The local pass has to run first, since the default pass is compared with the texts kept
      // here.
      entryByEntry = ProgressTexts();
    } else {
      const std::vector<std::string> texts = ProgressTexts();
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.front(), entryByEntry.front());
      EXPECT_TRUE(WithinInOrder(texts, entryByEntry));
    }
  }
  TScanEvents::Events().clear();
  TDirectoryList root(nullptr, FTemp.Path());
  ScanDirectory(root, TScanEvents::Stop(), f.cluster, &TScanEvents::Progress,
                *NewLocalFileSystem());

  // One progress call per folder, each followed by one pump, in depth-first order. A
  // search that waits for its worker threads pumps meanwhile, as often as the wait lasts:
  // those come after a pump.
  std::vector<std::string> events;
  // Keeps only the first of several pumps in a row, so P M M M P M becomes P M P M.
  for (const std::string& e : TScanEvents::Events())
    if (e != "M" || events.empty() || events.back() != "M") events.push_back(e);
  // This has to be an ASSERT: the loop below steps by two and reads events[i + 1], which an odd
  // number of events would put past the end.
  ASSERT_EQ(events.size(), 2 * expected.size());
  // Holds the chain of folders from the top down to the one announced last. Each new folder pops
  // it back to its own parent; if the parent is no longer there, its subtree had already been left
  // and the stack runs empty.
  std::vector<std::string> stack;
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i + 1], "M");
    const std::string& text = events[i];
    ASSERT_TRUE(text.starts_with("P:Scanning " + FTemp.Path()) && text.ends_with("/...")) << text;
    // Cuts out what follows the top path: "P:Scanning " has 11 characters and the closing "..."
    // has 3, hence 14. The top folder gives "", and a folder below it gives "a/", the form used as
    // key in expected.
    const std::string folder =
        text.substr(11 + FTemp.Path().size(), text.size() - 14 - FTemp.Path().size());
    EXPECT_TRUE(expected.count(folder)) << folder;
    if (i == 0) {
      EXPECT_EQ(folder, "");
    } else {
      // The search starts before the closing slash: "a/b/" gives "a/". For "a/" nothing is found,
      // and npos + 1 wraps to 0, which gives "", the top folder.
      const std::string parent = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
      while (!stack.empty() && stack.back() != parent) stack.pop_back();
      EXPECT_FALSE(stack.empty()) << folder << " announced out of depth-first order";
    }
    stack.push_back(folder);
  }
}

// Six folders below the top, so seven lists. The ten files hold 120506 bytes; at a cluster of 4096
// they take 35 clusters, 143360 bytes, and at a cluster of 1 both totals are 120506. ScanStop
// builds the same tree.
const TFixture kThreeLevels{"ThreeLevels",
                            4096,
                            {"a", "a/b", "a/b/c", "a/empty", "d", "d/e"},
                            {{"top1", 10},
                             {"top2", 0},
                             {"a/f", 4097},
                             {"a/b/g", 1},
                             {"a/b/h", 8192},
                             {"a/b/c/i", 100000},
                             {"a/b/c/j", 3},
                             {"d/k", 4095},
                             {"d/e/l", 4096},
                             {"d/e/m", 12}}};

// Takes the fixture by value, so the shared constant stays as it is.
TFixture WithCluster(TFixture f, std::string label, TSize cluster) {
  f.label = std::move(label);
  f.cluster = cluster;
  return f;
}

// The labels become part of the test names, so each must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ScanFixtureTable,
    ::testing::Values(
        TFixture{"ClusterBoundaries",
                 4096,
                 {},
                 {{"zero", 0}, {"one", 1}, {"under", 4095}, {"exact", 4096}, {"over", 4097}}},
        TFixture{"EmptyFolder", 4096, {}, {}}, TFixture{"EmptySubFolder", 4096, {"empty"}, {}},
        TFixture{"OnlyFolders", 4096, {"x", "x/y", "x/y/z", "w"}, {}}, kThreeLevels,
        WithCluster(kThreeLevels, "ThreeLevelsCluster1", 1),
        WithCluster(kThreeLevels, "ThreeLevelsCluster512", 512)),
    [](const auto& info) { return info.param.label; });

// Looks at the record of each single file, where the table above compares totals and lines, so
// errors that cancel out in a sum still show.
TEST(ScanBoundaries, EachSizeAtACluster) {
  TTempFolder temp;
  const std::pair<const char*, off_t> files[] = {
      {"zero", 0}, {"one", 1}, {"under", 4095}, {"exact", 4096}, {"over", 4097}};
  for (const auto& [name, size] : files) temp.File(name, size);
  TDirectoryList root(nullptr, temp.Path());
  const bool stop = false;
  ScanDirectory(root, stop, 4096, nullptr, *NewDefaultFileSystem());
  struct {
    const char* name;
    TSize nominal, allocated, slack;
  } const want[] = {{"zero", 0, 0, 0},
                    {"one", 1, 4096, 4095},
                    {"under", 4095, 4096, 1},
                    {"exact", 4096, 4096, 0},
                    {"over", 4097, 8192, 4095}};
  for (const auto& w : want) {
    const TDirectoryData* d = Line(root, w.name);
    ASSERT_NE(d, nullptr) << w.name;
    EXPECT_EQ(d->Nominal(), w.nominal) << w.name;
    EXPECT_EQ(d->Allocated(), w.allocated) << w.name;
    EXPECT_EQ(d->Slack(), w.slack) << w.name;
  }
}

class ScanStop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& d : kThreeLevels.dirs) FTemp.Dir(d);
    for (const auto& [path, size] : kThreeLevels.files) FTemp.File(path, size);
  }
  TTempFolder FTemp;
  TScanEventsScope FEvents;
};

TEST_F(ScanStop, StopBeforeTheFirstEntry) {
  // Counted before any scan: a worker of the first scan may still be ending after it.
  const int descriptors = OpenDescriptors();
  TDirectoryList root(nullptr, FTemp.Path());
  const bool stop = false;
  ScanDirectory(root, stop, 4096, nullptr, *NewDefaultFileSystem());
  // Without totals from the first scan, the zeros expected further down would prove nothing.
  ASSERT_GT(root.FileCount(), 0);
  root.ResetPath(FTemp.Path());  // totals stay: the scan must zero them
  TScanEvents::Events().clear();
  TScanEvents::Stop() = true;
  ScanDirectory(root, TScanEvents::Stop(), 4096, &TScanEvents::Progress, *NewDefaultFileSystem());
  // Even with the stop already raised, the top folder is announced and one pump follows before the
  // scan gives up.
  EXPECT_EQ(TScanEvents::Events(),
            (std::vector<std::string>{"P:Scanning " + FTemp.Path() + "...", "M"}));
  EXPECT_EQ(root.Count(), 0);
  EXPECT_EQ(root.NominalTotal(), 0);
  EXPECT_EQ(root.AllocatedTotal(), 0);
  EXPECT_EQ(root.SlackTotal(), 0);
  EXPECT_EQ(root.FileCount(), 0);
  EXPECT_EQ(root.DirCount(), 0);
  EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);
}

// A stop raised while the Nth folder is announced: with the local search, N folders in
// the tree, the last of them empty; with the default one, which announces fewer, at most
// N. Every total covers exactly the lines present, every search is closed.
TEST_F(ScanStop, StopAfterEachNumberOfFolders) {
  // The top folder is announced too but is not in dirs, hence the one more: 7 here.
  const int folders = static_cast<int>(kThreeLevels.dirs.size()) + 1;
  const int descriptors = OpenDescriptors();
  for (const bool local : {true, false}) {
    for (int n = 1; n <= folders; ++n) {
      SCOPED_TRACE(local ? "local" : "default");
      TScanEvents::Events().clear();
      // The round before may have left the stop raised, which would end this scan at its first
      // folder.
      TScanEvents::Stop() = false;
      TScanEvents::StopAfter() = n;
      TDirectoryList root(nullptr, FTemp.Path());
      ScanDirectory(root, TScanEvents::Stop(), 4096, &TScanEvents::Progress,
                    local ? *NewLocalFileSystem() : *NewDefaultFileSystem());
      const TTreeSums sums = CheckTree(root);
      if (local) {
        EXPECT_EQ(TScanEvents::Progresses(), n);
        EXPECT_EQ(sums.lists, n) << "stopped after " << n;
      } else {
        EXPECT_LE(TScanEvents::Progresses(), n);
        // The default search may have built lists it never announced, so only the size of the
        // whole tree bounds their number, not n.
        EXPECT_LE(sums.lists, folders) << "stopped after " << n;
      }
      EXPECT_EQ(DescriptorsAfter(descriptors), descriptors);
      // Leaves only the inner loop. The failure stays recorded, so the default search then runs
      // one round and ends as well.
      if (HasFailure()) break;
    }
  }
}

// ---- the exact order, on an in-memory tree ----

const TDirectoryList* gWatched = nullptr;
std::vector<std::vector<std::string>> gSeen;
// The pump takes no arguments, so the list to watch and the snapshots are globals. Lines are
// copied as strings, because the list goes on changing after the call.
void WatchRoot() {
  std::vector<std::string> lines;
  for (int i = 0; i < gWatched->Count(); ++i) lines.emplace_back(gWatched->Strings(i));
  gSeen.push_back(lines);
}

TEST(ScanOrder, FolderLineComesAfterItsSubtree) {
  TFakeFileSystem fs(
      FakeDir("", {FakeFile("F1", 1), FakeDir("A", {FakeDir("B", {})}), FakeFile("f2", 2)}));
  TDirectoryList root(nullptr, "/r/");
  gWatched = &root;
  gSeen.clear();
  // The pump is shared by the whole program. It is taken out again after the scan, because
  // gWatched points to a local list that ends with this test.
  SetMessagePump(&WatchRoot);
  const bool stop = false;
  ScanDirectory(root, stop, 1, nullptr, fs);
  SetMessagePump(nullptr);
  // Pumps: the root before its first entry, A, then B: "/A" not there yet.
  EXPECT_EQ(gSeen, (std::vector<std::vector<std::string>>{{}, {"F1"}, {"F1"}}));
  EXPECT_EQ(LinesOf(root), (std::vector<std::string>{"F1", "/A", "f2"}));
  EXPECT_EQ(LinesOf(*SubFolder(root, "A")), (std::vector<std::string>{"..", "/B"}));
  EXPECT_EQ(fs.Open(), 0);
}

TEST(ScanOrder, ProgressNamesFoldersDepthFirst) {
  TScanEventsScope events;
  TFakeFileSystem fs(
      FakeDir("", {FakeDir("x", {FakeDir("y", {}), FakeFile("f", 1)}), FakeDir("z", {})}));
  TDirectoryList root(nullptr, "/data/");
  ScanDirectory(root, TScanEvents::Stop(), 4096, &TScanEvents::Progress, fs);
  EXPECT_EQ(
      TScanEvents::Events(),
      (std::vector<std::string>{"P:Scanning /data/...", "M", "P:Scanning /data/x/...", "M",
                                "P:Scanning /data/x/y/...", "M", "P:Scanning /data/z/...", "M"}));
}

// A folder whose search cannot start still counts as a folder, announced and empty.
TEST(ScanOrder, UnreadableFolderCountsAsEmpty) {
  TScanEventsScope events;
  TFakeNode locked = FakeDir("locked", {FakeFile("hidden", 99)});
  locked.unreadable = true;
  TFakeFileSystem fs(FakeDir("", {locked, FakeFile("seen", 5)}));
  TDirectoryList root(nullptr, "/t/");
  ScanDirectory(root, TScanEvents::Stop(), 1, &TScanEvents::Progress, fs);
  // The top folder and "locked" are both announced, although nothing can be read from the second.
  EXPECT_EQ(TScanEvents::Progresses(), 2);
  EXPECT_EQ(LinesOf(root), (std::vector<std::string>{"/locked", "seen"}));
  EXPECT_EQ(root.DirCount(), 1);
  EXPECT_EQ(root.FileCount(), 1);
  // Only "seen" counts; the 99 bytes of "hidden" are never reached.
  EXPECT_EQ(root.NominalTotal(), 5);
  EXPECT_EQ(LinesOf(*SubFolder(root, "locked")), (std::vector<std::string>{".."}));
  CheckTree(root);
}

// Only a folder that cannot be read counts as unreadable: not one whose search a stop cut
// short before it started.
TEST(ScanOrder, AStoppedFolderIsNotAnUnreadableOne) {
  struct TCase {
    const char* label;
    bool unreadable, stops;
    TSize unreadableFolders;
    std::vector<std::string> lines;  // of the top folder
  } const cases[] = {
      {"unreadable", true, false, 1, {"/a", "after"}},
      {"stopped", false, true, 0, {"/a"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    bool stop = false;
    TFakeNode a = FakeDir("a", {FakeFile("inside", 3)});
    a.unreadable = c.unreadable;
    // The fake raises the very flag the scan watches, so the stop arrives between announcing the
    // folder and reading its first entry. The folder's line is still added, but "after" is not.
    a.stopsAtStart = c.stops ? &stop : nullptr;
    TFakeFileSystem fs(FakeDir("", {a, FakeFile("after", 4)}));
    TDirectoryList root(nullptr, "/t/");
    const TScanResult result = ScanDirectory(root, stop, 1, nullptr, fs);
    EXPECT_EQ(result.UnreadableFolders, c.unreadableFolders);
    EXPECT_EQ(LinesOf(root), c.lines);
    EXPECT_EQ(fs.Open(), 0);
    CheckTree(root);
  }
}

// The stop at depth: every level completes the folder in hand, then returns.
TEST(ScanOrder, StopUnwindsEveryLevel) {
  TScanEventsScope events;
  TScanEvents::StopAfter() = 3;  // while c is announced
  TFakeFileSystem fs(
      FakeDir("", {FakeFile("f0", 1),
                   FakeDir("a", {FakeFile("f1", 2), FakeDir("c", {FakeFile("never", 3)}),
                                 FakeFile("after-c", 4)}),
                   FakeFile("after-a", 5)}));
  TDirectoryList root(nullptr, "/s/");
  ScanDirectory(root, TScanEvents::Stop(), 1, &TScanEvents::Progress, fs);
  EXPECT_EQ(LinesOf(root), (std::vector<std::string>{"f0", "/a"}));
  const TDirectoryList* a = SubFolder(root, "a");
  EXPECT_EQ(LinesOf(*a), (std::vector<std::string>{"..", "f1", "/c"}));
  EXPECT_EQ(LinesOf(*SubFolder(*a, "c")), (std::vector<std::string>{".."}));
  // f0 and f1, 1 + 2. The files after the stop, "never", "after-c" and "after-a", add nothing,
  // while a and c both count as folders because each level still adds the line of the folder it
  // was in.
  EXPECT_EQ(root.NominalTotal(), 3);
  EXPECT_EQ(root.DirCount(), 2);
  EXPECT_EQ(fs.Open(), 0);
  CheckTree(root);
}

}  // namespace
