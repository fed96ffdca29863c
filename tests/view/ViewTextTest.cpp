/*
 * Checks the texts that the views show: sizes in three units, digit groups, chart lines, folder
 * summaries, escaped names, percentages and file URLs. Most tests compare tables of inputs with
 * exact strings, with weight on halves, signs and the ends of the 64-bit range. Chart lines are
 * built from entries made by hand. The summaries instead come from a scan: File and Folder build a
 * tree of Node, MemoryFileSystem serves it through MemorySearch, and Scan fills the list that
 * FolderSummary reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EntryText.h"
#include "FileInfo.h"
#include "ReportText.h"
#include "ViewText.h"

namespace {

constexpr TSize kMax = std::numeric_limits<TSize>::max();
// Its magnitude is one more than kMax, so it has no positive counterpart: code that negates a
// value before formatting it would overflow here.
constexpr TSize kMin = std::numeric_limits<TSize>::min();

// The same value in the three units: bytes without decimals, KB with one and MB with three.
struct UnitCase {
  TSize value;
  const char* bytes;
  const char* kb;
  const char* mb;
};

// KB divides by 1024 and MB by 1048576, and each unit rounds from the exact value. 65535 shows
// both: 63.999 KB reads "64.0", while 0.062499 MB reads "0.062". A negative value keeps its minus
// even when it rounds to zero, as -1 does with "-0.0".
TEST(FormatSizeNumber, UnitTable) {
  const UnitCase cases[] = {
      // The folder view's examples.
      {1536, "1536", "1.5", "0.001"},
      {256, "256", "0.3", "0.000"},       // 0.25 KB, a half, goes up
      {65536, "65536", "64.0", "0.063"},  // 0.0625 MB, a half, goes up
      {1023, "1023", "1.0", "0.001"},
      {0, "0", "0.0", "0.000"},
      {2147483647, "2147483647", "2097152.0", "2048.000"},
      // Halves and their neighbours.
      {255, "255", "0.2", "0.000"},
      {768, "768", "0.8", "0.001"},
      {1280, "1280", "1.3", "0.001"},
      {65535, "65535", "64.0", "0.062"},
      {196608, "196608", "192.0", "0.188"},
      {1048576, "1048576", "1024.0", "1.000"},
      // Past 2^53 a double would lose the low bits and turn .249 into .0 or a tie.
      {36028797018964223, "36028797018964223", "35184372088832.2", "34359738368.000"},
      {36028797018964224, "36028797018964224", "35184372088832.3", "34359738368.000"},
      // Negative values: a leading minus, halves away from zero.
      {-1536, "-1536", "-1.5", "-0.001"},
      {-256, "-256", "-0.3", "-0.000"},
      {-65536, "-65536", "-64.0", "-0.063"},
      {-1, "-1", "-0.0", "-0.000"},
      // The ends of the 64-bit range.
      {kMax, "9223372036854775807", "9007199254740992.0", "8796093022208.000"},
      {kMin, "-9223372036854775808", "-9007199254740992.0", "-8796093022208.000"},
  };
  for (const UnitCase& c : cases) {
    EXPECT_EQ(FormatSizeNumber(c.value, suBytes), c.bytes) << c.value;
    EXPECT_EQ(FormatSizeNumber(c.value, suKB), c.kb) << c.value;
    EXPECT_EQ(FormatSizeNumber(c.value, suMB), c.mb) << c.value;
  }
}

// Groups are counted from the right and the sign is no digit, so -999 gets no separator. The
// separator is a string rather than a character, because it may take several bytes or be empty.
TEST(Thousands, GroupsOfThreeWithTheSeparator) {
  struct Case {
    TSize value;
    const char* separator;
    const char* text;
  };
  const Case cases[] = {
      {0, ",", "0"},
      {7, ",", "7"},
      {999, ",", "999"},
      {1000, ",", "1,000"},
      {100000, ",", "100,000"},
      {1234567, ",", "1,234,567"},
      {-999, ",", "-999"},
      {-1234567, ",", "-1,234,567"},
      {kMax, ",", "9,223,372,036,854,775,807"},
      {kMin, ",", "-9,223,372,036,854,775,808"},
      {1234567, ".", "1.234.567"},
      {1234567, "", "1234567"},
      {1234567, "\u202f", "1\u202f234\u202f567"},  // a multi-byte separator
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatWithThousands(c.value, c.separator), c.text) << c.value << c.separator;
}

TEST(Thousands, LocaleSeparatorIsCommaWhenTheLocaleGivesNone) {
  EXPECT_EQ(ThousandsSeparatorFrom(""), ",");
  EXPECT_EQ(ThousandsSeparatorFrom(nullptr), ",");
  EXPECT_EQ(ThousandsSeparatorFrom("."), ".");
  EXPECT_EQ(ThousandsSeparatorFrom("\u202f"), "\u202f");
  // The tests run in the C locale, whose THOUSEP is empty.
  EXPECT_EQ(LocaleThousandsSeparator(), ",");
}

TEST(ChartLines, NumberThreeBlanksAndTheLineWithAsciiCapitalsLowered) {
  TDirectoryList root(nullptr, "/data/");
  // Given to the unique_ptr below, which takes over its ownership. The plain pointer stays in use
  // here to fill the folder and to chart it.
  TDirectoryList* sub = new TDirectoryList(&root, "/data/WINDOWS/");
  TDirectoryData* readme = root.Store().New(1536, 4096, &root, nullptr);
  TDirectoryData* windows =
      root.Store().New(2097152, 2097152, &root, std::unique_ptr<TDirectoryList>(sub));
  TDirectoryData* accents = root.Store().New(100, 4096, &root, nullptr);
  // Made in the sub-folder's own store, unlike the entries above, which come from the root's.
  TDirectoryData* up = sub->Store().New(0, 0, sub, nullptr);
  root.AddObject("README.TXT", readme);
  root.AddObject("/WINDOWS", windows);
  root.AddObject("\xC3\x84nderung-\xC3\xA9T\xC3\xA9.Doc", accents);  // "ÄnderungéTé.Doc"
  sub->AddObject("..", up);

  TStringList kb;
  BuildChartLines(root, sdNominal, suKB, kb);
  ASSERT_EQ(kb.Count(), 3);
  // 1536 / 1024 is 1.5. The 100 bytes of the third entry are 0.098 KB and round up to 0.1.
  EXPECT_EQ(kb.Strings(0), "1.5   readme.txt");
  EXPECT_EQ(kb.Strings(1), "2048.0   /windows");
  EXPECT_EQ(kb.Strings(2), "0.1   \xC3\x84nderung-\xC3\xA9t\xC3\xA9.doc");
  // Each line carries its entry as the object, which is how a chart line leads back to the file or
  // folder.
  EXPECT_EQ(kb.Objects(0), readme);
  EXPECT_EQ(kb.Objects(1), windows);
  EXPECT_EQ(kb.Objects(2), accents);

  TStringList mb;
  mb.Add("kept");  // lines are appended
  BuildChartLines(root, sdNominal, suMB, mb);
  ASSERT_EQ(mb.Count(), 4);
  EXPECT_EQ(mb.Strings(0), "kept");
  // Index 2 is the root's second entry, because "kept" holds index 0.
  EXPECT_EQ(mb.Strings(2), "2.000   /windows");

  TStringList slack;
  BuildChartLines(root, sdSlack, suBytes, slack);
  // Slack is allocated less nominal: 4096 - 1536 = 2560, and 4096 - 100 = 3996 for the third
  // entry. The folder fills its clusters exactly and has none.
  EXPECT_EQ(slack.Strings(0), "2560   readme.txt");
  EXPECT_EQ(slack.Strings(1), "0   /windows");
  EXPECT_EQ(slack.Strings(2), "3996   \xC3\x84nderung-\xC3\xA9t\xC3\xA9.doc");

  TStringList sublines;
  BuildChartLines(*sub, sdAllocated, suKB, sublines);
  ASSERT_EQ(sublines.Count(), 1);
  // The entry for the parent folder gets a line like the others.
  EXPECT_EQ(sublines.Strings(0), "0.0   ..");
  EXPECT_EQ(sublines.Objects(0), up);
}

// The window's lines keep the name's bytes as they are; a front end that prints them
// writes the label itself.
TEST(ChartLines, TheLabelIsTheLinesBytesOrWhatTheFrontEndWritesOfThem) {
  TDirectoryList root(nullptr, "/data/");
  TDirectoryData* file = root.Store().New(1024, 4096, &root, nullptr);
  // A control character and a blank at the end: both must come through unchanged, with only the
  // capital lowered.
  root.AddObject("W\a ", file);
  TStringList window;
  BuildChartLines(root, sdNominal, suKB, window);
  ASSERT_EQ(window.Count(), 1);
  EXPECT_EQ(window.Strings(0), "1.0   w\a ");
  TStringList printed;
  // The callback receives the label already lowered, without the number and the blanks. What it
  // appends stands after them.
  BuildChartLines(root, sdNominal, suKB, printed, [](std::string_view label, std::string& out) {
    out.append("<").append(label).append(">");
  });
  ASSERT_EQ(printed.Count(), 1);
  EXPECT_EQ(printed.Strings(0), "1.0   <w\a >");
  EXPECT_EQ(printed.Objects(0), file);
}

TEST(EntryValue, EachDisplayPicksItsSize) {
  TDirectoryList root(nullptr, "/");
  TDirectoryData* entry = root.Store().New(100, 4096, &root, nullptr);
  EXPECT_EQ(EntryValue(*entry, sdNominal), 100);
  EXPECT_EQ(EntryValue(*entry, sdAllocated), 4096);
  EXPECT_EQ(EntryValue(*entry, sdSlack), 3996);
}

// An in-memory file system, so that the summary's totals come from a real scan of a
// tree whose sizes the test chooses.
struct Node {
  std::string name;
  bool directory = false;
  std::int64_t size = 0;
  // Held by value, so the top node owns the whole tree.
  std::vector<Node> children;
};

// Walks the children of one node in their order. It refers to the node without copying it, so the
// tree must outlive the search.
class MemorySearch : public TFolderSearch {
 public:
  explicit MemorySearch(const Node& folder) : FFolder(folder) {}
  bool Next(TSearchRec& rec) override {
    if (FNext >= FFolder.children.size()) return false;
    // Remembered before the index moves on, since FindFirstChild opens the entry that was returned
    // last.
    FLast = &FFolder.children[FNext++];
    rec.Name = FLast->name;
    rec.IsDirectory = FLast->directory;
    rec.Size = FLast->size;
    return true;
  }
  // Null until Next has returned an entry, so a child may be opened only after that.
  const Node* FLast = nullptr;

 private:
  const Node& FFolder;
  std::size_t FNext = 0;
};

class MemoryFileSystem : public TFileSystem {
 public:
  explicit MemoryFileSystem(const Node& root) : FRoot(root) {}
  // The path is ignored: a search started by name begins at the root node. Deeper folders are
  // reached through their parent's search.
  std::unique_ptr<TFolderSearch> FindFirst(const std::string&) override {
    return std::make_unique<MemorySearch>(FRoot);
  }
  std::unique_ptr<TFolderSearch> FindFirstChild(TFolderSearch& parent) override {
    // The cast is unchecked and relies on the parent being a search made by this file system.
    return std::make_unique<MemorySearch>(*static_cast<MemorySearch&>(parent).FLast);
  }

 private:
  const Node& FRoot;
};

Node File(std::string name, std::int64_t size) {
  return Node{std::move(name), false, size, {}};
}
Node Folder(std::string name, std::vector<Node> children) {
  // A folder has a size of its own here, as on a real disk. The totals below would be off by 4096
  // per folder if it were counted.
  return Node{std::move(name), true, 4096, std::move(children)};
}

// Fills the list from the tree in memory. The stop flag stays false, so the scan runs to its end,
// and the callback does nothing.
void Scan(TDirectoryList& list, const Node& root, TSize cluster) {
  MemoryFileSystem fs(root);
  const bool stop = false;
  ScanDirectory(
      list, stop, cluster, [](const std::string&) {}, fs);
}

TEST(FolderSummary, TotalOfTheDisplayInBytesAndCountsOfTheWholeTree) {
  // 42 files and 3 folders; 1,234,567 nominal bytes.
  std::vector<Node> top = {File("big", 1234000), Folder("x", {Folder("y", {File("deep", 500)})}),
                           Folder("z", {File("small", 67)})};
  // With big, deep and small these make 42 files. Being empty they take no cluster, so they raise
  // the count but not the sizes.
  for (int k = 0; k < 39; ++k) top.push_back(File("empty" + std::to_string(k), 0));
  const Node root = Folder("", top);

  TDirectoryList list(nullptr, "/data/");
  Scan(list, root, 4096);
  EXPECT_EQ(FolderSummary(list, sdNominal, ","),
            "/data/ ... contains 1,234,567 bytes in 42 files and 3 directories");
  // 302 + 1 + 1 clusters of 4096.
  EXPECT_EQ(FolderSummary(list, sdAllocated, "."),
            "/data/ ... contains 1.245.184 bytes in 42 files and 3 directories");
  // The slack of the whole tree: 1,245,184 - 1,234,567 = 10,617.
  EXPECT_EQ(FolderSummary(list, sdSlack, ""),
            "/data/ ... contains 10617 bytes in 42 files and 3 directories");
  // A sub-folder's own counts cover its subtree only; the total stays in bytes whatever
  // unit the lines use.
  TDirectoryList* x = nullptr;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Strings(i) == "/x") x = list.Data(i)->SubList();
  // Stops the test if the folder was not found, before the pointer is used.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(FolderSummary(*x, sdNominal, ","),
            "/data/x/ ... contains 500 bytes in 1 files and 1 directories");
}

TEST(FolderSummary, EmptyFolderReadsZeros) {
  const Node root = Folder("", {});
  TDirectoryList list(nullptr, "/empty/");
  Scan(list, root, 4096);
  // A total of zero has no groups, so the text is the same whatever separator the locale gives.
  EXPECT_EQ(FolderSummary(list, sdAllocated, LocaleThousandsSeparator()),
            "/empty/ ... contains 0 bytes in 0 files and 0 directories");
  TStringList lines;
  BuildChartLines(list, sdAllocated, suKB, lines);
  EXPECT_EQ(lines.Count(), 0);
}

}  // namespace

namespace {

TEST(EntryText, EscapesWhatIsNotPrintableUtf8) {
  // Some literals are split in two because a hex escape takes in all hex digits that follow: the f
  // of "fdp" would otherwise join "\xAE". The backslash is doubled, so an escape cannot be
  // confused with a name that contains the same characters. In the last row U+2027, U+202F, U+2065
  // and U+206A lie just outside the escaped ranges and stay as they are.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Plain Name.TXT", "Plain Name.TXT"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"ODD\xFF", "ODD\\xff"},
      {"a\\b", "a\\\\b"},
      {"tab\there\n", "tab\\x09here\\x0a"},
      {"del\x7F", "del\\x7f"},
      {"\xC3", "\\xc3"},                             // cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                    // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // What would break the line or turn the text around: "fdp.exe" posing as "exe.pdf".
      {"report\xE2\x80\xAE"
       "fdp.exe",
       "report\\xe2\\x80\\xaefdp.exe"},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9",
       "a\\xc2\\x85b\\xe2\\x80\\xa8c\\xe2\\x80\\xa9"},
      {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9",
       "\\xe2\\x80\\xaa\\xe2\\x80\\xad\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},  // their neighbours
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapedText(c.in), c.out) << c.out;
    // The window's texts and the report escape a name alike.
    EXPECT_EQ(EscapedText(c.in), Escaped(c.in)) << c.out;
  }
}

// 1 of 2000 is exactly 0.05% and goes up to 0.1, while 1 of 2001 lies just below and gives 0.0. A
// total of zero or less gives 0.0% instead of a division. In the last row, the part times 1000
// would not fit in 64 bits.
TEST(EntryText, PercentWithOneDecimalHalvesAwayFromZero) {
  const struct {
    TSize part, total;
    const char* text;
  } cases[] = {
      {1, 3, "33.3%"},
      {2, 3, "66.7%"},
      {1, 2000, "0.1%"},
      {1, 2001, "0.0%"},
      {5, 5, "100.0%"},
      {0, 7, "0.0%"},
      {3, 0, "0.0%"},
      {3, -1, "0.0%"},
      {std::numeric_limits<TSize>::max(), std::numeric_limits<TSize>::max(), "100.0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentText(c.part, c.total), c.text) << c.part;
}

TEST(EntryText, FileUrlsCarryEveryByte) {
  EXPECT_EQ(FileUrl("/home/ann/My File.txt"), "file:///home/ann/My%20File.txt");
  // Left as they are, '#' and '?' would end the path and '%' would start an escape. The hex digits
  // are capitals here, while EscapedText writes small ones. Slashes stay, as they separate the
  // folders.
  EXPECT_EQ(FileUrl("/a/ODD\xFF#?%"), "file:///a/ODD%FF%23%3F%25");
  EXPECT_EQ(FileUrl("/x-y_z.~"), "file:///x-y_z.~");
}

}  // namespace
