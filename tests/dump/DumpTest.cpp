/*
 * Feeds dump texts to ReadDump through in-memory files and pipes and compares the resulting tree,
 * status, reason and offset with what is written out by hand. Then TDumpWriter's bytes are
 * checked, and last an export is read back and held against a scan of the same tree. Most reader
 * tests go through Dump() for the text and Read() for the descriptor. Tests of waiting input call
 * ReadDump on a pipe instead and install a message pump, a plain function that finds its pipe,
 * tree and stop flag in globals: these must be set before the read and the pump taken off after
 * it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "DumpWriter.h"
#include "ScanFixtures.h"
#include "TempFolder.h"
#include "TreeText.h"

namespace {

// A descriptor reading `text` from its start.
class TTextFile {
 public:
  // A memfd has no name on disk, so nothing needs deleting. The checks are EXPECT because gtest's
  // ASSERT returns from the function, which a constructor does not allow.
  explicit TTextFile(const std::string& text) : FFd(memfd_create("dump", MFD_CLOEXEC)) {
    EXPECT_GE(FFd, 0);
    EXPECT_EQ(write(FFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The write left the offset at the end of the text. ReadDump reads from the current offset, so
    // without this it would meet the end of the input at once.
    lseek(FFd, 0, SEEK_SET);
  }
  ~TTextFile() { close(FFd); }
  int Fd() const { return FFd; }
  // What has been written to it, from the start.
  std::string Text() const {
    std::string text;
    char buffer[65536];
    // pread takes its own offset and leaves the descriptor's alone, so calling this does not
    // disturb a read or write in progress on the same file.
    for (off_t at = 0;;) {
      const ssize_t n = pread(FFd, buffer, sizeof buffer, at);
      // Zero is the end of the file and a negative count an error; both end the loop with what has
      // been gathered so far.
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  int FFd;
};

// The stop flag is taken by reference so that a pump or progress callback can raise it in the
// middle of the read. The default `false` is a temporary that lives until the call returns, which
// is as long as it is needed.
TDumpResult Read(const std::string& text, TDirectoryList& root, const bool& stop = false,
                 TScanProgressProc progress = nullptr) {
  TTextFile file(text);
  return ReadDump(file.Fd(), root, stop, progress);
}

// A dump of version 1.2 around a root folder's elements.
std::string Dump(const std::string& rootElements, const std::string& metadata = "{}") {
  // The elements follow the root's info object directly, so a caller begins each with its own
  // comma: ",{\"name\":\"a\"}" gives [1,2,{},[{"name":"/r"},{"name":"a"}]], and an empty string
  // gives an empty root.
  return "[1,2," + metadata + ",[{\"name\":\"/r\"}" + rootElements + "]]";
}

// One string per line of the tree, depth first: the folder's path, the entry's name (a folder's
// with a slash before it), then nominal, allocated and slack. "/r/ one 100 4096 3996" is a file of
// 100 bytes on 4096 of disk, with 3996 of slack.
std::vector<std::string> Described(const TDirectoryList& list) {
  return TreeText(list, TTreeTotals::Left);
}

// The sizes add up from below: inner is x's 5 bytes, not its own 99999, and sub is 5 + 3 = 8. y
// has no dsize, so it adds nothing to sub's allocated 8 and no slack of -3 either; the 3 of slack
// are x's 8 - 5.
TEST(DumpReader, BuildsTheTreeAsAScanDoes) {
  TDirectoryList root(nullptr, ".");
  const TDumpResult result = Read(
      "[1,2,{\"progname\":\"ncdu\"},\n"
      "[{\"name\":\"/srv/data\",\"asize\":4096,\"dsize\":4096,\"dev\":7},\n"
      "{\"name\":\"a\",\"asize\":10,\"dsize\":4096},\n"
      "[{\"name\":\"sub\",\"asize\":4096,\"dsize\":4096},\n"
      " [{\"name\":\"inner\",\"asize\":99999},{\"name\":\"x\",\"asize\":5,\"dsize\":8}],\n"
      " {\"name\":\"y\",\"asize\":3}],\n"
      "[{\"name\":\"empty\"}],\n"
      "{\"name\":\"b\"}]]\n",
      root);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(result.RootPath, "/srv/data/");
  EXPECT_EQ(root.Path(), "/srv/data/");
  // Folder sizes of the dump are not taken: folders are the sums of their entries.
  EXPECT_EQ(Described(root), (std::vector<std::string>{
                                 "/srv/data/ a 10 4096 4086",
                                 "/srv/data/ /sub 8 8 3",
                                 "/srv/data/sub/ .. 0 0 0",
                                 "/srv/data/sub/ /inner 5 8 3",
                                 "/srv/data/sub/inner/ .. 0 0 0",
                                 "/srv/data/sub/inner/ x 5 8 3",
                                 "/srv/data/sub/ y 3 0 0",
                                 "/srv/data/ /empty 0 0 0",
                                 "/srv/data/empty/ .. 0 0 0",
                                 "/srv/data/ b 0 0 0",
                             }));
  const TTreeSums sums = CheckTree(root);
  // The files are a, x, y and b, the last counted though it has no size; the folders are sub,
  // inner and empty. The root does not count itself.
  EXPECT_EQ(sums.files, 4);
  EXPECT_EQ(root.FileCount(), 4);
  EXPECT_EQ(root.DirCount(), 3);
  // The root stays a root: it has no parent and, unlike the folders below it, no ".." line, which
  // is why tests index its entries from 0.
  EXPECT_EQ(root.ParentList(), nullptr);
}

TEST(DumpReader, ASlashOrANulAnywhereInANameRefusesIt) {
  // Names of every length around the words they are looked at in.
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string bad : {"/", "\\/", "\\u0000"}) {
        std::string name(length, 'n');
        // The replacement is one, two or six bytes as written but a single byte once decoded, so
        // the decoded name keeps `length` bytes and the bad one sits at `at` in all three forms.
        name.replace(at, 1, bad);
        SCOPED_TRACE(name);
        const std::string entry = "{\"name\":\"" + name + "\"}";
        TDirectoryList root(nullptr, ".");
        const TDumpResult result = Read(Dump("," + entry), root);
        EXPECT_EQ(result.Status, TDumpStatus::Failed);
        EXPECT_EQ(result.Reason, "a name is not a file name");
      }
    }
    // The same length without a bad byte has to be accepted, which shows that the refusals above
    // come from the byte and not from the length.
    TDirectoryList root(nullptr, ".");
    const std::string name(length, 'n');
    const TDumpResult result = Read(Dump(",{\"name\":\"" + name + "\"}"), root);
    ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    EXPECT_EQ(LinesOf(root), std::vector<std::string>{name});
  }
}

TEST(DumpReader, FoldersAreWholeWhereverTheHandOverBetweenThreadsCutsThem) {
  // Enough folders of a few entries, and one of many, that some begin in one batch of
  // entries handed over and end in another; names long enough to fill batches soon.
  const std::string pad(40, 'p');
  std::string text = "[1,2,{},[{\"name\":\"/r\"}";
  std::vector<std::string> expected;
  for (int k = 0; k < 3000; ++k) {
    const std::string folder = "d" + std::to_string(k) + pad;
    // Folder 1500 is the one with many entries; the others have 0 to 6 files, so some are empty or
    // hold nothing but the nested folder added below.
    const int files = k == 1500 ? 20000 : k % 7;
    // A folder's contents are gathered apart from `expected`, because the folder's own line comes
    // before them but needs a total that is known only after the last file.
    std::vector<std::string> lines{"/r/" + folder + "/ .. 0 0 0"};
    text += ",[{\"name\":\"" + folder + "\"}";
    TSize total = 0;
    for (int j = 0; j < files; ++j) {
      const std::string name = "f" + std::to_string(j) + pad;
      text += ",{\"name\":\"" + name + "\",\"asize\":" + std::to_string(j + 1) + "}";
      lines.push_back("/r/" + folder + "/ " + name + " " + std::to_string(j + 1) + " 0 0");
      total += j + 1;
    }
    // Every third folder gets a folder of its own behind its files, with one file of one byte. For
    // k = 3 that makes 1 + 2 + 3 from the files and 1 from g, so the folder's line reads 7.
    if (k % 3 == 0) {
      text += ",[{\"name\":\"n\"},{\"name\":\"g\",\"asize\":1}]";
      lines.push_back("/r/" + folder + "/ /n 1 0 0");
      lines.push_back("/r/" + folder + "/n/ .. 0 0 0");
      lines.push_back("/r/" + folder + "/n/ g 1 0 0");
      total += 1;
    }
    text += "]";
    // Now that the total is complete the folder's line goes in, followed by its contents, in the
    // order in which the tree is described.
    expected.push_back("/r/ /" + folder + " " + std::to_string(total) + " 0 0");
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  text += "]]";
  TDirectoryList root(nullptr, ".");
  const TDumpResult result = Read(text, root);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(Described(root), expected);
  CheckTree(root);
}

TEST(DumpReader, EntriesLeftOutByAPatternAreMarkedAndCountNothing) {
  TDirectoryList root(nullptr, ".");
  const TDumpResult result =
      Read(Dump(",{\"name\":\"a.iso\",\"asize\":700,\"excluded\":\"pattern\"}"
                ",[{\"name\":\"cache\",\"excluded\":\"pattern\"}]"
                ",[{\"name\":\"mnt\",\"excluded\":\"othfs\"}]"
                ",{\"name\":\"keep\",\"asize\":5,\"excluded\":\"frmlnk\"}"
                ",{\"name\":\"odd\",\"asize\":6,\"excluded\":7}"),
           root);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  // An exclusion takes effect for the text "pattern" alone: "othfs", "frmlnk" and the number 7
  // leave an entry as it is. Thus a.iso shows 0 instead of its 700 bytes, while keep and odd
  // retain 5 and 6.
  const struct {
    const char* line;
    TSize nominal;
    bool excluded;
  } cases[] = {{"a.iso", 0, true},
               {"/cache", 0, true},
               {"/mnt", 0, false},  // other reasons are not a pattern's
               {"keep", 5, false},
               {"odd", 6, false}};
  for (const auto& c : cases) {
    const TDirectoryData* entry = Line(root, c.line);
    ASSERT_NE(entry, nullptr) << c.line;
    EXPECT_EQ(entry->Nominal(), c.nominal) << c.line;
    const std::string* by = ExcludedBy(*entry);
    EXPECT_EQ(by != nullptr, c.excluded) << c.line;
    if (by) {
      EXPECT_EQ(*by, "") << "the dump does not say which pattern";
    }
  }
  CheckTree(root);
  // a.iso, keep and odd: leaving a file out by a pattern removes its size from the totals but not
  // the file from the count.
  EXPECT_EQ(root.FileCount(), 3);
}

// A slash is added where the name lacks one and not doubled where it has one, so "/" stays "/".
// The list and the result have to agree on the path.
TEST(DumpReader, TheRootPathEndsInOneSlash) {
  for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"/", "/"}, {"/home/ann", "/home/ann/"}, {"/home/ann/", "/home/ann/"}}) {
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read("[1,0,{},[{\"name\":\"" + name + "\"}]]", root);
    EXPECT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    EXPECT_EQ(root.Path(), path);
    EXPECT_EQ(result.RootPath, path);
  }
}

// Without a dsize the allocated size is 0; it is neither estimated from asize nor rounded to the
// cluster size in the metadata. Slack is allocated minus nominal but not below 0: 512 - 1 gives
// 511, while 4096 - 9000 gives 0.
TEST(DumpReader, AllocatedIsDsizeAndNoneWithoutIt) {
  struct TCase {
    const char* metadata;
    const char* file;
    TSize nominal, allocated, slack;
  } cases[] = {
      // ncdu and gdu leave out a dsize of 0: a sparse file, an empty one.
      {"{\"progname\":\"ncdu\"}", "\"asize\":1073741824", 1073741824, 0, 0},
      {"{\"progname\":\"gdu\"}", "\"asize\":1073741824,\"mtime\":5", 1073741824, 0, 0},
      {"{}", "\"mtime\":5", 0, 0, 0},
      {"{}", "\"asize\":1", 1, 0, 0},
      // Our export's cluster size rounds nothing: its files carry their dsize.
      {"{\"trellan_cluster_size\":4096}", "\"asize\":1", 1, 0, 0},
      {"{\"trellan_cluster_size\":4096}", "\"asize\":4097", 4097, 0, 0},
      {"{\"trellan_cluster_size\":4096}", "\"asize\":0", 0, 0, 0},
      {"{\"trellan_cluster_size\":4096}", "\"asize\":1,\"dsize\":512", 1, 512, 511},
      {"{}", "\"asize\":10,\"dsize\":0", 10, 0, 0},            // an inline or sparse file:
      {"{}", "\"asize\":9000,\"dsize\":4096", 9000, 4096, 0},  // no negative slack
      {"{}", "\"dsize\":4096", 0, 4096, 4096},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.metadata) + " " + c.file);
    TDirectoryList root(nullptr, ".");
    const TDumpResult result =
        Read(Dump(",{\"name\":\"f\"," + std::string(c.file) + "}", c.metadata), root);
    ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    // An ASSERT, since Data(0) below needs the entry to be there.
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.Data(0)->Nominal(), c.nominal);
    EXPECT_EQ(root.Data(0)->Allocated(), c.allocated);
    EXPECT_EQ(root.Data(0)->Slack(), c.slack);
    EXPECT_EQ(root.SlackTotal(), c.slack);
  }
}

// Slack is cut off at 0 for each line before it is summed. Here a has 4096 - 1 = 4095 and b has 0,
// so the total is 4095; taken from the folder's totals it would be 4096 - 8001, a negative number.
TEST(DumpReader, SlackTotalsSumTheLinesSlack) {
  // One file has more disk than bytes, the other fewer: the folder's slack is the first
  // file's, not allocated minus nominal.
  TDirectoryList root(nullptr, ".");
  const TDumpResult result =
      Read(Dump(",[{\"name\":\"d\"},{\"name\":\"a\",\"asize\":1,\"dsize\":4096},"
                "{\"name\":\"b\",\"asize\":8000,\"dsize\":0}]"),
           root);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(root.NominalTotal(), 8001);
  EXPECT_EQ(root.AllocatedTotal(), 4096);
  EXPECT_EQ(root.SlackTotal(), 4095);
  EXPECT_EQ(root.Data(0)->Slack(), 4095);
}

TEST(DumpReader, AFileOfSeveralLinksCountsOnceByDeviceAndInode) {
  // Holds no inode, so each case puts its own "ino" before it and decides which names belong to
  // the same file.
  const std::string link = "\"asize\":100,\"dsize\":4096,\"hlnkc\":true,\"nlink\":3";
  // The key is the pair of device and inode. The device is the entry's own dev if it has one, else
  // that of the folder around it: in the third case `one` brings dev 9 itself and `two` takes 9
  // from m, so both are (9, 5) and the second counts nothing. A repeated name keeps its line and
  // loses its sizes. In the gdu case `three` counts nothing although no earlier entry carried
  // inode 5.
  struct TCase {
    const char* title;
    std::string metadata, elements;
    std::vector<std::string> expected;
  } cases[] = {
      {"ncdu: every name carries the inode; the first in the dump counts",
       "{\"progname\":\"ncdu\"}",
       ",{\"name\":\"one\",\"ino\":5," + link + "},[{\"name\":\"d\"},{\"name\":\"two\",\"ino\":5," +
           link + "}],{\"name\":\"three\",\"ino\":5," + link + "}",
       {"/r/ one 100 4096 3996", "/r/ /d 0 0 0", "/r/d/ .. 0 0 0", "/r/d/ two 0 0 0",
        "/r/ three 0 0 0"}},
      {"the same inode on another device is another file",
       "{}",
       ",{\"name\":\"one\",\"ino\":5," + link +
           "},[{\"name\":\"m\",\"dev\":9},{\"name\":\"two\",\"ino\":5," + link + "}]",
       {"/r/ one 100 4096 3996", "/r/ /m 100 4096 3996", "/r/m/ .. 0 0 0",
        "/r/m/ two 100 4096 3996"}},
      {"an entry's own dev counts over its folder's",
       "{}",
       ",{\"name\":\"one\",\"ino\":5,\"dev\":9," + link +
           "},[{\"name\":\"m\",\"dev\":9},{\"name\":\"two\",\"ino\":5," + link + "}]",
       {"/r/ one 100 4096 3996", "/r/ /m 0 0 0", "/r/m/ .. 0 0 0", "/r/m/ two 0 0 0"}},
      {"nlink alone marks a link; a single link is never merged",
       "{}",
       ",{\"name\":\"a\",\"ino\":5,\"asize\":1,\"nlink\":2},{\"name\":\"b\",\"ino\":5,\"asize\":1,"
       "\"nlink\":2},{\"name\":\"c\",\"ino\":6,\"asize\":1},{\"name\":\"d\",\"ino\":6,\"asize\":1}",
       {"/r/ a 1 0 0", "/r/ b 0 0 0", "/r/ c 1 0 0", "/r/ d 1 0 0"}},
      {"gdu: the first name has no inode, the names it marks are the later ones",
       "{\"progname\":\"gdu\"}",
       ",{\"name\":\"one\",\"asize\":100,\"dsize\":4096},{\"name\":\"three\",\"ino\":5,"
       "\"asize\":100,\"dsize\":4096,\"hlnkc\":true},{\"name\":\"two\",\"ino\":5,\"asize\":100,"
       "\"dsize\":4096,\"hlnkc\":true}",
       {"/r/ one 100 4096 3996", "/r/ three 0 0 0", "/r/ two 0 0 0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.title);
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read(Dump(c.elements, c.metadata), root);
    ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    EXPECT_EQ(Described(root), c.expected);
    CheckTree(root);
  }
}

TEST(DumpReader, NamesKeepTheirBytes) {
  TDirectoryList root(nullptr, ".");
  const TDumpResult result =
      Read(Dump(",{\"name\":\"raw\xff\xfe\"},{\"name\":\"tab\\tq\\\"b\\\\\"},"
                "{\"name\":\"\\u00e9t\\u00E9\"},{\"name\":\"\\ud83d\\ude00\"},"
                "[{\"name\":\"D\\u0001\"}]"),
           root);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(LinesOf(root),
            (std::vector<std::string>{"raw\xff\xfe", "tab\tq\"b\\", "\xc3\xa9t\xc3\xa9",
                                      "\xf0\x9f\x98\x80", "/D\x01"}));
  // The fifth entry, the folder. Its decoded name has to appear in its list's path too, not only
  // on its line.
  EXPECT_EQ(root.Data(4)->SubList()->Path(), "/r/D\x01/");
}

// Names of fields matter only at their own level: the asize of -1 lies inside "future" and must
// not be taken for the file's, which would be refused as negative. Minor version 9, an exclusion
// on the root and values behind the root folder are passed over as well.
TEST(DumpReader, FieldsItDoesNotUseAreSkippedWhateverTheyHold) {
  TDirectoryList root(nullptr, ".");
  const TDumpResult result = Read(
      "[1,9,{\"progname\":\"x\",\"nested\":{\"a\":[1,[2,{\"b\":null}]]}},"
      "[{\"name\":\"/r\",\"mtime\":5,\"extra\":[[],{}],\"excluded\":\"pattern\"},"
      "{\"name\":\"f\",\"asize\":3,\"uid\":0,\"mode\":33188,\"future\":{\"asize\":-1},"
      "\"notreg\":true,\"read_error\":false}],"
      "\"later additions\",[1,{\"x\":2}]]",
      root);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(Described(root), std::vector<std::string>{"/r/ f 3 0 0"});
}

TEST(DumpReader, ABrokenDumpIsRefusedWithItsOffsetAndReason) {
  // Where the offset points depends on what is refused. A number, bracket or brace is given by its
  // first byte, a string by the byte after its closing quote: asize of -1 is at 43, where the
  // number starts, but asize of "3" at 46, three bytes on. An input that ends early is given by
  // its length. 1e3 is refused though its value is whole, and 9223372036854775808 is one more than
  // a signed 64-bit integer holds.
  struct TCase {
    // A std::string rather than a char pointer, because two cases contain a NUL byte: they are
    // built with their length of 25, as the constructor without a length would stop at the NUL.
    std::string text;
    std::uint64_t offset;
    std::string reason;
  } cases[] = {
      // Not JSON, or not all of it.
      {"", 0, "empty, not a dump"},
      {"  \n", 3, "truncated: the dump ends early"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\"", 34, "truncated: the dump ends early"},
      {"hello", 0, "not JSON: invalid value"},
      {"[1,2,{},[{\"name\":\"/r\"},]]", 23, "not JSON: invalid value"},
      {"[1,2,{},[{\"name\":\"/r\"}]] [", 25,
       "not JSON: the document root must not be followed by other values"},
      {std::string("[1,2,{},[{\"name\":\"/r\"}]]\0", 25), 24, "not JSON: a NUL byte"},
      {std::string("[1,2,{},[{\"name\":\"/\0r\"}]]", 25), 19, "not JSON: a NUL byte"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"\\x\"}]]", 32,
       "not JSON: invalid escape character in string"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":1e999}]]", 43,
       "not JSON: number too big to be stored in double"},
      // The wrong version or shape.
      {"{\"a\":1}", 0, "not an ncdu dump: the top value is not an array"},
      {"7", 0, "not an ncdu dump: the top value is not an array"},
      {"[2,0,{},[{\"name\":\"/r\"}]]", 1, "not an ncdu dump of major version 1"},
      {"[\"1\",0,{},[{\"name\":\"/r\"}]]", 4, "not an ncdu dump of major version 1"},
      {"[1,0.5,{},[{\"name\":\"/r\"}]]", 3, "the minor version is not a number"},
      {"[1,2,[],[{\"name\":\"/r\"}]]", 5, "the metadata is not an object"},
      {"[1,2,{}]", 7, "the dump ends before its root folder"},
      {"[1,2,{},{\"name\":\"/r\"}]", 8, "the root is not a folder"},
      {"[1,2,{},[]]", 9, "a folder without its info object"},
      {"[1,2,{},[[{\"name\":\"/r\"}]]]", 9, "a folder does not begin with its info object"},
      {"[1,2,{},[\"r\"]]", 12, "a folder does not begin with its info object"},
      {"[1,2,{},[{\"name\":\"/r\"},5]]", 23, "a folder entry is neither a folder nor a file"},
      // Entries that no file system gives.
      {"[1,2,{},[{\"name\":\"/r\"},{\"asize\":3}]]", 33, "an entry has no name"},
      {"[1,2,{},[{\"name\":7}]]", 17, "name is not a string"},
      {"[1,2,{},[{\"name\":\"\"}]]", 19, "the root's name is not a path"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a/b\"}]]", 36, "a name is not a file name"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"\"}]]", 33, "a name is not a file name"},
      {"[1,2,{},[{\"name\":\"/r\"},[{\"name\":\"..\"}]]]", 36, "a name is not a file name"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\\u0000b\"}]]", 41, "a name is not a file name"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":-1}]]", 43, "asize is negative"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"dsize\":1.5}]]", 43,
       "dsize is not an integer"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":1e3}]]", 43,
       "asize is not an integer"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":\"3\"}]]", 46,
       "asize is not a number"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":9223372036854775808}]]", 43,
       "asize is too large"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"ino\":-4}]]", 41,
       "ino is not a non-negative integer"},
      {"[1,2,{},[{\"name\":\"/r\",\"dev\":\"x\"}]]", 31, "dev is not a non-negative integer"},
      {"[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"hlnkc\":1}]]", 43,
       "hlnkc is not true or false"},
      {"[1,2,{\"trellan_cluster_size\":0},[{\"name\":\"/r\"}]]", 29,
       "trellan_cluster_size is not a positive integer"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read(c.text, root);
    EXPECT_EQ(result.Status, TDumpStatus::Failed);
    EXPECT_EQ(result.Reason, c.reason);
    EXPECT_EQ(result.Offset, c.offset);
  }
}

// A dump of `folders` folders, each inside the one before, with a single file in the innermost.
// Chain(1) is [1,2,{},[{"name":"/r"},[{"name":"d"},{"name":"f","asize":5}]]]: the appended
// brackets close the folders, the final two the root and the top array.
std::string Chain(int folders) {
  std::string text = "[1,2,{},[{\"name\":\"/r\"},";
  for (int k = 0; k < folders; ++k) text += "[{\"name\":\"d\"},";
  text += "{\"name\":\"f\",\"asize\":5}";
  text.append(folders, ']');
  return text + "]]";
}

// Arrays and objects both count as levels. 99,997 folders with the file's object make exactly
// 100,000; with one folder more the arrays alone use up the limit, and the first object inside the
// innermost goes over it.
TEST(DumpReader, NestingUpToTheLimitIsReadBeyondItRefused) {
  // The top array, the root and 99,997 folders: 99,999 arrays and the file's object.
  {
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read(Chain(99997), root);
    ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    EXPECT_EQ(root.DirCount(), 99997);
    EXPECT_EQ(root.NominalTotal(), 5);
    const TDirectoryList* list = &root;
    // A subfolder's list begins with "..", so the folder to enter is the last line and not the
    // first. The walk is a loop because the tree is far too deep to describe or follow by
    // recursion without care for the stack.
    for (int k = 0; k < 99997; ++k) list = list->Data(list->Count() - 1)->SubList();
    EXPECT_EQ(LinesOf(*list), (std::vector<std::string>{"..", "f"}));
  }
  const std::string deeper = Chain(99998);
  {
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read(deeper, root);
    EXPECT_EQ(result.Status, TDumpStatus::Failed);
    EXPECT_EQ(result.Reason, "nested deeper than 100000 levels");
    // The deepest folder's info object is the level too many.
    EXPECT_EQ(result.Offset, deeper.rfind("{\"name\":\"d\"}"));
  }
  // Where nothing is read the depth is bounded all the same.
  const std::string metadata = "[1,2,{\"x\":" + std::string(1000000, '[');
  // The top array and the metadata object are two levels, so the limit is passed at the 99,999th
  // of the million brackets. None of them is closed; the reason must therefore be the depth and
  // not that the dump ends early.
  TDirectoryList root(nullptr, ".");
  const TDumpResult result = Read(metadata, root);
  EXPECT_EQ(result.Reason, "nested deeper than 100000 levels");
}

// Folders are announced in the order they begin, parents before children, each with its full path
// and followed by one pump. The file f causes neither.
TEST(DumpReader, ReportsProgressAndPumpsOncePerFolder) {
  TScanEventsScope scope;
  TDirectoryList root(nullptr, ".");
  const TDumpResult result =
      Read(Dump(",[{\"name\":\"a\"},[{\"name\":\"b\"}]],{\"name\":\"f\"},[{\"name\":\"c\"}]"), root,
           false, &TScanEvents::Progress);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  // Pumps while the input is awaited may come between; each folder's follows its progress.
  std::vector<std::string> events;
  // An "M" is kept if the last event kept is a progress message. Once it is in, the last one kept
  // is an "M", so further pumps in a row fall out, as do those before the first folder.
  for (const std::string& e : TScanEvents::Events())
    if (e != "M" || (!events.empty() && events.back().starts_with("P:"))) events.push_back(e);
  EXPECT_EQ(events,
            (std::vector<std::string>{"P:Importing /r/...", "M", "P:Importing /r/a/...", "M",
                                      "P:Importing /r/a/b/...", "M", "P:Importing /r/c/...", "M"}));
}

// The pump that raises the stop flag at its third call once the entry written before the
// wait is in the tree: a parser slow to start (under load) makes the reader pump while it
// waits for it, too.
bool gSlowStop = false;
// Counts the pumps made since the first entry reached the tree. It is a global like the flag and
// the root beside it, because a pump is a function without parameters.
int gSlowPumps = 0;
const TDirectoryList* gSlowRoot = nullptr;
void StopAtTheThirdPump() {
  // Pumps made before the entry has arrived are not counted; otherwise the stop could come before
  // it and the test's look at the tree would depend on timing.
  if (gSlowRoot->Count() == 0) return;
  if (++gSlowPumps == 3) gSlowStop = true;
}

// The start of the dump ends after a comma, so it is neither complete nor broken and the reader
// can do nothing but wait for more.
TEST(DumpReader, WhileTheInputIsAwaitedMessagesArePumpedAndAStopEndsTheRead) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const std::string start = "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"asize\":1},";
  ASSERT_EQ(write(ends[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
  gSlowStop = false;
  gSlowPumps = 0;
  SetMessagePump(&StopAtTheThirdPump);
  TDirectoryList root(nullptr, ".");
  // Has to be set before ReadDump, as the pump follows this pointer at its first call.
  gSlowRoot = &root;
  // The writer stays open and silent: the read ends only through the stop.
  const TDumpResult result = ReadDump(ends[0], root, gSlowStop, nullptr);
  // Taken off while `root` still exists, since the pump would otherwise keep a pointer to a list
  // that is gone.
  SetMessagePump(nullptr);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(result.Status, TDumpStatus::Stopped);
  // Exactly three: after the pump that raised the flag there is no further one.
  EXPECT_EQ(gSlowPumps, 3);
  // What came before the wait is in the tree.
  EXPECT_EQ(root.Path(), "/r/");
  EXPECT_EQ(LinesOf(root), std::vector<std::string>{"a"});
}

// The file sizes are powers of two, so the total tells which files were read: 3 can only be x and
// y, and 31 is all five.
TEST(DumpReader, AStopEndsAtTheNextEntryWithEveryFolderComplete) {
  const std::string text = Dump(
      ",{\"name\":\"x\",\"asize\":1},[{\"name\":\"a\"},{\"name\":\"y\",\"asize\":2},"
      "[{\"name\":\"b\"},{\"name\":\"z\",\"asize\":4}],{\"name\":\"w\",\"asize\":8}],"
      "{\"name\":\"v\",\"asize\":16}");
  for (int after = 1; after <= 4; ++after) {
    SCOPED_TRACE(after);
    TScanEventsScope scope;
    // Set before the read: the progress callback counts folders and raises the stop flag at this
    // one.
    TScanEvents::StopAfter() = after;
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read(text, root, TScanEvents::Stop(), &TScanEvents::Progress);
    // Checked before the status is looked at, because the sums have to agree in a tree that was
    // cut short just as in a full one.
    CheckTree(root);
    if (after == 4) {  // there are three folders: no stop
      EXPECT_EQ(result.Status, TDumpStatus::Read);
      EXPECT_EQ(root.NominalTotal(), 31);
      continue;
    }
    EXPECT_EQ(result.Status, TDumpStatus::Stopped);
    EXPECT_EQ(result.RootPath, "/r/");
    // Stopped once the after-th folder was announced: its entries are not read.
    const TSize expected[] = {0, 1, 3};
    EXPECT_EQ(root.NominalTotal(), expected[after - 1]);
  }
}

// The limit applies to any string, whether a name, a key, a skipped value or one in the metadata,
// and a string of exactly the limit passes.
TEST(DumpReader, AStringLongerThanTheLimitIsRefusedWhereItGoesOver) {
  const std::string limit(kMaxDumpString, 'x');
  const std::string over(kMaxDumpString + 1, 'x');
  // \u0078 is an "x" in six bytes: the limit counts the bytes as written.
  std::string escaped;
  // For a limit of 65536 this is 10,923 escapes: 65,538 bytes as written, but only 10,923 once
  // decoded. Measured after decoding, the name would pass.
  for (std::size_t k = 0; k < kMaxDumpString / 6 + 1; ++k) escaped += "\\u0078";
  const std::string entry = "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"";
  struct TCase {
    const char* title;
    std::string before;  // up to the string's opening quote
    std::string string, after;
    bool refused;
  } cases[] = {
      {"a name of the longest length", entry, limit, "\"}]]", false},
      {"a name one byte longer", entry, over, "\"}]]", true},
      {"escapes count as written", entry, escaped, "\"}]]", true},
      {"an escaped quote does not end it", entry, "\\\"" + limit, "\"}]]", true},
      {"an escaped backslash does not hide its end", entry + "a\\\\\"},{\"name\":\"", limit,
       "\"}]]", false},
      {"a key", entry + "a\",\"", over, "\":1}]]", true},
      {"a value that is not read", entry + "a\",\"uid\":\"", over, "\"}]]", true},
      {"the metadata's", "[1,2,{\"progname\":\"", over, "\"},[{\"name\":\"/r\"}]]", true},
      {"the root's name", "[1,2,{},[{\"name\":\"", "/" + over, "\"}]]", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.title);
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = Read(c.before + c.string + c.after, root);
    if (!c.refused) {
      ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
      // The last line, since one of the accepted cases has a short name before the long one.
      EXPECT_EQ(root.Strings(root.Count() - 1), limit);
      continue;
    }
    EXPECT_EQ(result.Status, TDumpStatus::Failed);
    EXPECT_EQ(result.Reason, "a string is longer than 65536 bytes");
    // Counting from 0, the byte at this place is the first one beyond the limit. The offset does
    // not depend on how much longer the string goes on.
    EXPECT_EQ(result.Offset, c.before.size() + kMaxDumpString);
  }
}

// The string's length is followed in blocks of bytes: the limit holds wherever the string
// begins and ends among them, with escapes in it or not.
TEST(DumpReader, TheStringLimitHoldsAtEveryAlignment) {
  // Escapes are put at the ends of the string, where mistaking an escaped quote or backslash would
  // move the place at which it seems to begin or end.
  struct TShape {
    const char* title;
    std::string head;  // the string's first bytes, then "x" up to its length
    std::string tail;  // its last bytes
  } shapes[] = {
      {"plain", "", ""},
      {"an escape at its start", "\\\"", ""},
      {"an escape at its end", "", "\\u0078"},
      {"an escaped backslash at its end", "", "\\\\"},
  };
  for (const TShape& shape : shapes) {
    // The padding moves the long string forward by three bytes at a time. As 3 shares no factor
    // with 16, the 24 values reach every remainder modulo 16.
    for (std::size_t pad = 0; pad < 70; pad += 3) {
      for (const std::size_t length : {kMaxDumpString - 1, kMaxDumpString, kMaxDumpString + 1}) {
        SCOPED_TRACE(std::string(shape.title) + " after " + std::to_string(pad) + ", " +
                     std::to_string(length) + " bytes");
        const std::string before = "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"" +
                                   std::string(pad + 1, 'p') + "\"},{\"name\":\"";
        const std::string name = shape.head +
                                 std::string(length - shape.head.size() - shape.tail.size(), 'x') +
                                 shape.tail;
        TDirectoryList root(nullptr, ".");
        const TDumpResult result = Read(before + name + "\"},{\"name\":\"z\"}]]", root);
        if (length <= kMaxDumpString) {
          ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
          // The padding name, the long one and z. That z is there shows that the end of the long
          // string was found where it is.
          EXPECT_EQ(root.Count(), 3);
          continue;
        }
        EXPECT_EQ(result.Status, TDumpStatus::Failed);
        EXPECT_EQ(result.Reason, "a string is longer than 65536 bytes");
        EXPECT_EQ(result.Offset, before.size() + kMaxDumpString);
      }
    }
  }
}

// A pipe that holds `text` and stays open.
class THeldPipe {
 public:
  explicit THeldPipe(const std::string& text) {
    EXPECT_EQ(pipe2(FEnds, O_CLOEXEC), 0);
    // Room for all of it: nothing needs to wait for the reader.
    EXPECT_GE(fcntl(FEnds[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(text.size()));
    // The constructor runs before the read starts, so no one empties the pipe yet: a text larger
    // than its capacity would block here for good.
    EXPECT_EQ(write(FEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~THeldPipe() {
    close(FEnds[0]);
    CloseWriter();
  }
  // The pipe keeps ownership of the descriptor and closes it itself; it must outlive the read that
  // uses it.
  int Reader() const { return FEnds[0]; }
  // What is in the pipe, not read yet.
  int Unread() const {
    // FIONREAD gives the number of bytes waiting without taking them out, so a pump can ask while
    // the reader is at work.
    int n = 0;
    ioctl(FEnds[0], FIONREAD, &n);
    return n;
  }
  // Pumps call this in the middle of a read, and a write to a pipe without room blocks. They
  // therefore write only after what was there before has been taken in.
  void Write(const std::string& text) {
    EXPECT_EQ(write(FEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The reader sees the end of the input once this end is closed and the pipe is empty; until then
  // it waits for more.
  void CloseWriter() {
    if (FEnds[1] >= 0) close(FEnds[1]);
    // Marks the end as closed, so that a second call or the destructor does not close a descriptor
    // number that may since belong to something else.
    FEnds[1] = -1;
  }

 private:
  int FEnds[2] = {-1, -1};
};

// The pump of a read whose input never ends: once all of it is read, the reader waits for
// more, and this stops it.
THeldPipe* gHeld = nullptr;
// Handed to ReadDump by reference, so the pump's change is seen by the read under way. The test
// clears it first.
bool gHeldStop = false;
void StopOnceAllIsRead() {
  // A way out rather than the expected end: if the name were not refused, the reader would take in
  // all of it and wait forever. With the stop the test fails on its status instead of hanging.
  if (gHeld->Unread() == 0) gHeldStop = true;
}

TEST(DumpReader, ALongStringIsRefusedBeforeItIsHeldWhole) {
  // A name of 1 MiB whose end never comes.
  THeldPipe pipe("[1,2,{},[{\"name\":\"/r\"},{\"name\":\"" + std::string((1 << 20) - 64, 'x'));
  gHeld = &pipe;
  gHeldStop = false;
  SetMessagePump(&StopOnceAllIsRead);
  TDirectoryList root(nullptr, ".");
  const TDumpResult result = ReadDump(pipe.Reader(), root, gHeldStop, nullptr);
  SetMessagePump(nullptr);
  EXPECT_EQ(result.Status, TDumpStatus::Failed);
  EXPECT_EQ(result.Reason, "a string is longer than 65536 bytes");
  // The name's first byte is at 32, behind the root's info object and the beginning of the entry.
  EXPECT_EQ(result.Offset, 32 + kMaxDumpString);
  // Bytes left in the pipe show that the refusal came while the name was still arriving, not after
  // it had been gathered to its end.
  EXPECT_GT(pipe.Unread(), 0);
}

// Writes the rest of a dump once the tree holds `lines` lines: the reader has then handed
// on what it read before it waited for more.
struct TPause {
  // Pipe and tree belong to the test's current round; the pointers are valid until the pump is
  // taken off at its end.
  THeldPipe* pipe;
  const TDirectoryList* root;
  // The small entries and the long name. A refused long name never becomes a line, so in those
  // cases the count is not reached and the rest is never written.
  int lines;
  std::string rest;
} gPause;
void WriteTheRestOnceTheTreeHoldsAll() {
  // An empty `rest` means that the work is done: the pump is called again and again, and the rest
  // must be written only once.
  if (gPause.rest.empty() || gPause.root->Count() < gPause.lines) return;
  gPause.pipe->Write(gPause.rest);
  gPause.rest.clear();
  // Without this the reader would go on waiting after the last bracket, as it also looks for
  // values behind the dump.
  gPause.pipe->CloseWriter();
}

TEST(DumpReader, APauseAfterALongNameLosesNothing) {
  struct TCase {
    std::size_t length;  // of the long name
    // 19,000 of them take about 330,000 bytes, so the long name begins deep in the input instead
    // of near its start.
    int before;          // small entries before it
  } cases[] = {
      {kMaxDumpString, 0},
      {kMaxDumpString, 19000},
      {200000, 0},  // refused, not read past its buffer
      {70000, 19000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " after " + std::to_string(c.before));
    std::string text = "[1,2,{},[{\"name\":\"/r\"},";
    for (int k = 0; k < c.before; ++k) text += "{\"name\":\"f" + std::to_string(k) + "\"},";
    text += "{\"name\":\"";
    // The offset of the name's first byte, taken before the name is appended.
    const std::size_t first = text.size();
    const std::string name(c.length, 'x');
    text += name + "\",\"asize\":1},";
    THeldPipe pipe(text);
    TDirectoryList root(nullptr, ".");
    // Set before the pump is installed, and anew for each case. The rest closes both the root and
    // the top array, so the dump is complete only with it.
    gPause = {&pipe, &root, c.before + 1, "{\"name\":\"b\",\"asize\":2}]]"};
    SetMessagePump(&WriteTheRestOnceTheTreeHoldsAll);
    const TDumpResult result = ReadDump(pipe.Reader(), root, false, nullptr);
    SetMessagePump(nullptr);
    if (c.length > kMaxDumpString) {
      EXPECT_EQ(result.Status, TDumpStatus::Failed);
      EXPECT_EQ(result.Reason, "a string is longer than 65536 bytes");
      EXPECT_EQ(result.Offset, first + kMaxDumpString);
      continue;
    }
    ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    // The small entries, the long name and b. The sizes below add up to 3 from the long name's 1
    // and b's 2, so neither side of the pause was lost or read twice.
    ASSERT_EQ(root.Count(), c.before + 2);
    EXPECT_EQ(root.Strings(c.before), name);
    EXPECT_EQ(root.Strings(c.before + 1), "b");
    EXPECT_EQ(root.NominalTotal(), 3);
    CheckTree(root);
  }
}

// Writes a dump piece by piece, each once the one before is read: every piece comes in a
// read of its own.
struct TPieces {
  THeldPipe* pipe;
  // Kept in reverse so that the next piece is at the back, where it can be taken off without
  // moving the others.
  std::vector<std::string> rest;  // last first
} gPieces;
void WriteTheNextPieceOnceAllIsRead() {
  // Writing before the pipe is empty could let two pieces come in one read, and the cut between
  // them would then not be tested.
  if (gPieces.pipe->Unread() != 0) return;
  if (gPieces.rest.empty()) {
    // May be called by several pumps in a row, which CloseWriter allows.
    gPieces.pipe->CloseWriter();
    return;
  }
  gPieces.pipe->Write(gPieces.rest.back());
  gPieces.rest.pop_back();
}

// A cut must not make the reader forget that the last byte was a backslash or how long the string
// already is. The same text is read once from a file and once in pieces, and both have to give the
// same result.
TEST(DumpReader, AStringIsMeasuredAcrossTheReadsItComesIn) {
  const std::string entry = "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"";
  const std::size_t at = entry.size();  // the string's first byte
  const std::size_t limit = kMaxDumpString;
  struct TCase {
    const char* title;
    std::string text;
    std::vector<std::size_t> cuts;  // where reads end
  } cases[] = {
      {"an escaped quote cut after its backslash",
       entry + "\\\"" + std::string(limit - 2, 'x') + "\"},{\"name\":\"b\"}]]",
       {at + 1, at + limit, at + limit + 1}},
      {"an escaped quote cut after its backslash in a string one byte too long",
       entry + "\\\"" + std::string(limit - 1, 'x') + "\"}]]",
       {at + 1}},
      {"an escaped backslash cut before the quote that ends the string",
       entry + "a\\\\\"},{\"name\":\"" + std::string(limit, 'y') + "\"}]]",
       {at + 3, at + 4}},
      {"the byte too many first in its read",
       entry + std::string(limit + 1, 'x') + "\"}]]",
       {at + limit}},
      {"the byte too many after an escape cut in two",
       entry + std::string(limit - 5, 'x') + "\\u0078\"}]]",
       {at + limit - 3}},
      {"many reads",
       entry + std::string(limit + 1, 'x') + "\"}]]",
       {at - 1, at, at + 1, at + 4096, at + 65535}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.title);
    TDirectoryList whole(nullptr, ".");
    // What the pieces are measured against, for refused texts as well, whose reason and offset
    // must not depend on the cuts.
    const TDumpResult expected = Read(c.text, whole);
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : c.cuts) {
      pieces.push_back(c.text.substr(from, cut - from));
      from = cut;
    }
    // What follows the last cut, with the end of the dump.
    pieces.push_back(c.text.substr(from));
    THeldPipe pipe(pieces.front());
    // The first piece is in the pipe already, so the reversed range stops one short of it: pieces
    // A, B, C leave {C, B}, and B is written first.
    gPieces = {&pipe, std::vector<std::string>(pieces.rbegin(), pieces.rend() - 1)};
    SetMessagePump(&WriteTheNextPieceOnceAllIsRead);
    TDirectoryList root(nullptr, ".");
    const TDumpResult result = ReadDump(pipe.Reader(), root, false, nullptr);
    SetMessagePump(nullptr);
    EXPECT_EQ(result.Status, expected.Status);
    EXPECT_EQ(result.Reason, expected.Reason);
    EXPECT_EQ(result.Offset, expected.Offset);
    EXPECT_EQ(LinesOf(root), LinesOf(whole));
  }
}

// The descriptor is that of a folder, which opens but cannot be read: read fails with EISDIR. The
// system's own text for the error becomes the reason.
TEST(DumpReader, AnInputThatCannotBeReadIsNamed) {
  TTempFolder folder;
  TDirectoryList root(nullptr, ".");
  const TDumpResult result = ReadDump(folder.Fd(), root, false, nullptr);
  EXPECT_EQ(result.Status, TDumpStatus::Failed);
  EXPECT_EQ(result.Reason, std::strerror(EISDIR));
  EXPECT_EQ(result.Offset, 0u);
}

// ---- The writer ----

TEST(DumpWriter, NamesAreJsonStringsThatKeepEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f\xff\xc3\xa9", "\"\x7f\xff\xc3\xa9\""},
      {"/", "\"/\""},
  };
  for (const auto& [name, json] : cases) {
    std::string out;
    // Adds the quotes itself and appends to what is in `out`, which is why the string starts empty
    // for each name.
    AppendJsonString(name, out);
    EXPECT_EQ(out, json);
  }
}

// The calls follow the nesting: Begin, then the root's OpenFolder, entries and folders inside it,
// a CloseFolder for each OpenFolder, and End. Optional fields appear only if set, and a folder is
// written without sizes.
TEST(DumpWriter, WritesVersionMetadataAndEntries) {
  TTextFile file("");
  TDumpWriter writer(file.Fd());
  writer.Begin("0.1.0", 1700000000, 4096);
  TDumpEntry root;
  root.Name = "/srv";
  root.HasDevice = true;
  root.Device = 2049;
  writer.OpenFolder(root);
  TDumpEntry linked;
  linked.Name = "l";
  linked.Nominal = 5;
  linked.Allocated = 4096;
  linked.Inode = 77;
  // More than one link is what brings out ino, hlnkc and nlink together; the fifo below has Links
  // = 1 and gets none of them.
  linked.Links = 2;
  writer.File(linked);
  TDumpEntry sub;
  sub.Name = "proc";
  sub.HasDevice = true;
  sub.Device = 4;
  sub.Excluded = "kernfs";
  writer.OpenFolder(sub);
  writer.CloseFolder();
  TDumpEntry locked;
  locked.Name = "locked";
  locked.ReadError = true;
  writer.OpenFolder(locked);
  writer.CloseFolder();
  TDumpEntry fifo;
  fifo.Name = "p";
  fifo.NotRegular = true;
  // Its sizes stay 0 and are written all the same: for a file asize and dsize are not optional.
  fifo.Links = 1;
  writer.File(fifo);
  writer.CloseFolder();
  // The text is looked at only after End has reported that everything was written.
  ASSERT_TRUE(writer.End());
  EXPECT_EQ(file.Text(),
            "[1,2,{\"progname\":\"trellan\",\"progver\":\"0.1.0\",\"timestamp\":1700000000,"
            "\"trellan_cluster_size\":4096},\n"
            "[{\"name\":\"/srv\",\"dev\":2049},\n"
            "{\"name\":\"l\",\"asize\":5,\"dsize\":4096,\"ino\":77,\"hlnkc\":true,\"nlink\":2},\n"
            "[{\"name\":\"proc\",\"dev\":4,\"excluded\":\"kernfs\"}],\n"
            "[{\"name\":\"locked\",\"read_error\":true}],\n"
            "{\"name\":\"p\",\"asize\":0,\"dsize\":0,\"notreg\":true}]]\n");
}

TEST(DumpWriter, AWriteFailureIsReported) {
  // Opening this device works, but writing to it fails with ENOSPC, which gives a full disk
  // without needing one.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TDumpWriter writer(fd);
  writer.Begin("0", 0, 1);
  TDumpEntry root;
  root.Name = "/";
  writer.OpenFolder(root);
  writer.CloseFolder();
  // The calls before give no result that is looked at here: a failure anywhere on the way has to
  // be found at End, with its errno in Error().
  EXPECT_FALSE(writer.End());
  EXPECT_EQ(writer.Error(), ENOSPC);
  close(fd);
}

// An export read back is the scan's own tree: same lines in the same order, same sizes.
TEST(DumpExport, ReadBackGivesTheTreeOfTheScan) {
  TTempFolder top;
  top.Dir("sub");
  top.Dir("sub/deep");
  top.Dir("locked");
  // Lies in the folder that cannot be opened, so neither the scan nor the export may show it.
  top.File("locked/hidden", 100);
  top.File("a.txt", 5);
  top.File("sub/b.bin", 5000);
  top.File("sub/deep/c", 1);
  top.Link("a.txt", "link");
  top.Fifo("fifo");
  top.File("odd\xff\tname\"\\", 3);
  top.File("\xc3\xa9", 4097);
  // With the one below, sub/b.bin gets two more names, in a deeper folder and at the top: three
  // links, of which one may count in both trees.
  ASSERT_EQ(linkat(top.Fd(), "sub/b.bin", top.Fd(), "sub/deep/hard", 0), 0);
  ASSERT_EQ(linkat(top.Fd(), "sub/b.bin", top.Fd(), "second", 0), 0);
  // The folder cannot be opened, whoever runs the test.
  TLocalFileSystemOptions options;
  // A returned errno makes the operation fail with it, 0 lets it go ahead. Changing the folder's
  // mode would not do, as root may open it regardless.
  options.Fault = [](TFileOp op, std::string_view name) {
    return op == TFileOp::Open && name == "locked" ? EACCES : 0;
  };
  for (const TSize cluster : {TSize{1}, TSize{512}, TSize{4096}}) {
    SCOPED_TRACE(cluster);
    TDirectoryList scanned(nullptr, top.Path());
    const bool stop = false;
    // Scan and export each get a new file system with the same options, so the one cannot lean on
    // anything the other left behind.
    ScanDirectory(scanned, stop, cluster, nullptr, *NewLocalFileSystem(options));

    TTextFile dump("");
    ASSERT_TRUE(ExportDump(top.Path(), cluster, *NewLocalFileSystem(options), dump.Fd(), "0.1.0",
                           stop, nullptr)
                    .Written);
    // The export wrote through the same descriptor and left the offset at the end.
    lseek(dump.Fd(), 0, SEEK_SET);
    TDirectoryList imported(nullptr, ".");
    const TDumpResult result = ReadDump(dump.Fd(), imported, stop, nullptr);
    ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
    EXPECT_EQ(imported.Path(), top.Path());
    // Comparing the descriptions covers the order, the names and all three sizes, including which
    // of the three links was the one to count.
    EXPECT_EQ(Described(imported), Described(scanned));
    EXPECT_EQ(imported.FileCount(), scanned.FileCount());
    EXPECT_EQ(imported.DirCount(), scanned.DirCount());

    const std::string text = dump.Text();
    // The bracket right behind the info object shows that the folder was written empty, marked
    // with the error instead of left out.
    EXPECT_NE(text.find("{\"name\":\"locked\",\"read_error\":true}]"), std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"fifo\",\"asize\":0,\"dsize\":0,\"notreg\":true}"),
              std::string::npos);
    EXPECT_NE(text.find("\"name\":\"link\",\"asize\":5"), std::string::npos);
    EXPECT_NE(text.find("\"name\":\"odd\xff\\tname\\\"\\\\\""), std::string::npos);
    EXPECT_NE(text.find("\"hlnkc\":true,\"nlink\":3"), std::string::npos);
    // The brace belongs to the search text so that the number is matched whole: without it 1 would
    // also be found at the start of 1024.
    EXPECT_NE(text.find("\"trellan_cluster_size\":" + std::to_string(cluster) + "}"),
              std::string::npos);
  }
}

// An in-memory tree whose folders lie on devices of their own cluster sizes.
struct TDeviceNode {
  std::string name;
  bool directory = false;
  TSize size = 0;
  std::uint64_t device = 1;
  TSize cluster = 0;  // its search's, for a folder
  bool unreadable = false;
  // Empty for a file. The tree is held by value, so copying the top node copies everything below
  // it.
  std::vector<TDeviceNode> children;
};

// Searches point straight into FTop, which does not change after construction: the addresses of
// its nodes hold as long as the file system does, and searches must not outlive it.
class TDeviceFileSystem : public TFileSystem {
 public:
  explicit TDeviceFileSystem(TDeviceNode top) : FTop(std::move(top)) {}
  // The path is ignored: whatever folder is asked for, the search begins at the top node. The
  // folders below are reached through OpenChild.
  std::unique_ptr<TFolderSearch> FindFirst(const std::string&) override { return Open(FTop); }

 private:
  struct TSearch : TFolderSearch {
    const TDeviceNode* node = nullptr;
    std::size_t next = 0;
    // The entry handed out most recently, which is the one OpenChild opens; null until Next has
    // been called.
    const TDeviceNode* last = nullptr;
    bool Next(TSearchRec& rec) override {
      if (next >= node->children.size()) return false;
      // Takes the entry and moves on in one step, so `last` and `next` cannot get out of line.
      last = &node->children[next++];
      rec.Name = last->name;
      rec.IsDirectory = last->directory;
      rec.Size = last->size;
      rec.Device = last->device;
      // One link for all, so nothing here is merged as a second name of the same file.
      rec.Links = 1;
      return true;
    }
    std::uint64_t Device() const override { return node->device; }
    // The cluster is known from an open search only; an entry's record carries its device but not
    // its cluster size.
    std::int64_t ClusterSize() const override { return node->cluster; }
    std::unique_ptr<TFolderSearch> OpenChild() override {
      // Null in three cases: Next has not been called, the entry is a file, or Open finds the
      // folder unreadable.
      return last && last->directory ? Open(*last) : nullptr;
    }
  };
  static std::unique_ptr<TFolderSearch> Open(const TDeviceNode& node) {
    // How a folder that cannot be opened shows itself to the caller; its device is still known
    // from the entry.
    if (node.unreadable) return nullptr;
    auto search = std::make_unique<TSearch>();
    search->node = &node;
    return search;
  }
  TDeviceNode FTop;
};

// The first folder met on another device cannot be opened: it tells nothing of that
// device's cluster, so a later folder there is rounded with its own, in the export as in
// the scan.
TEST(DumpExport, AnUnopenedFolderOnAnotherDeviceLeavesItsClusterUnknown) {
  // The values are name, directory, size, device, cluster, unreadable and children. The top is on
  // device 1 with clusters of 4096, and locked comes before open so that device 2 is first met
  // through a folder that cannot be opened.
  TDeviceNode top{"", true, 0, 1, 4096, false, {}};
  top.children.push_back({"locked", true, 0, 2, 0, true, {}});
  top.children.push_back({"open", true, 0, 2, 1024, false, {{"f", false, 100, 2, 0, false, {}}}});
  top.children.push_back({"here", false, 100, 1, 0, false, {}});
  // Need not exist on the disk, as TDeviceFileSystem does not look at the path.
  const std::string path = "/no-such-folder-trellan/";
  TDirectoryList scanned(nullptr, path);
  const bool stop = false;
  // Gets its own copy of the tree, as does the one for the export.
  TDeviceFileSystem scanFs(top);
  ScanDirectory(scanned, stop, 4096, nullptr, scanFs);
  // 100 bytes in clusters of 1024 take one, so 1024. Had locked fixed the cluster of device 2 to
  // that of the top, this would be 4096.
  EXPECT_EQ(Line(*SubFolder(scanned, "open"), "f")->Allocated(), 1024);

  TTextFile dump("");
  TDeviceFileSystem exportFs(top);
  ASSERT_TRUE(ExportDump(path, 4096, exportFs, dump.Fd(), "0.1.0", stop, nullptr).Written);
  // The export has to arrive at the same 1024 by itself: the reader rounds nothing and would pass
  // on a wrong dsize as it stands.
  EXPECT_NE(dump.Text().find("{\"name\":\"f\",\"asize\":100,\"dsize\":1024}"), std::string::npos)
      << dump.Text();
  // Back to the start, since writing the export left the offset at its end.
  lseek(dump.Fd(), 0, SEEK_SET);
  TDirectoryList imported(nullptr, ".");
  const TDumpResult result = ReadDump(dump.Fd(), imported, stop, nullptr);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(Described(imported), Described(scanned));
}

}  // namespace
