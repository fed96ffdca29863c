// The report's entry lines against the chart's own way to them (BuildChartLines, then
// LoadValues): the same lines in the same order, ties included, whatever the names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChartValues.h"
#include "ReportText.h"
#include "TreeBuilder.h"
#include "ViewText.h"

namespace {

std::string ChartsWay(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units) {
  TStringList lines;
  BuildChartLines(list, display, units, lines, AppendReportLabel);
  TStringListWithDouble values;
  double total = 0.0;
  LoadValues(lines, values, total);
  std::string out;
  for (int i = 0; i < values.Count(); ++i) out.append(values.Strings(i)).push_back('\n');
  return out;
}

// Where two reports part: the line number and both lines; empty when they are the same.
// (A plain comparison of two long reports that differ makes a message as long as both.)
std::string FirstDifference(const std::string& got, const std::string& want) {
  std::size_t at = 0, line = 1;
  while (at < got.size() && at < want.size()) {
    const std::size_t gotEnd = got.find('\n', at), wantEnd = want.find('\n', at);
    if (got.compare(at, gotEnd - at, want, at, wantEnd - at) != 0 || gotEnd != wantEnd)
      return "line " + std::to_string(line) + ": got \"" + got.substr(at, gotEnd - at) +
             "\", want \"" + want.substr(at, wantEnd - at) + "\"";
    at = gotEnd + 1;
    ++line;
  }
  if (got.size() != want.size())
    return "line " + std::to_string(line) + ": one report ends, the other goes on";
  return "";
}

struct TFile {
  std::string name;
  TSize nominal, allocated;
};

struct TTreeCase {
  const char* label;
  std::vector<TFile> files;
  int folders;  // sub-folders, each holding one file of 1,000 times its number in bytes
};

// Sizes that tie in one unit and not in another, in an order that makes the partition
// sort exchange equal values; names the report escapes or lowers.
std::vector<TFile> Ties(int count) {
  std::vector<TFile> files;
  for (int i = 0; i < count; ++i) {
    const TSize size = (i * 7919) % 5 * 1000 + (i % 3);
    files.push_back({"Tie-" + std::to_string(i), size, (size + 4095) / 4096 * 4096});
  }
  return files;
}

// Every size apart, in an order far from sorted.
std::vector<TFile> Scattered(int count) {
  std::vector<TFile> files;
  for (int i = 0; i < count; ++i) {
    const TSize size = TSize{i} * 7919 % 100003 * 4096;
    files.push_back({"s" + std::to_string(i), size, size});
  }
  return files;
}

// `count` files of one size, which the sort only exchanges among themselves.
std::vector<TFile> Equal(int count) {
  std::vector<TFile> files;
  for (int i = 0; i < count; ++i) files.push_back({"e" + std::to_string(i), 100, 4096});
  return files;
}

// Long runs of a few sizes, so that most ranges the sort comes to hold one size alone.
std::vector<TFile> Runs(int count) {
  std::vector<TFile> files;
  for (int i = 0; i < count; ++i) {
    const TSize size = TSize{i / 1000 % 4 * 3 + i % 2} * 4096;
    files.push_back({"r" + std::to_string(i), size, size});
  }
  return files;
}

const TTreeCase kTrees[] = {
    {"Empty", {}, 0},
    {"OneFile", {{"ONLY.TXT", 5, 4096}}, 0},
    {"Ties", Ties(500), 0},
    {"TiesAndFolders", Ties(60), 7},
    // Enough lines to be formatted and sorted on several threads.
    {"TiesOnThreads", Ties(70000), 3},
    {"ScatteredOnThreads", Scattered(70000), 0},
    {"EqualTwo", Equal(2), 0},
    {"EqualThree", Equal(3), 0},
    {"EqualOdd", Equal(1001), 0},
    {"EqualEven", Equal(1024), 0},
    {"EqualOnThreads", Equal(70001), 0},
    {"EqualAndFolders", Equal(99), 3},
    {"RunsOnThreads", Runs(70000), 0},
    {"OddNames",
     {{"new\nline", 1, 4096},
      {"trailing  ", 1, 4096},
      {" lead", 2, 4096},
      {"back\\slash", 2, 4096},
      {"\xff\xfe", 3, 4096},
      {"\xC3\x84NDERUNG", 3, 4096},
      {"\xE2\x80\xAE"
       "evil",
       3, 4096},
      {"tab\t", 4, 4096},
      {std::string(300, 'N'), 5, 8192},
      // A line longer than its key says (65,535 bytes), its every byte escaped.
      {std::string(20000, '\x01') + "LONG", 6, 8192}},
     2},
    // Around the bytes a name is lowered and escaped by, at every place in the words of
    // eight it is looked at in.
    {"AsciiEdges",
     {{"@AZ[`az{~ Mixed Case", 1, 4096},
      {"ABCDEFGH", 1, 4096},
      {"ABCDEFGHIJ\x7f", 2, 4096},
      {"ABCDEFGH\x1fIJ", 2, 4096},
      {"ABCDEFG\\HIJ", 2, 4096},
      {"abcdefghij\\", 3, 4096},
      {"ABCDEFGHI\x80", 3, 4096},
      {"\xc3\x84"
       "BCDEFGHI",
       3, 4096},
      {"ABCDEFGHI ", 4, 4096},
      {"ABCDEFGH IJ", 4, 4096},
      {std::string("ABCDEFGHIJ\0K", 12), 4, 4096},
      {"XYZ", 5, 4096}},
     0},
    {"Huge",
     {{"max", TSize{0x7fffffffffffffff}, TSize{0x7fffffffffffffff}},
      {"near", TSize{0x7ffffffffffffc00}, TSize{0x7ffffffffffffc00}},
      {"2^53+1", (TSize{1} << 53) + 1, (TSize{1} << 53) + 1},
      {"2^53", TSize{1} << 53, TSize{1} << 53},
      // Around the 15 digits the chart reads by a division, in each unit.
      {"15 digits", 999'999'999'999'999, 102'399'999'999'999'897},
      {"16 digits", 1'000'000'000'000'001, 102'400'000'000'000'103},
      {"16 digits less", 1'000'000'000'000'000, 102'400'000'000'000'000},
      {"zero", 0, 0}},
     0},
};

TEST(ReportLines, TheChartsLinesInTheChartsOrder) {
  for (const TTreeCase& tree : kTrees) {
    TDirectoryList root(nullptr, "/top/");
    {
      TTreeBuilder builder(root);
      for (const TFile& f : tree.files) builder.AddFile(f.name, f.nominal, f.allocated);
      for (int k = 0; k < tree.folders; ++k) {
        builder.OpenFolder("Sub" + std::to_string(k));
        builder.AddFile("f", 1000 * k, 4096 * k);
        builder.CloseFolder();
      }
    }
    for (const TSpaceDisplay display : {sdNominal, sdAllocated, sdSlack}) {
      for (const TSizeUnits units : {suBytes, suKB, suMB}) {
        SCOPED_TRACE(std::string(tree.label) + " display " + std::to_string(display) + " units " +
                     std::to_string(units));
        std::string out = "kept\n";
        AppendReportLines(root, display, units, out);
        EXPECT_EQ(FirstDifference(out, "kept\n" + ChartsWay(root, display, units)), "");
      }
    }
  }
}

}  // namespace
