// The size tree on its own: lists, records, links, ownership and the arithmetic.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>

#include "FileInfo.h"
#include "ScanFixtures.h"
#include "TreeBuilder.h"
#include "TreeText.h"

// Live heap blocks of this test program, to see what releasing a record releases; and an
// allocation that fails on purpose: the gFailAfter-th from when it is set.
namespace {
long gLiveBlocks = 0;
long gFailAfter = 0;
}  // namespace
void* operator new(std::size_t size) {
  if (gFailAfter > 0 && --gFailAfter == 0) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++gLiveBlocks;
  return p;
}
namespace {
// The replaced operator new allocates with malloc, so free is the match; GCC cannot see
// that once the caller is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void Release(void* p) {
  if (p) --gLiveBlocks;
  std::free(p);
}
#pragma GCC diagnostic pop
}  // namespace
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}

namespace {

constexpr TSize kMax = std::numeric_limits<TSize>::max();
constexpr TSize kMin = std::numeric_limits<TSize>::min();

TFakeNode SmallTree() {
  return FakeDir("", {FakeFile("one", 100),
                      FakeDir("a", {FakeFile("two", 5000), FakeDir("b", {FakeFile("three", 1)})}),
                      FakeDir("empty", {})});
}

void ScanFake(TDirectoryList& root, TFakeNode tree = SmallTree()) {
  TFakeFileSystem fs(std::move(tree));
  const bool stop = false;
  ScanDirectory(root, stop, 4096, nullptr, fs);
  EXPECT_EQ(fs.Open(), 0);
}

TEST(SizeTree, NewListIsEmptyWithItsPath) {
  TDirectoryList root(nullptr, ".");
  EXPECT_EQ(root.Count(), 0);
  EXPECT_EQ(root.Path(), ".");
  EXPECT_EQ(root.ParentList(), nullptr);
  EXPECT_EQ(root.NominalTotal(), 0);
  EXPECT_EQ(root.AllocatedTotal(), 0);
  EXPECT_EQ(root.SlackTotal(), 0);
  EXPECT_EQ(root.FileCount(), 0);
  EXPECT_EQ(root.DirCount(), 0);
  TDirectoryList sub(&root, "/data/sub/");
  EXPECT_EQ(sub.ParentList(), &root);
  EXPECT_EQ(sub.Path(), "/data/sub/");
  EXPECT_EQ(&sub.Store(), &root.Store());
}

TEST(SizeTree, ResetPathDropsLinesButKeepsTotals) {
  TDirectoryList root(nullptr, "/first/");
  ScanFake(root);
  ASSERT_EQ(root.Count(), 3);
  root.ResetPath("/second/");
  EXPECT_EQ(root.Count(), 0);
  EXPECT_EQ(root.Path(), "/second/");
  EXPECT_EQ(root.NominalTotal(), 5101);
  EXPECT_EQ(root.AllocatedTotal(), 3 * 4096 + 4096);
  EXPECT_EQ(root.SlackTotal(), 4 * 4096 - 5101);
  EXPECT_EQ(root.FileCount(), 3);
  EXPECT_EQ(root.DirCount(), 3);
}

TEST(SizeTree, RecordsAndTheirLinks) {
  TDirectoryList root(nullptr, "/top/");
  ScanFake(root);
  CheckTree(root);
  const TDirectoryList* a = SubFolder(root, "a");
  ASSERT_NE(a, nullptr);
  const TDirectoryList* b = SubFolder(*a, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Path(), "/top/a/b/");
  // Any record in the root leads nowhere up.
  EXPECT_EQ(Line(root, "one")->UpList(), nullptr);
  EXPECT_EQ(Line(root, "/a")->UpList(), nullptr);
  // "..", a file and a folder line in a: all lead up to the root.
  EXPECT_EQ(a->Data(0)->UpList(), &root);
  EXPECT_EQ(Line(*a, "two")->UpList(), &root);
  EXPECT_EQ(Line(*a, "/b")->UpList(), &root);
  EXPECT_EQ(Line(*a, "/b")->SubList(), b);
  // b's ".." climbs to a.
  EXPECT_EQ(b->Data(0)->UpList(), a);
  // The empty folder: only "..", and its line carries zero sizes.
  const TDirectoryList* empty = SubFolder(root, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Count(), 1);
  EXPECT_EQ(Line(root, "/empty")->Allocated(), 0);
}

TEST(SizeTree, SlackIsAllocatedMinusNominal) {
  TDirectoryList root(nullptr, "/");
  const TDirectoryData some(100, 4096, &root, nullptr);
  EXPECT_EQ(some.Slack(), 3996);
  const TDirectoryData none(0, 0, &root, nullptr);
  EXPECT_EQ(none.Slack(), 0);
  EXPECT_EQ(none.SubList(), nullptr);
}

// A folder's slack is what its files waste, not what its own sizes would say: a sparse
// file below it wastes nothing, and takes nothing off the others' slack.
TEST(SizeTree, AFoldersRecordReadsItsSlackAndItsOwnerThroughItsList) {
  TDirectoryList root(nullptr, "/t/");
  const TDirectoryData empty(100, 4096, &root, std::make_unique<TDirectoryList>(&root, "/t/a/"));
  EXPECT_EQ(empty.Slack(), 0);
  EXPECT_EQ(empty.OwnerList(), &root);
  EXPECT_EQ(empty.UpList(), nullptr);

  TDirectoryList other(nullptr, "/o/");
  const TDirectoryData moved(0, 0, &root, std::make_unique<TDirectoryList>(&other, "/t/b/"));
  EXPECT_EQ(moved.SubList()->ParentList(), &root) << "a folder's list hangs below its owner";

  TDirectoryList scanned(nullptr, "/s/");
  {
    TTreeBuilder builder(scanned);
    builder.OpenFolder("d");
    builder.AddFile("small", 1, 4096);
    builder.AddFile("sparse", 10000, 0);
  }
  const TDirectoryData* d = Line(scanned, "/d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Nominal(), 10001);
  EXPECT_EQ(d->Allocated(), 4096);
  EXPECT_EQ(d->Slack(), 4095);
  EXPECT_EQ(d->OwnerList(), &scanned);
  CheckTree(scanned);
}

TEST(SizeTree, ReleasingAFolderRecordReleasesItsList) {
  TDirectoryList root(nullptr, "/");
  const long before = gLiveBlocks;
  auto* record = new TDirectoryData(0, 0, &root, std::make_unique<TDirectoryList>(&root, "/a/"));
  record->SubList()->Add("a line long enough to need a heap block of its own");
  record->SubList()->Add("another");
  ASSERT_GT(gLiveBlocks, before + 1);
  delete record;
  EXPECT_EQ(gLiveBlocks, before);
}

TEST(SizeTree, ClearingAListReleasesNoRecord) {
  TDirectoryList root(nullptr, "/");
  auto* sub = new TDirectoryList(&root, "/a/");
  sub->Add("x");
  TDirectoryData record(1, 2, &root, std::unique_ptr<TDirectoryList>(sub));
  root.AddObject("/a", &record);
  root.Clear();
  EXPECT_EQ(root.Count(), 0);
  // Both still alive (a sanitizer build would see a use after free otherwise).
  EXPECT_EQ(record.Allocated(), 2);
  ASSERT_EQ(record.SubList(), sub);
  EXPECT_EQ(sub->Strings(0), "x");
}

// Rescans reuse the root; the earlier tree stays valid until it is released, and then
// memory is back where it was.
TEST(SizeTree, EarlierTreesStayValidUntilReleased) {
  TDirectoryList root(nullptr, "/first/");
  ScanFake(root);
  const TDirectoryList* oldA = SubFolder(root, "a");
  ASSERT_NE(oldA, nullptr);
  const TDirectoryList* oldB = SubFolder(*oldA, "b");
  ASSERT_NE(oldB, nullptr);
  const long afterFirst = gLiveBlocks;

  root.ResetPath("/second/");
  ScanFake(root);
  EXPECT_EQ(root.Count(), 3);
  EXPECT_NE(SubFolder(root, "a"), oldA);
  // The earlier tree is intact, paths included.
  EXPECT_EQ(oldA->NominalTotal(), 5001);
  EXPECT_EQ(oldA->Path(), "/first/a/");
  EXPECT_EQ(oldB->Path(), "/first/a/b/");
  EXPECT_EQ(oldB->ParentList(), oldA);
  EXPECT_EQ(SubFolder(*SubFolder(root, "a"), "b")->Path(), "/second/a/b/");
  EXPECT_GT(gLiveBlocks, afterFirst);

  root.ReleaseEarlierTrees();
  EXPECT_EQ(gLiveBlocks, afterFirst);
  for (int i = 0; i < 5; ++i) {
    root.ResetPath("/second/");
    ScanFake(root);
    root.ReleaseEarlierTrees();
    EXPECT_EQ(gLiveBlocks, afterFirst) << "rescan " << i;
  }
  CheckTree(root);
}

// Memory that runs out wherever the tree grows: the scan unwinds (every search ended), the
// failed scan's records are all released, and the tree shown before comes back whole.
TEST(SizeTree, AllocationFailureLeavesTheEarlierTree) {
  std::vector<TFakeNode> wide;
  for (int i = 0; i < 40; ++i)
    wide.push_back(FakeFile("a file name long enough for a heap block " + std::to_string(i), i));
  const TFakeNode second =
      FakeDir("", {FakeFile("one", 100), FakeDir("wide", wide),
                   FakeDir("a", {FakeFile("two", 5000), FakeDir("b", {FakeFile("three", 1)}),
                                 FakeDir("c", {FakeDir("d", {FakeFile("four", 4)})})}),
                   FakeDir("empty", {})});
  TDirectoryList root(nullptr, "/first/");
  ScanFake(root);
  const std::vector<std::string> first = TreeText(root);
  // One round first, for what a reset keeps from then on.
  root.ResetPath("/second/");
  ASSERT_TRUE(root.RestoreEarlierTree());
  EXPECT_FALSE(root.RestoreEarlierTree());
  const long blocks = gLiveBlocks;
  bool completed = false;
  int failures = 0;
  for (long n = 1; n < 5000 && !completed; ++n) {
    root.ResetPath("/second/");
    {
      TFakeFileSystem fs(second);
      const bool stop = false;
      gFailAfter = n;
      try {
        ScanDirectory(root, stop, 4096, nullptr, fs);
        completed = true;
      } catch (const std::bad_alloc&) {
        ++failures;
      }
      gFailAfter = 0;
      EXPECT_EQ(fs.Open(), 0) << n;
    }
    if (completed) break;
    ASSERT_TRUE(root.RestoreEarlierTree()) << n;
    EXPECT_EQ(TreeText(root), first) << n;
    CheckTree(root);
    EXPECT_EQ(gLiveBlocks, blocks) << n;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 10);
  EXPECT_EQ(Line(root, "/wide")->SubList()->FileCount(), 40);
}

TEST(SizeTree, RoundToCluster) {
  struct {
    TSize size, cluster, rounded;
  } const cases[] = {
      {0, 4096, 0},
      {1, 4096, 4096},
      {4095, 4096, 4096},
      {4096, 4096, 4096},
      {4097, 4096, 8192},
      {(TSize{1} << 32) + 1, 4096, (TSize{1} << 32) + 4096},  // past 32 bits
      {12345, 1, 12345},
      {0, 1, 0},
      {513, 512, 1024},
      {kMax, 1, kMax},
      {kMax - 4094, 4096, kMax},  // would pass the top: saturates
      {kMax - 4096 * 2 + 2, 4096, kMax - 4095},
      {1000, 3000, 3000},  // not a power of two: still the next multiple
      {3001, 3000, 6000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundToCluster(c.size, c.cluster), c.rounded) << c.size << " / " << c.cluster;
}

// What a file holds on disk (st_blocks x 512) counts when it is less than its rounded
// size; more (space reserved past the end) or not known leaves the rounded size.
TEST(SizeTree, AllocatedSizeIsTheBlocksHeldAtMostTheRoundedSize) {
  struct {
    TSize size;
    std::int64_t blocks;
    TSize cluster, allocated;
  } const cases[] = {
      {5000, 16, 4096, 8192},            // ordinary: as many blocks as clusters
      {5000, 0, 4096, 0},                // all a hole, or stored inline
      {TSize{1} << 30, 0, 4096, 0},      // truncate -s 1G
      {TSize{1} << 20, 16, 4096, 8192},  // data at both ends, a hole between
      {100000, 40, 4096, 20480},         // compressed
      {5000, 2048, 4096, 8192},          // fallocate --keep-size: reserved past the end
      {5000, 10, 1, 5000},               // a cluster of 1 byte: the size is less
      {5000, 9, 1, 4608},                // ... unless the blocks are
      {0, 8, 4096, 0},                   // an empty file with a block reserved
      {5000, -1, 4096, 8192},            // not known
      {kMax, kMax, 4096, kMax},          // blocks x 512 past the top
      {kMax - 100, kMax / 512, 4096, kMax / 512 * 512},  // rounding saturates; the blocks are less
  };
  for (const auto& c : cases)
    EXPECT_EQ(AllocatedSize(c.size, c.blocks, c.cluster), c.allocated)
        << c.size << ", " << c.blocks << " blocks / " << c.cluster;
}

TEST(SizeTree, SaturatingAdd) {
  struct {
    TSize a, b, sum;
  } const cases[] = {
      {1, 2, 3},
      {kMax, 0, kMax},
      {kMax, 1, kMax},
      {kMax - 5, 10, kMax},
      {kMax, kMax, kMax},
      {kMin, -1, kMin},
      {kMin, kMax, -1},
      {-5, 3, -2},
      {kMax / 2 + 1, kMax / 2 + 1, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

// Sizes near the top of the range end at the largest value, at every level.
TEST(SizeTree, TotalsSaturate) {
  TDirectoryList root(nullptr, "/");
  ScanFake(root, FakeDir("", {FakeFile("huge", kMax - 10), FakeFile("more", 100),
                              FakeDir("sub", {FakeFile("huge", kMax), FakeFile("x", 1)})}));
  EXPECT_EQ(root.NominalTotal(), kMax);
  EXPECT_EQ(root.AllocatedTotal(), kMax);
  EXPECT_EQ(root.FileCount(), 4);
  const TDirectoryList* sub = SubFolder(root, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->NominalTotal(), kMax);
  EXPECT_EQ(Line(root, "/sub")->Nominal(), kMax);
  EXPECT_EQ(Line(root, "huge")->Allocated(), kMax);
  EXPECT_GE(Line(root, "huge")->Slack(), 0);
}

}  // namespace

namespace {

// Totals, counts and every line's sizes, top down.
std::vector<std::string> Sums(const TDirectoryList& list) {
  std::vector<std::string> out{
      list.Path() + ": " + std::to_string(list.NominalTotal()) + " " +
      std::to_string(list.AllocatedTotal()) + " " + std::to_string(list.SlackTotal()) + " " +
      std::to_string(list.FileCount()) + " " + std::to_string(list.DirCount())};
  for (int i = 0; i < list.Count(); ++i) {
    const TDirectoryData* d = list.Data(i);
    out.push_back(std::string(list.Strings(i)) + " " + std::to_string(d->Nominal()) + " " +
                  std::to_string(d->Allocated()) + " " + std::to_string(d->Slack()));
    if (d->SubList() && list.Strings(i) != "..")
      for (const std::string& s : Sums(*d->SubList())) out.push_back("  " + s);
  }
  return out;
}

TEST(SizeTree, RemovedEntriesLeaveTheTreeAsIfNeverScanned) {
  TDirectoryList root(nullptr, "/top/");
  ScanFake(root);
  TDirectoryList* a = const_cast<TDirectoryList*>(SubFolder(root, "a"));
  ASSERT_NE(a, nullptr);
  TDirectoryData* b = const_cast<TDirectoryData*>(Line(*a, "/b"));
  TDirectoryData* one = const_cast<TDirectoryData*>(Line(root, "one"));
  EXPECT_EQ(EntryLine(*b), "/b");
  EXPECT_EQ(EntryPath(*b), "/top/a/b");
  EXPECT_EQ(EntryPath(*one), "/top/one");
  EXPECT_EQ(EntryPath(*a->Data(0)), "") << "\"..\" has no path of its own";

  EXPECT_FALSE(RemoveEntry(*a->Data(0))) << "\"..\" stays";
  ASSERT_TRUE(RemoveEntry(*b));
  ASSERT_TRUE(RemoveEntry(*one));
  EXPECT_FALSE(RemoveEntry(*one)) << "already gone";
  CheckTree(root);
  TDirectoryList expected(nullptr, "/top/");
  ScanFake(expected, FakeDir("", {FakeDir("a", {FakeFile("two", 5000)}), FakeDir("empty", {})}));
  EXPECT_EQ(Sums(root), Sums(expected));
  // The records stay readable for whatever still holds them.
  EXPECT_EQ(b->SubList()->Path(), "/top/a/b/");
  EXPECT_EQ(b->OwnerList(), a);
  EXPECT_EQ(b->Slack(), 4095);
  EXPECT_EQ(one->Nominal(), 100);
  EXPECT_EQ(EntryLine(*one), "");
}

}  // namespace

namespace {

// The lines of a list with their sizes, "line nominal allocated".
std::vector<std::string> Sized(const TDirectoryList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i)
    out.push_back(std::string(list.Strings(i)) + " " + std::to_string(list.Data(i)->Nominal()) +
                  " " + std::to_string(list.Data(i)->Allocated()));
  return out;
}

}  // namespace

// A folder scanned again takes the new entries' place; every total above changes by the
// difference, nothing else does, and what was replaced is released.
TEST(SizeTree, GraftReplacesOneFolderAndCorrectsTheTotalsAbove) {
  TDirectoryList root(nullptr, "/t/");
  ScanFake(root);
  TDirectoryList* a = const_cast<TDirectoryList*>(SubFolder(root, "a"));
  ASSERT_NE(a, nullptr);
  const TDirectoryData* one = Line(root, "one");
  // a/ now: two at 6000, b gone, new/ (four 10).
  TDirectoryList fresh(nullptr, a->Path());
  ScanFake(fresh, FakeDir("", {FakeFile("two", 6000), FakeDir("new", {FakeFile("four", 10)})}));
  root.Graft(*a, fresh);
  EXPECT_EQ(fresh.Count(), 0);
  EXPECT_EQ(SubFolder(root, "a"), a);  // the same list: a view on it stays valid
  EXPECT_EQ(Line(root, "one"), one);   // the rest of the tree is untouched
  EXPECT_EQ(Sized(*a), (std::vector<std::string>{".. 0 0", "two 6000 8192", "/new 10 4096"}));
  EXPECT_EQ(a->Data(2)->SubList()->ParentList(), a);
  EXPECT_EQ(a->Data(2)->SubList()->Path(), "/t/a/new/");
  EXPECT_EQ(a->Data(1)->OwnerList(), a);
  EXPECT_EQ(a->Data(1)->UpList(), &root);
  EXPECT_EQ(Sized(root), (std::vector<std::string>{"one 100 4096", "/a 6010 12288", "/empty 0 0"}));
  EXPECT_EQ(root.FileCount(), 3);
  EXPECT_EQ(root.DirCount(), 3);
  CheckTree(root);

  // A folder below a graft, then the graft's own folder again: each graft replaced goes.
  TDirectoryList* added = a->Data(2)->SubList();
  TDirectoryList inner(nullptr, added->Path());
  ScanFake(inner, FakeDir("", {FakeFile("five", 1), FakeFile("six", 2)}));
  root.Graft(*added, inner);
  EXPECT_EQ(root.NominalTotal(), 100 + 6000 + 3);
  CheckTree(root);
  const auto refreshA = [&] {
    TDirectoryList again(nullptr, a->Path());
    ScanFake(again, FakeDir("", {FakeFile("two", 6000), FakeDir("new", {FakeFile("four", 10)})}));
    root.Graft(*a, again);
  };
  refreshA();
  const long blocks = gLiveBlocks;
  for (int i = 0; i < 100; ++i) refreshA();
  EXPECT_EQ(gLiveBlocks, blocks) << "memory grows with refreshes";
  EXPECT_EQ(Sized(root), (std::vector<std::string>{"one 100 4096", "/a 6010 12288", "/empty 0 0"}));
  CheckTree(root);

  // A rescan of the whole tree drops the grafts with the tree; until released, they stay.
  const TDirectoryList* kept = a->Data(2)->SubList();
  root.ResetPath("/t/");
  ScanFake(root);
  EXPECT_EQ(kept->Path(), "/t/a/new/");
  root.ReleaseEarlierTrees();
  CheckTree(root);
}
