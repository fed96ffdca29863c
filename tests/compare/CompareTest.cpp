// Comparing a newer tree with an older one: the lines, their order, navigation, summary.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChartValues.h"
#include "Comparison.h"
#include "DumpReader.h"

namespace {

// A tree read from a dump's text.
std::unique_ptr<TDirectoryList> Tree(const std::string& root, const std::string& elements) {
  // Each element brings its own leading comma, so an empty string still gives valid JSON: a root
  // with no contents. Names go in unescaped and must hold no quotes or backslashes.
  const std::string text = "[1,2,{},[{\"name\":\"" + root + "\"}" + elements + "]]";
  const int fd = memfd_create("dump", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Writing left the offset at the end; without the rewind the reader would find no input.
  lseek(fd, 0, SEEK_SET);
  auto tree = std::make_unique<TDirectoryList>(nullptr, ".");
  const TDumpResult result = ReadDump(fd, *tree, false, nullptr);
  close(fd);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  return tree;
}

// The allocated size is the nominal one rounded up to whole blocks of 4096: 0 stays 0, 1 becomes
// 4096, 4096 stays, 4097 becomes 8192.
std::string File(const std::string& name, long long size) {
  return ",{\"name\":\"" + name + "\",\"asize\":" + std::to_string(size) +
         ",\"dsize\":" + std::to_string((size + 4095) / 4096 * 4096) + "}";
}
// A folder is an array whose first object names it. The elements follow with their own commas, so
// calls can be nested.
std::string Folder(const std::string& name, const std::string& elements) {
  return ",[{\"name\":\"" + name + "\"}" + elements + "]";
}

// The lines as the chart and the report order them: largest growth first.
std::vector<std::string> Lines(const TComparison& comparison, TSpaceDisplay display = sdNominal,
                               TSizeUnits units = suBytes) {
  // The lines pass through LoadValues, so the tests see the order after sorting, not the one
  // BuildLines gives. The total is needed for the call only.
  TStringList lines;
  comparison.BuildLines(display, units, lines);
  TStringListWithDouble values;
  double total = 0;
  LoadValues(lines, values, total);
  std::vector<std::string> out;
  for (int i = 0; i < values.Count(); ++i) out.emplace_back(values.Strings(i));
  return out;
}

// Finds an entry by its bare name, without growth or mark: "/gone" finds what the chart shows as
// "-64   /gone (gone)". The reference points into the comparison's own list, so the tests look
// entries up afresh after each move.
const TCompareEntry& EntryOf(const TComparison& comparison, std::string_view line) {
  for (const TCompareEntry& entry : comparison.Entries())
    if (entry.Line == line) return entry;
  // This records the failure but does not leave the function, so an entry must still be returned;
  // the list must not be empty.
  ADD_FAILURE() << "no entry " << line;
  return comparison.Entries().front();
}

TEST(Comparison, LinesAreGrowthsLargestFirstGoneOnesMarkedUnchangedOnesLeftOut) {
  const auto oldTree =
      Tree("/home/u", File("same", 500) + File("grew", 100) + File("shrank", 900) +
                          Folder("old-cache", File("c1", 3000) + File("c2", 1000)) +
                          Folder("Docs", File("a", 10)) + File("kind", 7) + File("Case", 1));
  // A file and a folder of one name do not match: "kind" goes as a file and comes as a folder,
  // which gives two lines. Names match by bytes though they are shown in lower case. In allocated
  // sizes "grew" and "shrank" drop out, as both stay within one block of 4096.
  const auto newTree =
      Tree("/home/u", File("same", 500) + File("grew", 250) + File("shrank", 400) +
                          File("added", 1048576) + Folder("Docs", File("a", 10) + File("b", 5)) +
                          Folder("kind", File("k", 7)) + File("case", 1));
  const TComparison comparison(*newTree, *oldTree);
  EXPECT_EQ(Lines(comparison), (std::vector<std::string>{
                                   "1048576   added",
                                   "150   grew",
                                   "7   /kind",
                                   "5   /docs",
                                   // Names match by their bytes: "Case" is not "case".
                                   "1   case",
                                   "-1   case (gone)",
                                   "-7   kind (gone)",
                                   "-500   shrank",
                                   "-4000   /old-cache (gone)",
                               }));
  // Every display and unit: the same entries, their own growths; equal ones in the
  // chart's order of equal values.
  EXPECT_EQ(Lines(comparison, sdAllocated, suKB), (std::vector<std::string>{
                                                      "1024.0   added",
                                                      "4.0   case",
                                                      "4.0   /kind",
                                                      "4.0   /docs",
                                                      "-4.0   kind (gone)",
                                                      "-4.0   case (gone)",
                                                      "-8.0   /old-cache (gone)",
                                                  }));
  // The pairs "kind" and "case" cancel out (7 - 7 and 1 - 1), so only the other five changes
  // remain in the sum.
  EXPECT_EQ(comparison.Growth(sdNominal), 1048576 + 150 - 500 - 4000 + 5);
}

TEST(Comparison, ATreeComparedWithItselfHasNoLinesAndGrewByNothing) {
  const auto tree = Tree("/r", File("a", 10) + Folder("d", File("b", 20)));
  const TComparison comparison(*tree, *tree);
  EXPECT_TRUE(Lines(comparison).empty());
  // No change at all is worded as growth by 0, not as shrinking.
  EXPECT_EQ(CompareSummary(comparison, sdAllocated, ",", "then"), "/r/ grew by 0 bytes since then");
}

TEST(Comparison, FoldersAreEnteredOnEitherSideAndLeftByDotDotAndUp) {
  const auto oldTree = Tree("/old/root", Folder("gone", Folder("deeper", File("x", 64))) +
                                             Folder("both", File("f", 100) + File("g", 1)));
  const auto newTree = Tree("/new/root", Folder("both", File("f", 300)) +
                                             Folder("fresh", File("n", 8)) + File("file", 2));
  // Not const, unlike the other comparisons here, because Open, Up and Top move it to another
  // folder.
  TComparison comparison(*newTree, *oldTree);
  // Different roots compare by their relative paths; the new one is shown.
  EXPECT_EQ(comparison.Path(), "/new/root/");
  EXPECT_TRUE(comparison.AtRoot());
  // A file cannot be entered; the call refuses and the place stays as it was.
  EXPECT_FALSE(comparison.Open(EntryOf(comparison, "file")));

  ASSERT_TRUE(comparison.Open(EntryOf(comparison, "/gone")));
  EXPECT_EQ(comparison.Path(), "/new/root/gone/");
  // The folder exists in the old tree only, so there is no new list, yet the path is still formed
  // under the new root.
  EXPECT_EQ(comparison.NewList(), nullptr);
  // The way up has the value 0, so sorting puts it after growths and before shrinkages: first
  // here, last in "fresh", in the middle in "both".
  EXPECT_EQ(Lines(comparison), (std::vector<std::string>{"0   ..", "-64   /deeper (gone)"}));
  ASSERT_TRUE(comparison.Open(EntryOf(comparison, "/deeper")));
  EXPECT_EQ(comparison.Path(), "/new/root/gone/deeper/");
  EXPECT_EQ(Lines(comparison), (std::vector<std::string>{"0   ..", "-64   x (gone)"}));
  EXPECT_EQ(CompareSummary(comparison, sdNominal, ".", "then"),
            "/new/root/gone/deeper/ shrank by 64 bytes since then");
  ASSERT_TRUE(comparison.Open(EntryOf(comparison, "..")));
  EXPECT_EQ(comparison.Path(), "/new/root/gone/");
  ASSERT_TRUE(comparison.Up());
  EXPECT_TRUE(comparison.AtRoot());
  // At the root there is nothing above, and Up says so by returning false.
  EXPECT_FALSE(comparison.Up());

  ASSERT_TRUE(comparison.Open(EntryOf(comparison, "/fresh")));
  EXPECT_EQ(comparison.OldList(), nullptr);
  EXPECT_EQ(Lines(comparison), (std::vector<std::string>{"8   n", "0   .."}));
  // Returns to the root in one step; "/both" can be found only there.
  comparison.Top();
  ASSERT_TRUE(comparison.Open(EntryOf(comparison, "/both")));
  // The old folder held 100 + 1 bytes and the new one holds 300, so the summary below gives 199,
  // which is 200 - 1.
  EXPECT_EQ(Lines(comparison), (std::vector<std::string>{"200   f", "0   ..", "-1   g (gone)"}));
  EXPECT_EQ(CompareSummary(comparison, sdNominal, ",", "then"),
            "/new/root/both/ grew by 199 bytes since then");
}

TEST(Comparison, TheSummaryGroupsThousands) {
  const auto oldTree = Tree("/r", File("a", 1));
  const auto newTree = Tree("/r", File("a", 1234567891));
  const TComparison comparison(*newTree, *oldTree);
  EXPECT_EQ(CompareSummary(comparison, sdNominal, ",", "Mon"),
            "/r/ grew by 1,234,567,890 bytes since Mon");
  // With the trees swapped the growth is negative: the verb changes and the amount is printed
  // without a sign.
  const TComparison backwards(*oldTree, *newTree);
  EXPECT_EQ(CompareSummary(backwards, sdNominal, ".", "Mon"),
            "/r/ shrank by 1.234.567.890 bytes since Mon");
}

}  // namespace
